// The IP connection dialog's entry for a new output connection: the menu command
// "Nueva conexión ..." runs it.
#pragma once

// Runs the dialog modally (no parent) for an output connection with a server address; after
// OK creates a UDP output connection to that address and port.
void AddOutputConnection();
