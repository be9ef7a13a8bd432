// TEMPORARY: the selection and serial settings dialogs replace this body; until then the
// command changes nothing, as a cancelled selection does.
#include "ui/select_source.h"

void SelectSource(MuxEngine &) {}
