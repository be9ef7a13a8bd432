// The About box (dialog 100): the program's name, version and purpose; closed by the OK
// button in its caption.
#pragma once

#include <platform/ui/dialog.h>

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
