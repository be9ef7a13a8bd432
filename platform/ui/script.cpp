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
#include "script_parser.h"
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
    std::string where =
        line ? "line " + std::to_string(line->number) + " (" + line->raw + ")" : "script";
    Record("fail: " + where + ": " + why);
    std::fprintf(stderr, "orbimux: ui script %s: %s\n", where.c_str(), why.c_str());
    std::fflush(stderr);
    State().transcript.close();
    _exit(3);
}

// A line of the script, or nothing for a blank or comment line; a line that cannot be read
// ends the run.
bool ParseLine(const std::string &rawLine, int number, ScriptLine *line) {
    std::string why;
    switch (ParseScriptLine(rawLine, number, line, &why)) {
    case ScriptParse::Empty:
        return false;
    case ScriptParse::Line:
        return true;
    case ScriptParse::Error:
        break;
    }
    Fail(line, why);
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
            Fail(&line, "cannot do '" + a.verb +
                            (a.id ? " " + std::to_string(a.id) : std::string()) +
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
