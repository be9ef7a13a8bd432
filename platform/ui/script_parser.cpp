/*
 * Turns the text of one script line into an event with its actions, or into a reason why it cannot
 * be read. ParseScriptLine cuts off the comment, splits at the first colon and reads the event
 * before it; only then can ParseAction check the actions, because the verbs it accepts depend on
 * the event's kind. Nothing is kept between calls. The results go straight into the caller's
 * ScriptLine, which may be partly filled in when the answer is Error.
 */
#include "script_parser.h"

#include <cstdlib>
#include <sstream>

namespace platform::ui {

std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    // Without this return, text made only of blanks would reach substr with npos as its start,
    // which throws.
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

namespace {

bool ParseInt(const std::string &text, int *value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The number must reach the end of the text: "12" and "-3" are read, "12x" is refused and
    // leaves *value alone.
    if (*end)
        return false;
    *value = (int)v;
    return true;
}

// One action: words separated by blanks; "text ID ..." keeps the rest as it is.
bool ParseAction(LineKind kind, const std::string &text, Action *action) {
    std::istringstream in(text);
    in >> action->verb;
    std::string rest;
    std::getline(in, rest);
    rest = Trim(rest);
    const std::string &verb = action->verb;
    if (kind == LineKind::After) {
        if (verb == "close")
            return rest.empty();
        return verb == "command" && ParseInt(rest, &action->id);
    }
    // A file is chosen by its path, which may contain blanks, while a popup item below is chosen
    // by its number.
    if (kind == LineKind::FileDialog) {
        if (verb == "cancel")
            return rest.empty();
        action->argument = rest;
        return verb == "choose" && !rest.empty();
    }
    if (kind == LineKind::Popup) {
        if (verb == "cancel")
            return rest.empty();
        return verb == "choose" && ParseInt(rest, &action->id);
    }
    // Tested before the message box is turned away, because a click is the one action a message
    // box takes.
    if (verb == "click")
        return ParseInt(rest, &action->id);
    if (kind == LineKind::MessageBox)
        return false;
    // "text 1001 Hello world" gives the id 1001 and the argument "Hello world". Without a blank
    // the argument is empty, which "text" accepts (it clears the field) but "check" and "select"
    // refuse.
    size_t blank = rest.find(' ');
    std::string first = rest.substr(0, blank);
    action->argument = blank == std::string::npos ? std::string() : Trim(rest.substr(blank + 1));
    if (!ParseInt(first, &action->id))
        return false;
    if (verb == "check")
        return action->argument == "on" || action->argument == "off";
    if (verb == "select") {
        int index = 0;
        return ParseInt(action->argument, &index);
    }
    return verb == "text";
}

} // namespace

ScriptParse ParseScriptLine(const std::string &rawLine, int number, ScriptLine *line,
                            std::string *why) {
    // The comment goes first, so a colon or semicolon inside it has no effect. "text 5 C#" keeps
    // its "#", while "text 5 #1" is cut to "text 5".
    std::string text = rawLine;
    // A comment starts with "#" at the start of the line or after a blank.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
            text = text.substr(0, i);
            break;
        }
    text = Trim(text);
    if (text.empty())
        return ScriptParse::Empty;
    // Set before the first possible error, so that a failure message can name the line.
    line->number = number;
    line->raw = text;
    // Only the first colon separates; later ones stay in the actions, as in a path or a text.
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *why = "no ':' after the event";
        return ScriptParse::Error;
    }
    std::istringstream head(text.substr(0, colon));
    std::string word, value;
    head >> word >> value;
    if (word == "dialog") {
        int id = 0;
        if (!ParseInt(value, &id)) {
            *why = "a dialog line needs its template number";
            return ScriptParse::Error;
        }
        line->kind = LineKind::Dialog;
        line->templateId = (UINT)id;
    } else if (word == "after") {
        if (!ParseInt(value, &line->afterMs) || line->afterMs < 0) {
            *why = "an after line needs its milliseconds";
            return ScriptParse::Error;
        }
        line->kind = LineKind::After;
    } else if (word == "messagebox" && value.empty()) {
        line->kind = LineKind::MessageBox;
    } else if (word == "filedialog" && value.empty()) {
        line->kind = LineKind::FileDialog;
    } else if (word == "popup" && value.empty()) {
        line->kind = LineKind::Popup;
    } else {
        *why = "unknown event '" + Trim(text.substr(0, colon)) + "'";
        return ScriptParse::Error;
    }
    std::string actions = text.substr(colon + 1);
    std::stringstream parts(actions);
    std::string part;
    // The split comes before any verb is read, so an argument cannot contain ";". Empty parts are
    // skipped, and "click 1;" is one action.
    while (std::getline(parts, part, ';')) {
        part = Trim(part);
        if (part.empty())
            continue;
        Action action;
        if (!ParseAction(line->kind, part, &action)) {
            *why = "cannot read the action '" + part + "'";
            return ScriptParse::Error;
        }
        line->actions.push_back(action);
    }
    // RunAfter takes the front action without looking at the count, so it relies on this check.
    if (line->kind == LineKind::After && line->actions.size() != 1) {
        *why = "an after line takes one action: command ID or close";
        return ScriptParse::Error;
    }
    // Without an action the window stays open, as for a dialog line without one.
    if ((line->kind == LineKind::FileDialog || line->kind == LineKind::Popup) &&
        line->actions.size() > 1) {
        *why = "this line takes one action at most: choose or cancel";
        return ScriptParse::Error;
    }
    return ScriptParse::Line;
}

} // namespace platform::ui
