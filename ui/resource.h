// Identifiers of the program's resources and menu commands.
#pragma once

#include <orbimux_plugin.h>

// Menu 128, string 128 (title), icon 128: the main frame's resources.
#define IDR_MAINFRAME 128
// The About box.
#define IDD_ABOUTBOX 100

#define ID_SELECT_GPS 32772
#define ID_HIDE 32773
#define ID_NEW_CONNECTION 32774
#define ID_DELETE_CONNECTION 32775
// Check item: read the sentences of every constellation's talker (AnyTalker).
#define ID_ANY_TALKER 32776
// Check item: poll as soon as the source has bytes, one write per poll (WakeOnData).
#define ID_WAKE_ON_DATA 32777
#define ID_FIRST_PLUGIN_COMMAND PLUGIN_FIRST_COMMAND
#define ID_LAST_PLUGIN_COMMAND PLUGIN_LAST_COMMAND
#define ID_FIRST_DELETE_ENTRY 32900
#define ID_LAST_DELETE_ENTRY 32999
// Menu items without a handler.
#define ID_PLUGIN_SETTINGS 33000
#define ID_HELP_EMPTY 33001
#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665

// The frame's timer and tray icon.
#define ID_POLL_TIMER 55
#define POLL_INTERVAL_MS 300
// The timer's period while a waiter watches the source (WakeOnData): a floor for what does
// not come from the source (the stream's stale state, settings changed from outside, the
// tray's count of clients); restarted by every poll that the source's bytes asked for.
#define WAKE_FLOOR_MS 1500
#define TRAY_ICON_ID 666
#define WM_TRAY_NOTIFY (WM_USER + 200)
// Posted by the source's waiter when WakeOnData is on: bytes arrived, poll now.
#define WM_SOURCE_DATA (WM_USER + 201)

// Registers the program's menus, strings, dialogs and icons with the windowing layer.
// Idempotent; called before the first window is made.
void RegisterOrbimuxResources();
