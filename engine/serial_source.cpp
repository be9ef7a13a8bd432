/*
 * Reads a serial port or modem line without waiting and cuts the bytes into lines with TakeLine.
 * Unwatched, ReadLine makes one small read straight into buffer; watched, bytes go from the port
 * to bulk_ and from there through buffer, with leftovers kept for the next call. When a local
 * port's device disappears, lost_ is set, and ReadLine itself retries the opening from then on.
 */
#include "engine/serial_source.h"

#include "engine/open_port.h"
#include "engine/take_line.h"

#include <platform/comm.h>
#include <platform/files.h>
#include <platform/timing.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kReopenEveryMs = 1000;

} // namespace

SerialSource::SerialSource(int32_t n, DWORD baudRate) : NmeaSource(n), baudRate_(baudRate) {
    alive = 0;
    if (!OpenLocal(n))
        portIndex = -1;
    alive = handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

bool SerialSource::OpenLocal(int32_t n) {
    const DWORD baudRate = baudRate_;
    if (OpenPortByIndex(handle, n)) {
        // Built from scratch, not read back from the port: 8N1, DTR and RTS enabled, no flow
        // control (flag word 0x1013).
        DCB dcb;
        std::memset(&dcb, 0, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = baudRate;
        dcb.fBinary = 1;
        dcb.fParity = 1;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        SetCommState(handle, &dcb);

        COMMTIMEOUTS timeouts;
        std::memset(&timeouts, 0, sizeof timeouts);
        // MAXDWORD here with the other timeouts zero makes ReadFile return at once with the bytes
        // already received, even none.
        timeouts.ReadIntervalTimeout = MAXDWORD;
        SetCommTimeouts(handle, &timeouts);
        Sleep(0);
        PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return true;
    }
    return false;
}

SerialSource::SerialSource(HANDLE modemLine) : NmeaSource(-1) {
    handle = modemLine;
    adopted = 1;
    alive = 1;
}

SerialSource::~SerialSource() {
    Unwatch();
    if (adopted) {
        HANDLE line = handle;
        // Cleared first because HangUp closes the line itself; the check below would otherwise
        // close it a second time.
        handle = INVALID_HANDLE_VALUE;
        HangUp(line);
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

PlatformWake *SerialSource::OpenWake(PLATFORM_WAKE_CALLBACK callback, void *context) {
    return handle == INVALID_HANDLE_VALUE || lost_
               ? nullptr
               : PlatformWakeOnHandle(handle, callback, context);
}

bool SerialSource::ReadLine(char *line) {
    // A lost port has an invalid handle after a failed retry, yet must not be reported as stopped.
    if (handle == INVALID_HANDLE_VALUE && !lost_) {
        line[0] = '\0';
        alive = 0;
        return false;
    }
    if (lost_) {
        const DWORD now = GetTickCount();
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x2E8 gives
        // 1000, so a retry is due.
        if (now - lastTry_ >= kReopenEveryMs) {
            lastTry_ = now;
            if (OpenLocal(portIndex)) {
                lost_ = false;
                std::fprintf(stderr, "orbimux: COM%d is open again\n", portIndex);
                ReopenWake();
            }
        }
        if (lost_) {
            TakeLine(buffer, count, kSerialBufferSize, line);
            return true;
        }
    }
    if (!Watched()) {
        ReadSmall();
        TakeLine(buffer, count, kSerialBufferSize, line);
        return true;
    }
    if (TakeLine(buffer, count, kSerialBufferSize, line) > 0)
        return true;
    for (;;) {
        const int32_t before = bulkCount_ - bulkAt_;
        ReadBulk();
        // Say a 50-byte tail of bulk_ completes no line: 50 became 0, so another pass runs and may
        // read the port again. If the remainder is 0 before and after a pass, there is nothing
        // more to cut and the loop ends with an empty line.
        if (TakeLine(buffer, count, kSerialBufferSize, line) > 0 || bulkCount_ - bulkAt_ == before)
            return true;
    }
}

void SerialSource::ReadSmall() {
    const DWORD room = static_cast<DWORD>(kSerialBufferSize - count);
    DWORD got = 0;
    if (ReadFile(handle, buffer + count, room, &got, nullptr)) {
        if (got > 0)
            count += static_cast<int32_t>(got < room ? got : room);
    } else {
        ReadFailed();
    }
}

void SerialSource::ReadBulk() {
    // Reads only once the piece is used up, since a new read overwrites it from the start.
    if (bulkAt_ == bulkCount_ && mayRead_ && !lost_) {
        bulkAt_ = bulkCount_ = 0;
        DWORD got = 0;
        if (ReadFile(handle, bulk_, kSerialBulkSize, &got, nullptr)) {
            bulkCount_ = static_cast<int32_t>(got < DWORD(kSerialBulkSize) ? got : kSerialBulkSize);
            // Fewer bytes than asked for: the port had no more; the next read waits for the
            // next wake.
            if (got < DWORD(kSerialBulkSize))
                mayRead_ = false;
        } else {
            mayRead_ = false;
            ReadFailed();
        }
    }
    const int32_t take = std::min(kSerialBufferSize - count, bulkCount_ - bulkAt_);
    std::memcpy(buffer + count, bulk_ + bulkAt_, size_t(take));
    count += take;
    bulkAt_ += take;
}

void SerialSource::ReadFailed() {
    if (!adopted && portIndex >= 0 && GetLastError() == ERROR_DEV_NOT_EXIST) {
        std::fprintf(stderr, "orbimux: COM%d has gone; opening it again\n", portIndex);
        lost_ = true;
        // Counts the loss as an attempt, so the first reopening waits at least a second.
        lastTry_ = GetTickCount();
        ReopenWake(); // no waiter while the port is away: every poll reads, as before
    }
}

SerialSource *CreateSerialSource(int32_t n, DWORD baudRate) {
    SerialSource *source = new (std::nothrow) SerialSource(n, baudRate);
    if (source && !source->alive) {
        delete source;
        return nullptr;
    }
    return source;
}

SerialSource *AdoptModemLink(HANDLE modemLine) {
    // Null here means the allocation failed; the modem line then still belongs to the caller.
    SerialSource *source = new (std::nothrow) SerialSource(modemLine);
    if (source && !source->alive) {
        delete source;
        return nullptr;
    }
    return source;
}

void HangUp(HANDLE modemLine) {
    if (modemLine == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(modemLine, "+++", 3, &written, nullptr);
    // The modem takes +++ as an escape only when silence follows; without this pause ATH would
    // count as data.
    Sleep(500);
    WriteFile(modemLine, "ATH\r", 4, &written, nullptr);
    Sleep(500);
    CloseHandle(modemLine);
}
