// The automation script for the real program (ORBIMUX_UI_SCRIPT, ORBIMUX_UI_TRANSCRIPT).
//
// The script is a list of lines taken strictly in order. A "dialog", "messagebox",
// "filedialog" or "popup" line waits for such a window to face the user and then acts on
// it; an "after N" line waits N ms of real time from the previous line's action and then
// posts a command or a close to the main window. The run must not drift from the program:
// a window that opens while the current line does not match it, an action that cannot be
// done, or a program that ends before the last line, all end the process with status 3 and
// a message naming the line. A window that faces the user again because one above it closed
// is taken only by a line that matches it. Every event and action goes to the transcript,
// one line each, as it happens (the file is flushed at every line, so a failed run leaves
// what it did).
#include "ui_internal.h"

#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::ui {
namespace {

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

struct Script {
    bool active = false;
    std::vector<ScriptLine> lines;
    size_t next = 0;
    std::ofstream transcript;
    QElapsedTimer sinceAction;
    QTimer *afterTimer = nullptr;
    bool finishedChecked = false;
};

Script &State() {
    static Script script;
    return script;
}

std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string Quote(const QString &text) {
    std::string out = "\"";
    for (char c : text.toStdString()) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

void Record(const std::string &line) {
    Script &s = State();
    if (s.transcript.is_open()) {
        s.transcript << line << '\n';
        s.transcript.flush();
    }
}

[[noreturn]] void Fail(const ScriptLine *line, const std::string &why) {
    std::string where = line ? "line " + std::to_string(line->number) + " (" + line->raw + ")" : "script";
    Record("fail: " + where + ": " + why);
    std::fprintf(stderr, "orbimux: ui script %s: %s\n", where.c_str(), why.c_str());
    std::fflush(stderr);
    State().transcript.close();
    _exit(3);
}

bool ParseInt(const std::string &text, int *value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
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
    if (verb == "click")
        return ParseInt(rest, &action->id);
    if (kind == LineKind::MessageBox)
        return false;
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

bool ParseLine(const std::string &rawLine, int number, ScriptLine *line) {
    std::string text = rawLine;
    // A comment starts with "#" at the start of the line or after a blank.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
            text = text.substr(0, i);
            break;
        }
    text = Trim(text);
    if (text.empty())
        return false;
    line->number = number;
    line->raw = text;
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        Fail(line, "no ':' after the event");
    std::istringstream head(text.substr(0, colon));
    std::string word, value;
    head >> word >> value;
    if (word == "dialog") {
        int id = 0;
        if (!ParseInt(value, &id))
            Fail(line, "a dialog line needs its template number");
        line->kind = LineKind::Dialog;
        line->templateId = (UINT)id;
    } else if (word == "after") {
        if (!ParseInt(value, &line->afterMs) || line->afterMs < 0)
            Fail(line, "an after line needs its milliseconds");
        line->kind = LineKind::After;
    } else if (word == "messagebox" && value.empty()) {
        line->kind = LineKind::MessageBox;
    } else if (word == "filedialog" && value.empty()) {
        line->kind = LineKind::FileDialog;
    } else if (word == "popup" && value.empty()) {
        line->kind = LineKind::Popup;
    } else {
        Fail(line, "unknown event '" + Trim(text.substr(0, colon)) + "'");
    }
    std::string actions = text.substr(colon + 1);
    std::stringstream parts(actions);
    std::string part;
    while (std::getline(parts, part, ';')) {
        part = Trim(part);
        if (part.empty())
            continue;
        Action action;
        if (!ParseAction(line->kind, part, &action))
            Fail(line, "cannot read the action '" + part + "'");
        line->actions.push_back(action);
    }
    if (line->kind == LineKind::After && line->actions.size() != 1)
        Fail(line, "an after line takes one action: command ID or close");
    // Without an action the window stays open, as for a dialog line without one.
    if ((line->kind == LineKind::FileDialog || line->kind == LineKind::Popup) && line->actions.size() > 1)
        Fail(line, "this line takes one action at most: choose or cancel");
    return true;
}

std::string Describe(const AutomationEvent &event) {
    switch (event.kind) {
    case AUTOMATION_DIALOG:
        return "dialog " + std::to_string(event.templateId) + " " + Quote(FromWide(event.text));
    case AUTOMATION_MESSAGEBOX:
        return "messagebox " + Quote(FromWide(event.text));
    case AUTOMATION_FILEDIALOG:
        return "filedialog";
    case AUTOMATION_POPUP:
        return "popup";
    }
    return "window";
}

bool Matches(const ScriptLine &line, const AutomationEvent &event) {
    switch (line.kind) {
    case LineKind::Dialog:
        return event.kind == AUTOMATION_DIALOG && event.templateId == line.templateId;
    case LineKind::MessageBox:
        return event.kind == AUTOMATION_MESSAGEBOX;
    case LineKind::FileDialog:
        return event.kind == AUTOMATION_FILEDIALOG;
    case LineKind::Popup:
        return event.kind == AUTOMATION_POPUP;
    case LineKind::After:
        return false;
    }
    return false;
}

std::string ActionsText(const ScriptLine &line) {
    std::string out;
    for (const Action &a : line.actions) {
        if (!out.empty())
            out += "; ";
        out += a.verb;
        if (a.verb == "choose" && !a.argument.empty())
            out += " " + a.argument;
        else if (a.verb != "cancel" && a.verb != "close")
            out += " " + std::to_string(a.id);
        if (a.verb != "choose" && !a.argument.empty())
            out += " " + a.argument;
    }
    return out;
}

void ScheduleAfter();

// Moves to the next line; when it is an "after" line its timer starts now.
void Advance() {
    Script &s = State();
    ++s.next;
    s.sinceAction.restart();
    ScheduleAfter();
}

void RunAfter() {
    Script &s = State();
    if (s.next >= s.lines.size() || s.lines[s.next].kind != LineKind::After)
        return;
    const ScriptLine &line = s.lines[s.next];
    CWnd *main = AfxGetMainWnd();
    HWND hwnd = main ? main->m_hWnd : nullptr;
    if (!hwnd)
        Fail(&line, "there is no main window");
    Record("after " + std::to_string(line.afterMs) + ": " + ActionsText(line));
    const Action &action = line.actions.front();
    Advance();
    if (action.verb == "close")
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    else
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(action.id, 0), 0);
}

void ScheduleAfter() {
    Script &s = State();
    if (s.next >= s.lines.size() || s.lines[s.next].kind != LineKind::After)
        return;
    if (!s.afterTimer) {
        s.afterTimer = new QTimer;
        s.afterTimer->setSingleShot(true);
        QObject::connect(s.afterTimer, &QTimer::timeout, [] { RunAfter(); });
    }
    qint64 left = s.lines[s.next].afterMs - s.sinceAction.elapsed();
    s.afterTimer->start((int)(left > 0 ? left : 0));
}

void Act(const ScriptLine &line, const AutomationEvent &event) {
    HWND hwnd = event.window;
    for (const Action &a : line.actions) {
        bool ok = false;
        if (a.verb == "click") {
            ok = AutomationClick(hwnd, a.id);
        } else if (a.verb == "check") {
            ok = AutomationSetCheck(hwnd, a.id, a.argument == "on");
        } else if (a.verb == "select") {
            ok = AutomationSelect(hwnd, a.id, std::atoi(a.argument.c_str()));
        } else if (a.verb == "text") {
            std::wstring text = QString::fromStdString(a.argument).toStdWString();
            ok = AutomationSetText(hwnd, a.id, text.c_str());
        } else if (a.verb == "choose" && line.kind == LineKind::FileDialog) {
            std::wstring path = QString::fromStdString(a.argument).toStdWString();
            ok = AutomationChooseFile(hwnd, path.c_str());
        } else if (a.verb == "choose") {
            ok = AutomationChoosePopupItem(hwnd, a.id);
        } else if (a.verb == "cancel") {
            ok = AutomationCancel(hwnd);
        }
        if (!ok)
            Fail(&line, "cannot do '" + a.verb + (a.id ? " " + std::to_string(a.id) : std::string()) +
                            (a.argument.empty() ? std::string() : " " + a.argument) + "' on " +
                            Describe(event));
        if (!FindWindowRecord(hwnd))
            break;
    }
}

} // namespace

void StartScriptFromEnvironment() {
    Script &s = State();
    if (s.active)
        return;
    const char *path = std::getenv("ORBIMUX_UI_SCRIPT");
    if (!path || !*path)
        return;
    s.active = true;
    if (const char *out = std::getenv("ORBIMUX_UI_TRANSCRIPT"); out && *out)
        s.transcript.open(out, std::ios::out | std::ios::app);
    std::ifstream in(path);
    if (!in)
        Fail(nullptr, std::string("cannot read ") + path);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        ScriptLine line;
        if (ParseLine(raw, number, &line))
            s.lines.push_back(line);
    }
    s.sinceAction.start();
    ScheduleAfter();
    std::atexit([] { FinishScript(0); });
}

void ScriptOnEvent(const AutomationEvent &event) {
    Script &s = State();
    if (!s.active)
        return;
    const ScriptLine *line = s.next < s.lines.size() ? &s.lines[s.next] : nullptr;
    if (!line || !Matches(*line, event)) {
        if (event.reopened)
            return; // a window seen again is only taken by a line that waits for it
        Record(Describe(event) + ": unexpected");
        if (!line)
            Fail(nullptr, Describe(event) + " opened after the last line");
        Fail(line, Describe(event) + " opened while this line waits");
    }
    std::string actions = ActionsText(*line);
    Record(Describe(event) + ":" + (actions.empty() ? std::string() : " " + actions));
    ScriptLine current = *line;
    Advance();
    Act(current, event);
}

int FinishScript(int exitCode) {
    Script &s = State();
    if (!s.active || s.finishedChecked)
        return exitCode;
    s.finishedChecked = true;
    if (s.next < s.lines.size())
        Fail(&s.lines[s.next], "the program ended before this line");
    Record("exit " + std::to_string(exitCode));
    s.transcript.close();
    return exitCode;
}

HWND ScriptMainWindow() {
    CWnd *main = AfxGetMainWnd();
    return main ? main->m_hWnd : nullptr;
}

} // namespace platform::ui
