// The program's resources as tables: menu 128, the string table, the About box (dialog 100)
// and icon 128. Texts are the program's own, in Spanish.
#include "ui/resource.h"

#include "ui/icon_images.h"
#include "ui/tray_icons.h"

#include <platform/ui/controls.h>
#include <platform/ui/resources.h>

namespace {

const MenuTemplateItem kMainMenu[] = {
    {MF_POPUP, 0, L"&GPS"},
    {MF_STRING, ID_SELECT_GPS, L"Seleccionar GPS ..."},
    {MF_POPUP, 0, L"Conexiones IP"},
    {MF_STRING, ID_NEW_CONNECTION, L"Nueva conexión ..."},
    {MF_STRING | MF_END, ID_DELETE_CONNECTION, L"Eliminar conexión ..."},
    {MF_POPUP, 0, L"Complementos"},
    {MF_STRING | MF_GRAYED, ID_PLUGIN_SETTINGS, L"Configuración"},
    {MF_SEPARATOR | MF_END, 0, nullptr},
    {MF_STRING, ID_ANY_TALKER, L"Todas las constelaciones"},
    {MF_STRING, ID_WAKE_ON_DATA, L"Leer en cuanto lleguen datos"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, ID_HIDE, L"Ocultar Orbimux"},
    {MF_STRING | MF_END, ID_APP_EXIT, L"&Salir de Orbimux"},
    {MF_POPUP | MF_END, 0, L"Ay&uda"},
    {MF_STRING, ID_APP_ABOUT, L"&Acerca de Orbimux..."},
    {MF_STRING | MF_END, ID_HELP_EMPTY, L""},
};

const MenuResource kMenus[] = {
    {IDR_MAINFRAME, kMainMenu, sizeof kMainMenu / sizeof kMainMenu[0]},
};

// String 128's first part is the frame's title; the others are the prompts of the class
// library's own commands.
const StringResource kStrings[] = {
    {IDR_MAINFRAME, L"Orbimux\n\nOrbimux\n\n\nOrbimux.Document\nOrbimux Document"},
    {57345, L"Listo"},
    {57664, L"Muestra la información del programa y su versión\nAcerca de"},
    {57665, L"Cierra la aplicación\nSalir"},
    {57680, L"Pasa al panel siguiente\nPanel siguiente"},
    {57681, L"Vuelve al panel anterior\nPanel anterior"},
    {59137, L"Muestra u oculta la barra de comandos\nBarra de comandos"},
    {61190, L"Cierra la ventana activa\nCerrar"},
    {61203, L"Activa la lista de tareas\nLista de tareas"},
};

// The text "#128" is the numeric form of a resource name, so the SS_ICON control shows icon
// IDR_MAINFRAME and has to follow that number if it changes.
const DialogItemTemplate kAboutItems[] = {
    {WC_STATICW, L"#128", IDC_STATIC, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 11, 17, 20, 20},
    {WC_STATICW, L"Orbimux Versión 1.01", IDC_STATIC, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 50, 20,
     84, 8},
    {WC_STATICW, L"Multiplexor de puertos serie para GPS.", IDC_STATIC,
     WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 7, 47, 127, 8},
    {WC_STATICW, L"Interface de conexion para módulo de alarma Tucan (alarma GSM+GPS).", IDC_STATIC,
     WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 7, 64, 127, 20},
    {WC_BUTTONW, L"", IDC_STATIC, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 18, 90, 105, 9},
};

// The item table has no OK button; WS_EX_CAPTIONOKBTN puts one into the caption instead.
const DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, L"Acerca de Orbimux", WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_CAPTIONOKBTN, 0,
     0, 141, 155, L"System", 8, kAboutItems, sizeof kAboutItems / sizeof kAboutItems[0]},
};

// Alpha, red, green, blue in one word, as the icon tables hold them.
const IconImage kIconImages[] = {
    {32, 32, kIcon32Pixels},
    {16, 16, kIcon16Pixels},
};

// The image count is written by hand here and must match the rows of kIconImages.
const IconResource kIcons[] = {
    {IDR_MAINFRAME, kIconImages, 2},
};

// Each table is paired with its row count, in the order menus, dialogs, strings, icons. The counts
// follow from the array sizes, so a new row needs no change here.
const ResourceTable kResources = {
    kMenus,   sizeof kMenus / sizeof kMenus[0],     kDialogs, sizeof kDialogs / sizeof kDialogs[0],
    kStrings, sizeof kStrings / sizeof kStrings[0], kIcons,   sizeof kIcons / sizeof kIcons[0],
};

} // namespace

void RegisterOrbimuxResources() {
    static const bool registered = [] {
        PlatformRegisterResources(&kResources);
        ResourceTable trayIcons{};
        trayIcons.icons = TrayIconResources(&trayIcons.iconCount);
        PlatformRegisterResources(&trayIcons);
        return true;
    }();
    (void)registered;
}
