/*
 * Builds a popup from the linked connection list, tracks it and frees it; the choice arrives as a
 * message to the owner window, not as a return value.
 */
#include "ui/connection_menu.h"

#include "engine/output_connection.h"

#include <platform/ui/app.h>
#include <platform/ui/menus.h>

void ShowConnectionMenu(UINT firstCommandId) {
    if (!ConnectionList)
        AfxMessageBox(L"No hay conexiones TCP/IP activas.", MB_ICONSTOP | MB_OK);
    HMENU popup = CreatePopupMenu();
    UINT position = 0;
    // Positions follow list order: the third node gets firstCommandId + 2.
    for (OutputConnection *node = ConnectionList; node; node = node->next, ++position)
        AppendMenuW(popup, MF_STRING, firstCommandId + position, node->displayName);
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    CWnd *mainWindow = AfxGetMainWnd();
    TrackPopupMenu(popup, 0, cursor.x, cursor.y, 0, mainWindow ? mainWindow->m_hWnd : nullptr,
                   nullptr);
    DestroyMenu(popup);
}
