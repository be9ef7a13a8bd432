/*
 * Stands a simulated modem behind one COM port name, so that code under test opens, reads and
 * writes it through the ordinary file calls. An opener registered with the platform hands out a
 * Port for that name and passes other names to the opener it replaced. Port feeds written bytes to
 * the device and hands out replies once they are due, both timed in milliseconds since the double
 * was built. The traffic is recorded in the double, which must therefore outlive its handles.
 */
#include "modem/modem_double.h"

#include "platform/core/handles.h"

#include <platform/timing.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace modemtest {

namespace {

// The opener below captures nothing, so it finds the double through this pointer.
ModemDouble *current = nullptr;
platform::DeviceOpener previousOpener = nullptr;

// Ignores case, and both strings must end together: COM10: differs from COM1: at the fifth
// character.
bool SameName(const WCHAR *a, const std::wstring &b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (towupper(static_cast<wint_t>(a[i])) != towupper(static_cast<wint_t>(b[i])))
            return false;
    return a[i] == L'\0' && i == b.size();
}

} // namespace

struct ModemDouble::Port : platform::HandleObject {
    explicit Port(ModemDouble *owner) : owner(owner) {}

    // Unsigned subtraction survives the counter's wrap: from 0xFFFFF000 to 0x10 is 0x1010, or 4112
    // ms.
    int64_t Now() const { return static_cast<int64_t>(GetTickCount() - owner->startTick_); }

    BOOL Read(void *buffer, DWORD count, DWORD *read) override {
        if (read)
            *read = 0;
        // Runs before the failReads test, so the hook can make this very read fail.
        if (owner->onRead)
            owner->onRead();
        if (owner->failReads) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        const int64_t now = Now();
        owner->device_->Advance(now);
        std::string due = owner->device_->TakeDue(now);
        const size_t n = std::min<size_t>(count, due.size());
        memcpy(buffer, due.data(), n);
        // Bytes that do not fit go back for the next read: of 10 due with room for 4, 6 return.
        owner->device_->Unsend(due.substr(n));
        if (n > 0)
            owner->Deliver(due.substr(0, n), GetTickCount());
        if (read)
            *read = static_cast<DWORD>(n);
        return TRUE;
    }

    BOOL Write(const void *buffer, DWORD count, DWORD *written) override {
        const std::string bytes(static_cast<const char *>(buffer), count);
        owner->received += bytes;
        owner->transcript.push_back("> " + bytes);
        owner->device_->Receive(bytes.data(), bytes.size(), Now());
        if (written)
            *written = count;
        // Comes last so that the hook finds the records and the device already updated.
        if (owner->onReceive)
            owner->onReceive(bytes);
        return TRUE;
    }

    BOOL IoControl(DWORD code, const void *in, DWORD inLength, void *, DWORD,
                   DWORD *returned) override {
        if (returned)
            *returned = 0;
        switch (code) {
        case IOCTL_SERIAL_SET_DCB:
            if (!in || inLength < sizeof(DCB))
                return FALSE;
            memcpy(&owner->dcb, in, sizeof(DCB));
            owner->dcbSet = true;
            return TRUE;
        case IOCTL_SERIAL_SET_TIMEOUTS:
            if (!in || inLength < sizeof(COMMTIMEOUTS))
                return FALSE;
            memcpy(&owner->timeouts, in, sizeof(COMMTIMEOUTS));
            owner->timeoutsSet = true;
            return TRUE;
        case IOCTL_SERIAL_PURGE: {
            DWORD flags = 0;
            if (!in || inLength < sizeof flags)
                return FALSE;
            memcpy(&flags, in, sizeof flags);
            // Drops what is due by now; a reply due later still arrives.
            if (flags & PURGE_RXCLEAR) {
                owner->device_->Advance(Now());
                owner->device_->TakeDue(Now());
            }
            return TRUE;
        }
        default:
            return TRUE;
        }
    }

    BOOL Close() override {
        ++owner->closes;
        return TRUE;
    }

    ModemDouble *owner;
};

ModemDouble::ModemDouble(int port, const modemsim::ModemOptions &options)
    : port_(port), options_(options), startTick_(GetTickCount()) {
    device_ = std::make_unique<modemsim::ModemDevice>(options_, 0);
    current = this;
    if (!previousOpener)
        previousOpener = platform::GetDeviceOpener();
    platform::SetDeviceOpener([](const WCHAR *name, DWORD access, DWORD shareMode,
                                 DWORD *error) -> std::shared_ptr<platform::HandleObject> {
        if (current && SameName(name, L"COM" + std::to_wstring(current->port_) + L":")) {
            // A refused open is not counted, so opens minus closes stays the number of open
            // handles.
            if (current->IsOpen()) {
                *error = ERROR_ACCESS_DENIED;
                return nullptr;
            }
            ++current->opens;
            return std::make_shared<Port>(current);
        }
        if (previousOpener)
            return previousOpener(name, access, shareMode, error);
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    });
}

ModemDouble::~ModemDouble() {
    current = nullptr;
    platform::SetDeviceOpener(previousOpener);
}

// Looks at one read's bytes at a time, so text spread over two reads is not found.
DWORD ModemDouble::DeliveredAt(const std::string &text) const {
    for (const Delivery &d : deliveries_)
        if (d.bytes.find(text) != std::string::npos)
            return d.tick;
    return 0;
}

void ModemDouble::Deliver(const std::string &bytes, DWORD tick) {
    transcript.push_back("< " + bytes);
    deliveries_.push_back({tick, bytes});
}

} // namespace modemtest
