// The serial input source: a local GPS receiver on COMn:, or (adopted mode) the modem line
// to a remote alarm unit that the connection dialog has established and handed over. Reads
// never wait: the port is set to return at once with whatever it has buffered.
#pragma once

#include "engine/nmea_source.h"

constexpr int32_t kSerialBufferSize = 128;
// Watched, a source reads what the port has in pieces of up to this many bytes (a receiver's
// whole burst in one call) and cuts its lines from them through the same 128-byte buffer.
constexpr int32_t kSerialBulkSize = 4096;

class SerialSource : public NmeaSource {
public:
    // Received bytes not yet handed out.
    char buffer[kSerialBufferSize];
    int32_t count = 0;
    // The port handle, or INVALID_HANDLE_VALUE.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // 1 when the handle belongs to a modem link and is hung up on destruction.
    int32_t adopted = 0;

    // Opens COMn: at the baud rate, 8N1, DTR and RTS raised, no flow control, immediate-return
    // reads, and discards what arrived before. portIndex is n, or -1 when it did not open.
    SerialSource(int32_t n, DWORD baudRate);
    // Takes over a connected modem line as it is (its settings are left untouched).
    explicit SerialSource(HANDLE modemLine);
    // Hangs up an adopted modem line; closes the port otherwise.
    ~SerialSource() override;

    // One immediate read into the free part of the buffer, then one line out. Read errors
    // are ignored, except that a local port whose device has gone (the device manager died)
    // is opened again, at most once a second; false only when there is no handle.
    // Watched, the port is read only in a poll that found bytes waiting, and read again
    // only while a read fills the whole bulk piece.
    bool ReadLine(char *line) override;

protected:
    // Waits on the port's readiness descriptor (a host serial port has one).
    PlatformWake *OpenWake(PLATFORM_WAKE_CALLBACK callback, void *context) override;

private:
    // One immediate read into the free part of buffer (the unwatched way).
    void ReadSmall();
    // Refills buffer from the bulk piece, reading the port when the piece is used up and
    // the poll may still read.
    void ReadBulk();
    // A read failed: a local port whose device has gone is opened again later.
    void ReadFailed();
    // Opens COMn: and sets it up as the constructor describes.
    bool OpenLocal(int32_t n);
    DWORD baudRate_ = 0;
    char bulk_[kSerialBulkSize];
    int32_t bulkAt_ = 0, bulkCount_ = 0;
    bool lost_ = false;
    DWORD lastTry_ = 0;
};

// A source on COMn: at the baud rate; null when the port cannot be opened. Owned by the caller.
SerialSource *CreateSerialSource(int32_t n, DWORD baudRate);
// A source that owns the modem line from now on. Never null for lack of a port: with an
// invalid handle the first ReadLine reports the stop.
SerialSource *AdoptModemLink(HANDLE modemLine);

// Drops a modem call and closes its handle: "+++", 500 ms, "ATH\r", 500 ms, close. Write
// results are ignored; an invalid handle does nothing.
void HangUp(HANDLE modemLine);
