#include "engine/serial_source.h"

#include "engine/open_port.h"
#include "engine/take_line.h"

#include <platform/comm.h>
#include <platform/files.h>
#include <platform/timing.h>

#include <cstring>
#include <new>

SerialSource::SerialSource(int32_t n, DWORD baudRate) : NmeaSource(n) {
    alive = 0;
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
        timeouts.ReadIntervalTimeout = MAXDWORD;
        SetCommTimeouts(handle, &timeouts);
        Sleep(0);
        PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } else {
        portIndex = -1;
    }
    alive = handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

SerialSource::SerialSource(HANDLE modemLine) : NmeaSource(-1) {
    handle = modemLine;
    adopted = 1;
    alive = 1;
}

SerialSource::~SerialSource() {
    if (adopted) {
        HANDLE line = handle;
        handle = INVALID_HANDLE_VALUE;
        HangUp(line);
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

bool SerialSource::ReadLine(char *line) {
    if (handle == INVALID_HANDLE_VALUE) {
        line[0] = '\0';
        alive = 0;
        return false;
    }
    const DWORD room = static_cast<DWORD>(kSerialBufferSize - count);
    DWORD got = 0;
    if (ReadFile(handle, buffer + count, room, &got, nullptr) && got > 0)
        count += static_cast<int32_t>(got < room ? got : room);
    TakeLine(buffer, count, kSerialBufferSize, line);
    return true;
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
    Sleep(500);
    WriteFile(modemLine, "ATH\r", 4, &written, nullptr);
    Sleep(500);
    CloseHandle(modemLine);
}
