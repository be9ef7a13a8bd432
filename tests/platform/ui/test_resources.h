// Dialog templates of the windowing tests.
#pragma once

#include <platform/ui/resources.h>

namespace uitest {

// Every kind of control: OK (default) 1, Cancel 2, edit 1045, plain check box 1044,
// automatic check box 1003, plain radios 1047/1048, automatic radios 1050/1051, editable
// combo 1041, drop-down list 1004, digits-only edit 1020, password edit 1049, multi-line
// edits 1012 (want-return) and 1013 (without).
constexpr UINT kControlsDialog = 900;
// A progress dialog: multi-line edit 1035 and a Cancel button.
constexpr UINT kPumpDialog = 901;

void RegisterTestResources();

} // namespace uitest
