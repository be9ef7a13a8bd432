// The serial settings dialog (template 134): the port and baud rate of a local GPS, and in
// remote mode also the modem's initialisation text (with the ">>" presets LasInit0..7),
// the phone number, RTS and DTR. It reads its values from the profile when it is made and
// writes them back when it is destroyed, after OK and after Cancel alike.
#pragma once

#include "ui/port_enum.h"

#include <platform/ui/control_classes.h>
#include <platform/ui/dialog.h>

#include <cstdint>
#include <string>

constexpr UINT IDD_SERIAL_SETTINGS = 134;
constexpr int kPortCount = 10;
constexpr int32_t kMinBaudRate = 4800;
constexpr int32_t kMaxBaudRate = 115200;

class SerialSettingsDialog : public CDialog, public PortEnumSink {
public:
    // Line shown for COMi in the port list.
    WCHAR portEntries[kPortCount][kPortTextSize];
    // 1 for the remote GPS (modem fields shown), 0 for a local GPS.
    const int32_t remoteMode;
    // Number of the preset that the next ">>" loads (0..7).
    int32_t presetIndex = 0;
    // Profile LastSerial at construction; the list selection after OK (-1: none).
    int32_t serialPort;
    // Set by OK only: the baud field clamped to 4800..115200.
    int32_t baudRate = 0;
    CComboBox portList;
    int32_t dtrOn;
    std::wstring initText;
    std::wstring phoneNumber;
    int32_t rtsOn;

    SerialSettingsDialog(int32_t remote, CWnd *parent);
    // Writes LastDtr, LastRts, LastInit, LastNumber, LastSerial and (after OK) LastBaudrate.
    ~SerialSettingsDialog() override;

    // Labels COM<index> with the driver's name; indexes outside 0..9 are not shown. A line
    // longer than kPortTextSize - 1 characters is cut there.
    void OnPortFound(int32_t index, int32_t order, const WCHAR *name) override;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnPreset();
    bool baudRateChosen_ = false;
    DECLARE_MESSAGE_MAP()
};

// The baud rate that a baud field text gives: its decimal value compared as an unsigned
// 32-bit number and clamped to 4800..115200 (no digits: 4800; a negative number: 115200).
int32_t ClampedBaudRate(const WCHAR *text);
