// Headless running and the program's log lines.
#include "ui_internal.h"

#include <platform/ui/app.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool headless = false;

// systemd sets JOURNAL_STREAM to "device:inode" of the stream it connected; a standard
// error redirected elsewhere by the unit (or by a shell under it) is not the journal.
bool StderrIsJournal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st;
    if (!stream || fstat(STDERR_FILENO, &st) != 0)
        return false;
    unsigned long long device = 0, inode = 0;
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           device == (unsigned long long)st.st_dev && inode == (unsigned long long)st.st_ino;
}

} // namespace

namespace platform::ui {
bool Headless() { return headless; }
} // namespace platform::ui

PLATFORM_API void AfxSetHeadless(BOOL on) { headless = on != FALSE; }

PLATFORM_API BOOL AfxIsHeadless() { return headless ? TRUE : FALSE; }

PLATFORM_API void AfxLogLine(int severity, const char *text) {
    std::string line = text ? text : "";
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    static const bool journal = StderrIsJournal();
    if (severity < 0 || severity > 7)
        severity = AFX_LOG_INFO;
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", severity, line.c_str());
    else
        std::fprintf(stderr, "orbimux: %s\n", line.c_str());
    std::fflush(stderr);
}
