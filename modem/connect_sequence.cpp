// The connection sequence: open the modem port, initialise the modem, dial the alarm unit,
// and talk to the unit over the call until its GPS streams NMEA.
//
// What this is up against:
// - Everything runs on the single user-interface thread, inside the handler of the dialog's
//   start timer, and nothing may block: the port returns at once from every read, and each
//   wait polls it every 100 ms while dispatching the thread's messages. The rest of the
//   program (the frame's poll timer) keeps running, and the dialog's Cancel handler runs
//   nested inside a wait. It can only raise link.abortRequested; every step looks at the
//   flag after each wait and gives up, and the sequence then closes the dialog itself.
// - The modem says more than its answers: the echo of each command, empty lines, unsolicited
//   result codes. Every line is shown and skipped until one begins with an expected reply;
//   the time limit is the silence allowed between two lines, so a chatty modem never times
//   out. A dial may take more than a minute (75 s of silence allowed).
// - The alarm unit may miss the first probes of a fresh call: "JECHO" is tried three times.
//   Its answers to "GPS1" and "NMEA" are not read: what it sends from then on stays in the
//   port's queue for the NMEA source that takes the handle over.
// - The settings come from entry fields without length limits. The buffers here are fixed
//   (254 bytes and 63 lines of initialisation text, 58 characters of number); a text that
//   does not fit is refused as a whole with the step's failure text, never cut: half a
//   command or a shortened number would do the wrong thing silently.
//
// Recovery: the first step that fails ends the sequence; the port is closed at once, so a
// failed attempt never keeps it. After a failure the dialog stays open showing what happened,
// unless the user asked to abort (then it closes itself); after success it closes with IDOK.
// There is no retry inside the dialog.
#include "modem/connect_dialog.h"
#include "modem/modem_text.h"

#include "engine/open_port.h"

#include <platform/comm.h>
#include <platform/files.h>
#include <platform/ui/messages.h>

#include <cstring>

namespace {

constexpr DWORD kPortSettleMs = 1000;
constexpr DWORD kInitReplyMs = 2000;
constexpr DWORD kDialReplyMs = 75000;
constexpr int kHandshakeTries = 3;
constexpr DWORD kHandshakeReplyMs = 3000;
constexpr DWORD kGpsOnMs = 1000;
constexpr DWORD kNmeaOnMs = 10000;

// The command buffer of SendCommand: the command, its carriage return and the NUL.
constexpr size_t kCommandBufferBytes = 256;
constexpr size_t kMaxCommandLength = kCommandBufferBytes - 2;
// The handshake's reply buffer.
constexpr size_t kUnitReplyBytes = 32;

// Progress texts, 8-bit in the ANSI code page (0xE1 is the accented a).
const char kOpenFailed[] = "Error abriendo puerto serie\r\n";
const char kInitialising[] = "Iniciando modem\r\n";
const char kInitFailed[] = "Error iniciando modem\r\n";
const char kDialling[] = "Conectando modem\r\nPuede tardar m\xE1s de un minuto\r\n";
const char kDialFailed[] = "No se ha podido conectar\r\n";
const char kProbing[] = "Buscando alarma Tucan\r\n";
const char kUnitNotFound[] = "Alama Tucan no encontrada\r\n";
const char kSwitchingGps[] = "Conectando GPS Tucan\r\n";
const char kConnected[] = "GPS conectado\n";

// What the alarm unit is sent, raw (its own line convention, not the AT one).
const char kUnitProbe[] = "JECHO\r\n";
const char kUnitProbeAnswer[] = "JECHO";
const char kUnitGpsOn[] = "GPS1\r\n";
const char kUnitNmeaOn[] = "NMEA\r\n";

} // namespace

void ConnectDialog::RunConnectSequence() {
    link.busy = 1;
    link.abortRequested = 0;
    const bool connected =
        OpenModemPort() && InitialiseModem() && DialRemote() && HandshakeRemote();
    if (connected) {
        resultCode = IDOK;
        AppendProgress(kConnected);
    } else {
        if (link.commHandle != INVALID_HANDLE_VALUE)
            CloseHandle(link.commHandle);
        link.commHandle = INVALID_HANDLE_VALUE;
        resultCode = IDCANCEL;
    }
    link.busy = 0;
    // Posted only now that busy is 0, so the Cancel command ends the dialog with resultCode.
    if (connected || link.abortRequested)
        PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

bool ConnectDialog::OpenModemPort() {
    if (!OpenPortByIndex(link.commHandle, serialPort)) {
        AppendProgress(kOpenFailed);
        return false;
    }
    DCB dcb = {};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(link.commHandle, &dcb);
    // Reads return at once with whatever has arrived.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(link.commHandle, &timeouts);
    // Let the modem settle on the new line state, then forget what it said meanwhile.
    link.WaitPumping(kPortSettleMs);
    if (link.abortRequested)
        return false;
    PurgeComm(link.commHandle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

bool ConnectDialog::InitialiseModem() {
    AppendProgress(kInitialising);
    char text[kInitTextBytes];
    char *lines[kInitLineSlots];
    // A text over 254 bytes or 63 lines is refused before anything is sent.
    if (!ConvertInitText(initText.c_str(), text) ||
        SplitInitLines(text, lines, kInitLineSlots) < 0) {
        AppendProgress(kInitFailed);
        return false;
    }
    for (size_t i = 0; lines[i]; ++i) {
        if (SendCommand(lines[i], InitReplies, kInitReplyMs) != 0) {
            AppendProgress(kInitFailed);
            return false;
        }
    }
    return true;
}

bool ConnectDialog::DialRemote() {
    char command[kDialCommandBytes];
    // A number over 58 characters is refused: nothing is dialled.
    if (!BuildDialCommand(phoneNumber.c_str(), command)) {
        AppendProgress(kDialFailed);
        return false;
    }
    AppendProgress(kDialling);
    if (SendCommand(command, DialReplies, kDialReplyMs) != 0) {
        AppendProgress(kDialFailed);
        return false;
    }
    return true;
}

bool ConnectDialog::HandshakeRemote() {
    bool answered = false;
    for (int attempt = 0; attempt < kHandshakeTries && !answered; ++attempt) {
        AppendProgress(kProbing);
        link.SendText(kUnitProbe);
        char reply[kUnitReplyBytes];
        const int32_t length = link.WaitForLine(reply, kUnitReplyBytes - 1, kHandshakeReplyMs);
        if (link.abortRequested)
            return false;
        // A time-out shows nothing, and a failed read leaves reply untouched: both are a try
        // without an answer.
        if (length > 0) {
            AppendProgress(reply);
            answered = strncmp(reply, kUnitProbeAnswer, sizeof kUnitProbeAnswer - 1) == 0;
        }
    }
    if (!answered) {
        AppendProgress(kUnitNotFound);
        return false;
    }
    AppendProgress(kSwitchingGps);
    link.SendText(kUnitGpsOn);
    link.WaitPumping(kGpsOnMs);
    if (link.abortRequested)
        return false;
    link.SendText(kUnitNmeaOn);
    link.WaitPumping(kNmeaOnMs);
    return !link.abortRequested;
}

int32_t ConnectDialog::SendCommand(const char *command, const char *const *replies, DWORD ms) {
    char buffer[kCommandBufferBytes];
    const size_t length = strlen(command);
    if (length > kMaxCommandLength)
        return -1;
    memcpy(buffer, command, length);
    buffer[length] = '\r';
    buffer[length + 1] = '\0';
    // A command that never left ends by time-out below.
    link.SendText(buffer);
    for (;;) {
        // Each line gets a fresh ms: the limit is the silence between two lines.
        const int32_t result = link.WaitForLine(buffer, kCommandBufferBytes - 1, ms);
        if (link.abortRequested || result <= 0)
            return -1;
        AppendProgress(buffer);
        const int index = MatchReply(buffer, replies);
        if (index >= 0)
            return index;
    }
}
