// The output port: where every checksum-valid sentence goes (the virtual port driver, or
// nowhere). The engine owns exactly one and deletes it.
#pragma once

#include <platform/types.h>

class PortOutput {
public:
    // n of the virtual port COMn:, 0 when there is none.
    int32_t portIndex = 0;

    PortOutput() = default;
    PortOutput(const PortOutput &) = delete;
    PortOutput &operator=(const PortOutput &) = delete;
    virtual ~PortOutput() = default;

    // Forwards one NUL-terminated sentence. Always 1; the engine ignores the result.
    virtual int32_t WriteSentence(const char *sentence) { return 1; }
    // Handles open on the virtual port, the writer included.
    virtual DWORD ClientCount() { return 0; }
};

// Accepts every sentence and drops it; no clients. Used when the virtual port is not
// available.
class NullOutput : public PortOutput {};
