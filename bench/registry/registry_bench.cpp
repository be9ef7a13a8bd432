// Cost of the registry calls the system makes: opening a key by path, reading a value,
// a durable write, and a profile read (open, query, close). The store lives in a temporary
// device root under $TMPDIR (default /tmp), so the write figure depends on that file system.
#include <platform/profile.h>
#include <platform/registry.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TemporaryRoot {
    TemporaryRoot() {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbimux-bench-XXXXXX";
        if (mkdtemp(path.data()))
            setenv("ORBIMUX_DEVICE_ROOT", path.c_str(), 1);
        ProfileSetRegistryKey(L"Valdor Software");
        ProfileSetApplicationName(L"Orbimux");
        ProfileWriteInt(L"global", L"LastBaudrate", 4800);
    }
    ~TemporaryRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TemporaryRoot &Root() {
    static TemporaryRoot root;
    return root;
}

const WCHAR kSection[] = L"Software\\Valdor Software\\Orbimux\\global";

void BM_OpenKeyByPath(benchmark::State &state) {
    Root();
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, kSection, 0, KEY_READ, &key);
        RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenKeyByPath);

void BM_QueryDword(benchmark::State &state) {
    Root();
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, kSection, 0, KEY_READ, &key);
    for (auto _ : state) {
        DWORD value = 0, size = sizeof value, type = 0;
        RegQueryValueExW(key, L"LastBaudrate", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                         &size);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_QueryDword);

void BM_SetDwordDurable(benchmark::State &state) {
    Root();
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, kSection, 0, KEY_READ, &key);
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        RegSetValueExW(key, L"LastSerial", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_SetDwordDurable);

void BM_ProfileGetInt(benchmark::State &state) {
    Root();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileGetInt(L"global", L"LastBaudrate", 115200));
}
BENCHMARK(BM_ProfileGetInt);

} // namespace
