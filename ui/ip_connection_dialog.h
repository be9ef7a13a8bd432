// The IP connection dialog (template 137): a UDP port, a server address and the direction
// of the data. The caller fixes the direction and whether an address is wanted before it
// runs the dialog; the user changes neither (their buttons are plain ones, whose clicks do
// not change a mark). Only UDP exists: "TCP" and the key field are disabled.
#pragma once

#include <platform/ui/dialog.h>

#include <cstdint>
#include <string>

constexpr UINT IDD_IP_CONNECTION = 137;

class IpConnectionDialog : public CDialog {
public:
    // Set by the caller (1: an address is wanted); by OK from check box 1044.
    int32_t useServerAddress = 0;
    // Set by OK from edit 1045.
    std::wstring serverAddress;
    // Set by OK: the port edit read as a decimal number, low 16 bits kept (no digits: 0).
    uint16_t port = 0;
    // Set by OK from edit 1049 (always disabled).
    std::wstring key;
    // Set by OK: 1 when "UDP" is marked.
    int32_t udpSelected = 0;
    // Set by the caller (1: an output connection, 0: an input); by OK from the input radio.
    int32_t outputDirection = 0;

    // On template 137, without a parent window.
    IpConnectionDialog();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnUdpClicked();
    void OnPlainButton() {}
    DECLARE_MESSAGE_MAP()
};

// Menu command 32774 "Nueva conexión ...": asks for the port and the server address of an
// output connection and creates it. A host that does not resolve adds nothing, silently.
void AddOutputConnection();

// The number a decimal text stands for, as wcstol with a 32-bit long converts it: leading
// blanks and a sign allowed, no digits gives 0, values beyond the 32-bit range saturate.
int32_t DecimalTextValue(const WCHAR *text);
