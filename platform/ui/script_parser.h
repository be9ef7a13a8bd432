// Reading the lines of the automation script (ORBIMUX_UI_SCRIPT): each line is an event
// ("dialog N", "messagebox", "filedialog", "popup", "after N"), a colon and the actions to
// take, separated by ";". Text only: no window is touched here.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

namespace platform::ui {

enum class LineKind { Dialog, MessageBox, FileDialog, Popup, After };

struct Action {
    std::string verb; // check select text click choose cancel command close
    int id = 0;
    std::string argument;
};

struct ScriptLine {
    int number = 0;
    std::string raw;
    LineKind kind = LineKind::Dialog;
    UINT templateId = 0;
    int afterMs = 0;
    std::vector<Action> actions;
};

enum class ScriptParse { Empty, Line, Error };

// Blanks at both ends and "\r" or "\n" are not part of a line.
std::string Trim(const std::string &s);

// Reads one raw line (its number is kept for messages). Empty for a blank or comment line;
// Error with *why naming what is wrong; Line with *line filled in otherwise.
ScriptParse ParseScriptLine(const std::string &rawLine, int number, ScriptLine *line,
                            std::string *why);

} // namespace platform::ui
