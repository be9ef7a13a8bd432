/*
 * Seeds the dialog from the engine's log state and, after OK, moves the chosen source into the
 * engine.
 */
#include "ui/select_source.h"

#include "ui/select_source_dialog.h"

void SelectSource(MuxEngine &engine) {
    SelectSourceDialog dialog(engine, nullptr);
    dialog.recordLog = engine.IsLogOpen() ? 1 : 0;
    if (dialog.DoModal() != IDOK)
        return;
    engine.ApplySelection(dialog.TakeSource(), dialog.sourceName.c_str(), dialog.recordLog != 0);
}
