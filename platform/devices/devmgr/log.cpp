#include "devices/devmgr/log.h"

#include <cstdarg>
#include <cstdio>

namespace devmgr {

void Log(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fprintf(stderr, "devmgr: %s\n", line);
}

} // namespace devmgr
