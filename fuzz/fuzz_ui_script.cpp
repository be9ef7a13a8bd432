// The automation script's lines. The input is a script, cut into lines as the program reads
// it. Checks that every line is read as blank, as an error with a reason, or as an event
// with actions that its kind allows: one action for "after", at most one for "filedialog"
// and "popup", a verb of the event's own, and no negative wait.
#include "fuzz_support.h"
#include "script_parser.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

using namespace platform::ui;

namespace {

const std::set<std::string> &VerbsOf(LineKind kind) {
    static const std::set<std::string> dialog = {"check", "select", "text", "click"};
    static const std::set<std::string> box = {"click"};
    static const std::set<std::string> chooser = {"choose", "cancel"};
    static const std::set<std::string> after = {"command", "close"};
    switch (kind) {
    case LineKind::Dialog:
        return dialog;
    case LineKind::MessageBox:
        return box;
    case LineKind::FileDialog:
    case LineKind::Popup:
        return chooser;
    case LineKind::After:
        break;
    }
    return after;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::istringstream script(std::string(reinterpret_cast<const char *>(data), size));
    std::string raw;
    int number = 0;
    while (std::getline(script, raw)) {
        ScriptLine line;
        std::string why;
        switch (ParseScriptLine(raw, ++number, &line, &why)) {
        case ScriptParse::Empty:
            fuzz::Check(line.actions.empty());
            break;
        case ScriptParse::Error:
            fuzz::Check(!why.empty() && line.number == number);
            break;
        case ScriptParse::Line:
            fuzz::Check(line.number == number && !line.raw.empty());
            fuzz::Check(line.raw == Trim(line.raw));
            if (line.kind == LineKind::After)
                fuzz::Check(line.actions.size() == 1);
            if (line.kind == LineKind::FileDialog || line.kind == LineKind::Popup)
                fuzz::Check(line.actions.size() <= 1);
            if (line.kind == LineKind::After)
                fuzz::Check(line.afterMs >= 0);
            for (const Action &action : line.actions)
                fuzz::Check(VerbsOf(line.kind).count(action.verb) == 1);
            break;
        }
    }
    return 0;
}
