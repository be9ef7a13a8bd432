/*
 * Binds the dialog to its template; CDialog supplies the behaviour.
 */
#include "ui/about_dialog.h"

#include "ui/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
