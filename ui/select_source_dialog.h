// The source selection dialog (template 132): one button for each kind of GPS input and the
// check box for complete NMEA logging. Each button collects what its kind needs, creates the
// new source and, when that worked, ends the dialog with OK; a choice that fails shows why
// and leaves the dialog open. Only those buttons end it with OK: Enter, the OK command and
// "&Cancelar" end it with Cancel. The engine is only read here; the caller applies the result.
#pragma once

#include "engine/mux_engine.h"

#include <platform/ui/dialog.h>

#include <cstdint>
#include <string>

constexpr UINT IDD_SELECT_SOURCE = 132;

class SelectSourceDialog : public CDialog {
public:
    // The source the choice created (owned until the caller takes it), or null.
    NmeaSource *selectedSource = nullptr;
    // Display name of the choice for the routing text: "COM<n>", "EMUL", "UDP ", "NULL".
    std::wstring sourceName;
    // Check box 1003: preset by the caller, read back when a choice ends the dialog.
    int32_t recordLog = 0;

    explicit SelectSourceDialog(const MuxEngine &engine, CWnd *parent = nullptr);
    // Deletes a source that nobody took.
    ~SelectSourceDialog() override;

    // Hands the created source over to the caller.
    NmeaSource *TakeSource();

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

private:
    void OnLocalGps();
    void OnRemoteGps();
    void OnLogReplay();
    void OnUdpInput();
    void OnNoInput();
    // Ends the dialog with OK through the standard OK step (the check box into recordLog).
    void Choose(NmeaSource *source, const std::wstring &name);
    void ShowError(const WCHAR *text);

    const MuxEngine &engine_;
    DECLARE_MESSAGE_MAP()
};
