/*
 * Formats each message and writes it to standard error as one line, in a form suited to the
 * journal, a log file or a terminal. The public logging calls hand their arguments and a severity
 * to Write, which picks the form from the shared state under its lock. LogToFile puts the file on
 * the standard error descriptor itself, so the same final write serves every form.
 */
#include "devices/devmgr/log.h"

#include "support/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace devmgr {

namespace {

enum class Mode { kStderr, kFile };

struct LogState {
    std::mutex lock;
    Mode mode = Mode::kStderr;
    std::string path;
    size_t cap = kLogCapBytes;
};

LogState &State() {
    static LogState *state = new LogState; // lives past static destructors: threads may log
    return *state;
}

// Puts a freshly opened log file on standard error. Called with the lock held.
bool OpenOnStderr(const std::string &path, std::string *error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The duplicate does not inherit close-on-exec, so standard error stays open across an exec
    // although fd was opened with O_CLOEXEC.
    if (dup2(fd, STDERR_FILENO) < 0) {
        *error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Moves a full log aside and starts a new one. Called with the lock held.
void RotateIfFull(LogState &state) {
    struct stat st;
    // The size is checked before a line is added: with a cap of 1048576, a file of 1048575 bytes
    // still takes one more whole line.
    if (fstat(STDERR_FILENO, &st) != 0 || size_t(st.st_size) < state.cap)
        return;
    std::string error;
    std::string old = state.path + ".1";
    // The descriptor follows the renamed file, so lines reach the new file only once OpenOnStderr
    // has replaced it.
    if (rename(state.path.c_str(), old.c_str()) == 0)
        OpenOnStderr(state.path, &error); // on failure the lines go on into the moved file
}

void Write(int severity, const char *format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    LogState &state = State();
    std::lock_guard guard(state.lock);
    char line[640];
    int length;
    if (state.mode == Mode::kStderr && support::StderrIsJournal()) {
        length = std::snprintf(line, sizeof line, "<%d>%s\n", severity, text);
    } else if (state.mode == Mode::kFile) {
        RotateIfFull(state);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm utc{};
        gmtime_r(&now.tv_sec, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        length = std::snprintf(line, sizeof line, "%s.%03ldZ devmgr: %s\n", stamp,
                               now.tv_nsec / 1000000, text);
    } else {
        length = std::snprintf(line, sizeof line, "devmgr: %s\n", text);
    }
    if (length > int(sizeof line) - 1) { // cut, but still one whole line
        // snprintf returns the length it wanted, not what it stored. For a wanted 700, length
        // becomes 639 and the newline goes to index 638, the last character kept.
        length = int(sizeof line) - 1;
        line[length - 1] = '\n';
    }
    (void)!write(STDERR_FILENO, line, size_t(length)); // one write: lines never interleave
}

} // namespace

bool LogToFile(const std::string &path, size_t capBytes, std::string *error) {
    LogState &state = State();
    std::lock_guard guard(state.lock);
    // Opened before the state changes, so a failure leaves mode, path and cap as they were.
    if (!OpenOnStderr(path, error))
        return false;
    state.mode = Mode::kFile;
    state.path = path;
    state.cap = capBytes;
    return true;
}

void Log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The severity, a syslog level, shows only in the journal form; file and terminal lines look
    // alike at every level.
    Write(6, format, args);
    va_end(args);
}

void LogWarning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Write(4, format, args);
    va_end(args);
}

void LogError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Write(3, format, args);
    va_end(args);
}

} // namespace devmgr
