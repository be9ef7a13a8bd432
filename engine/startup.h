// Bringing the engine into service when the program starts and taking it apart at the end.
// Both run on the user-interface thread, before the frame's timer starts and after it has
// stopped, so no poll overlaps them.
#pragma once

class MuxEngine;

// Reads the log folder, starts the socket library, creates the output port (the driver, or
// a NullOutput) and reopens the last local GPS. False only when the socket library cannot be
// started; then neither an output nor a source is created and the routing text stays empty.
bool StartUp(MuxEngine &engine);
// Reopens the local GPS of the last run ("LastLocal" at "LastBaudrate") and sets the routing
// text: "COM<n> -> COM<m>", or "NULL -> COM<m>" when there is none or it cannot be opened.
void RestoreLastSource(MuxEngine &engine);
// In this order: destroys every output connection, unloads the plug-ins, waits one second,
// destroys the source, then the output (which takes the driver down). The log file stays
// open until the engine itself is destroyed.
void ShutDown(MuxEngine &engine);
