/*
 * Describes two dialogs as constant tables and hands them to the platform layer, so that tests can
 * open them by number. Control rows feed the dialog list, which feeds a single resource table.
 * Each level only points into the one below, so all of them have static storage and stay valid
 * after registration.
 */
#include "test_resources.h"

#include <platform/ui/controls.h>

namespace uitest {
namespace {

// Row order matters: a WS_GROUP style opens a group that runs up to the next one. UDP starts its
// own group, so choosing TCP clears UDP but leaves 1047 and 1048 alone, and combo 1041 ends that
// group.
const DialogItemTemplate controlsItems[] = {
    {WC_BUTTONW, L"Aceptar", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 7, 134, 60, 15},
    {WC_BUTTONW, L"Cancelar", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0, 76, 134, 55, 15},
    {WC_EDITW, L"", 1045, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 49, 18, 82, 12},
    {WC_BUTTONW, L"Direccion del servidor:", 1044, BS_CHECKBOX | WS_TABSTOP, 0, 49, 7, 81, 10},
    {WC_BUTTONW, L"Grabar LOG completo (NMEA)", 1003, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 7, 30, 125,
     10},
    {WC_BUTTONW, L"Salida", 1047, BS_RADIOBUTTON | WS_GROUP, 0, 7, 42, 60, 10},
    {WC_BUTTONW, L"Entrada", 1048, BS_RADIOBUTTON, 0, 70, 42, 60, 10},
    {WC_BUTTONW, L"UDP", 1050, BS_AUTORADIOBUTTON | WS_GROUP, 0, 7, 54, 60, 10},
    {WC_BUTTONW, L"TCP", 1051, BS_AUTORADIOBUTTON, 0, 70, 54, 60, 10},
    {WC_COMBOBOXW, L"", 1041, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 0, 7, 66, 60, 80},
    {WC_COMBOBOXW, L"", 1004, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 70, 66, 60, 80},
    {WC_EDITW, L"", 1020, ES_NUMBER | WS_BORDER, 0, 7, 84, 40, 12},
    {WC_STATICW, L"Puerto:", IDC_STATIC, SS_LEFT, 0, 50, 86, 25, 8},
    {WC_BUTTONW, L"", IDC_STATIC, BS_GROUPBOX, 0, 7, 98, 124, 9},
    {WC_EDITW, L"", 1012, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | WS_BORDER, 0, 7, 108, 60, 24},
    {WC_EDITW, L"", 1013, ES_MULTILINE | WS_VSCROLL | WS_BORDER, 0, 70, 108, 60, 24},
    {WC_EDITW, L"", 1049, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER, 0, 80, 84, 50, 12},
};

// ES_WANTRETURN makes Enter insert a line break in the edit.
const DialogItemTemplate pumpItems[] = {
    {WC_EDITW, L"", 1035, ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_BORDER, 0,
     7, 7, 125, 120},
    {WC_BUTTONW, L"Cancelar", IDCANCEL, BS_PUSHBUTTON, 0, 7, 132, 60, 15},
};

// The counts come from the arrays, here 17 and 2, so a new control row needs no change here.
const DialogTemplate dialogs[] = {
    {kControlsDialog, L"Controles", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 138, 156,
     L"System", 8, controlsItems, sizeof controlsItems / sizeof controlsItems[0]},
    {kPumpDialog, L"Dialog", WS_POPUP | WS_CAPTION, 0, 0, 0, 139, 155, nullptr, 0, pumpItems,
     sizeof pumpItems / sizeof pumpItems[0]},
};

const ResourceTable table = {nullptr, 0, dialogs, sizeof dialogs / sizeof dialogs[0],
                             nullptr, 0, nullptr, 0};

} // namespace

void RegisterTestResources() { PlatformRegisterResources(&table); }

} // namespace uitest
