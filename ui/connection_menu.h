// The delete popup of the output connections: one item per connection, newest first, each
// with the first command identifier plus its position. The chosen item reaches the main
// frame as WM_COMMAND, which hands the position to DeleteConnectionAt.
#pragma once

#include <platform/types.h>

// With no connections, first the message "No hay conexiones TCP/IP activas." (stop icon),
// then an empty popup all the same. The popup is tracked at the cursor, owned by the main
// window, and destroyed afterwards.
void ShowConnectionMenu(UINT firstCommandId);
