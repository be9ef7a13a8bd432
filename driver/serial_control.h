// Serial control emulation: the answers of COM_IOControl, so that the virtual port passes
// for a serial port. Settings are stored per handle and handed back; status queries get
// fixed or ring-derived answers; line-control codes and unknown codes succeed untouched.
#pragma once

#include "shared_ring.h"

namespace tethrix {

// One control call on an open handle; the buffers are the caller's, unchecked.
struct ControlCall {
    DWORD code;
    const void *in;
    DWORD inLength;
    void *out;
    DWORD outLength;
    DWORD *returned;
};

// Yields the time slice, then answers the code by the control table. A failed length test
// returns FALSE with nothing written and the last error untouched (for GET_COMMSTATUS it
// returns TRUE). A buffer the code needs that is missing although its length passed returns
// FALSE with ERROR_INVALID_PARAMETER and nothing written; a missing returned-length address
// is skipped. WAIT_ON_MASK without a reportable event returns FALSE with ERROR_IO_PENDING.
BOOL SerialControl(OpenContext &context, const ControlCall &call);

} // namespace tethrix
