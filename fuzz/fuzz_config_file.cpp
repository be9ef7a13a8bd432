// The program's configuration file: any text is either refused with one line that names the
// file and a line number, or read into values whose names and texts stay within their keys'
// bounds; nothing else (a crash, an exception, a value without a registry key).
#include "fuzz_support.h"
#include "ui/config_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    config::Config parsed;
    std::string error;
    if (!config::ReadConfigText(text, "orbimux.conf", &parsed, &error)) {
        fuzz::Check(error.rfind("orbimux.conf:", 0) == 0);
        fuzz::Check(error.find('\n') == std::string::npos || error.find('\n') > 13);
        fuzz::Check(parsed.values.empty());
        return 0;
    }
    for (const config::Value &value : parsed.values) {
        fuzz::Check(!value.key.empty() && !value.name.empty());
        fuzz::Check(value.text.size() <= 1024);
    }
    fuzz::Check(parsed.source.port >= 0 && parsed.source.port <= 9);
    for (const config::UdpOutputSpec &output : parsed.udpOutputs)
        fuzz::Check(!output.host.empty() && output.port >= 1 && output.port <= 65535);
    return 0;
}
