// The modal dialog that brings up the link to the remote alarm unit (template 136): it opens
// the local modem's port with the settings the serial settings dialog stored in the profile,
// initialises the modem, dials the unit, checks that the unit answers and switches its GPS
// to NMEA output, showing every step and every received line in a scrolling text. On
// success it ends with IDOK and holds the open, connected port for its caller
// (TakeModemHandle); any other end is IDCANCEL with the port closed. The sequence itself is
// in connect_sequence.cpp. User-interface thread only.
#pragma once

#include "modem/modem_link.h"

#include <platform/ui/dialog.h>

#include <cstdint>
#include <string>

constexpr UINT IDD_CONNECT = 136;
// The progress text: a multi-line edit that fills the dialog.
constexpr int IDC_CONNECT_PROGRESS = 1035;
// The one-shot timer that starts the sequence a second after the dialog has been set up.
constexpr UINT_PTR kConnectStartTimer = 44;
constexpr UINT kConnectStartDelayMs = 1000;

class ConnectDialog : public CDialog {
public:
    // Everything shown so far in the progress edit.
    std::wstring progressText;
    // What the dialog ends with: IDCANCEL until the sequence has succeeded, then IDOK.
    int32_t resultCode = IDCANCEL;
    // The modem port COMn: (n), its baud rate, RTS and DTR (1 raised, 0 lowered), the
    // initialisation commands separated by CR LF and the unit's number, all from the profile.
    int32_t serialPort;
    int32_t baudRate;
    int32_t rtsOn;
    int32_t dtrOn;
    std::wstring initText;
    std::wstring phoneNumber;
    // Receive buffer, port handle and the busy and abort flags of the running sequence.
    ModemLink link;

    // Reads the settings from the profile; parent may be null. Nothing is opened yet.
    explicit ConnectDialog(CWnd *parent = nullptr);
    // Closes the port if it is still held.
    ~ConnectDialog() override;

    // The port handle, now owned by the caller (after IDOK: open, configured and connected);
    // the dialog forgets it. INVALID_HANDLE_VALUE when it holds none.
    HANDLE TakeModemHandle();

    // Appends an 8-bit text (ANSI code page) to the progress and scrolls its end into view.
    void AppendProgress(const char *text);
    // Sends command with a carriage return and shows every line that comes back until one
    // begins with an entry of replies: that entry's index. -1 when ms pass without a line,
    // the port cannot be read, the user aborts, or the command is longer than 254 bytes (then
    // nothing is sent).
    int32_t SendCommand(const char *command, const char *const *replies, DWORD ms);

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    // Enter and the OK command do nothing: the dialog ends by Cancel or by itself.
    void OnOK() override;
    // While the sequence runs: asks whether to abandon it (and only sets the abort flag);
    // otherwise ends the dialog with resultCode.
    void OnCancel() override;

private:
    void RunConnectSequence();
    bool OpenModemPort();
    bool InitialiseModem();
    bool DialRemote();
    bool HandshakeRemote();
};
