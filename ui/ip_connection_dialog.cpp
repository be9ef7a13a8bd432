// TEMPORARY: the IP connection dialog replaces this body; until then the command adds
// nothing, as a cancelled dialog does.
#include "ui/ip_connection_dialog.h"

void AddOutputConnection() {}
