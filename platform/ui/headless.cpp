// Headless running and the program's log lines.
#include "ui_internal.h"

#include "support/journal.h"

#include <platform/ui/app.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool headless = false;

} // namespace

namespace platform::ui {
bool Headless() { return headless; }
} // namespace platform::ui

PLATFORM_API void AfxSetHeadless(BOOL on) { headless = on != FALSE; }

PLATFORM_API BOOL AfxIsHeadless() { return headless ? TRUE : FALSE; }

PLATFORM_API void AfxLogLine(int severity, const char *text) {
    std::string line = text ? text : "";
    // Line breaks become spaces so that one call gives one log line: "a\r\nb" is written as "a"
    // and "b" with two spaces between.
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Checked on the first call and kept for the rest of the process.
    static const bool journal = support::StderrIsJournal();
    // Only 0 to 7 fit the journal's <n> prefix; 9 or -1 is logged as AFX_LOG_INFO.
    if (severity < 0 || severity > 7)
        severity = AFX_LOG_INFO;
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", severity, line.c_str());
    else
        std::fprintf(stderr, "orbimux: %s\n", line.c_str());
    std::fflush(stderr);
}
