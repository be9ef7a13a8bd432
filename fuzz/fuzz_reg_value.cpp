// devctl reg's value texts ("type:value"). The input is a text to parse; its bytes are also
// taken as a stored value of any type (the first byte the type) for the formatter. Checks
// that what a text parses to is shown as a text that parses to the same value again, so a
// value read with `reg get` can be written back with `reg set`, and that formatting any
// stored value, escaped or not, gives one line when escaped.
#include "fuzz_support.h"
#include "reg_format.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    RegValue value;
    std::string error;
    if (ParseRegValue(text.c_str(), &value, &error)) {
        const std::string shown = FormatRegValue(value, false);
        RegValue again;
        fuzz::Check(ParseRegValue(shown.c_str(), &again, &error));
        fuzz::Check(again.type == value.type && again.bytes == value.bytes);
    } else {
        fuzz::Check(!error.empty());
    }
    if (size > 0) {
        RegValue stored;
        stored.type = data[0] < 16 ? data[0] : DWORD(data[0]) << 8;
        stored.bytes.assign(data + 1, data + size);
        FormatRegValue(stored, false);
        fuzz::Check(FormatRegValue(stored, true).find('\n') == std::string::npos);
    }
    return 0;
}
