// What the fuzz targets share: a check that aborts (libFuzzer reports it with the input), and
// a device root of their own in a fresh temporary folder (on /dev/shm when it exists, so the
// registry's synced writes cost little), made once per process and removed at its exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzz {

inline void Check(bool condition, const char *file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", file, line);
        std::abort();
    }
}

inline const std::string &DeviceRoot() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string &root = *new std::string([] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/orbimux-fuzz-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr);
        setenv("ORBIMUX_DEVICE_ROOT", pattern.c_str(), 1);
        std::filesystem::create_directory(pattern + "/Temp"); // for files written from outside
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(DeviceRoot(), ignored);
        });
        return pattern;
    }());
    return root;
}

} // namespace fuzz
