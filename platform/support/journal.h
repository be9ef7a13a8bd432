// Whether standard error is the journal's stream: systemd sets JOURNAL_STREAM to
// "device:inode" of the stream it connected, and a standard error redirected elsewhere by the
// unit (or by a shell under it) is not the journal. Header-only, as the other small helpers
// of the layer, so that the programs of the layer share it without a link.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace support {

inline bool StderrIsJournal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st;
    if (!stream || fstat(STDERR_FILENO, &st) != 0)
        return false;
    unsigned long long device = 0, inode = 0;
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           device == (unsigned long long)st.st_dev && inode == (unsigned long long)st.st_ino;
}

} // namespace support
