// Dialog controls: marks of plain and automatic buttons, data exchange with the editable
// combo's text, a read-only request posted before the dialog shows, multi-line edit
// positions, and controls hidden or disabled by identifier.
#include "test_resources.h"
#include "ui_support.h"

#include <platform/ui/automation.h>
#include <platform/ui/control_classes.h>
#include <platform/ui/dialog.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace uitest;

namespace {

// Runs one modal dialog per test and checks it from inside its own modal loop. A test sets up a
// ControlsDialog, installs an OnModal hook and calls DoModal. The hook acts on the live window,
// copies what it sees into captured locals, and ends the loop with IDOK or IDCANCEL. Expectations
// follow once DoModal has returned, when the dialog's members hold what data exchange and the
// message map left in them. Hooks return early on events marked reopened, so their steps are not
// repeated.
class ControlsDialog : public CDialog {
public:
    ControlsDialog() : CDialog(kControlsDialog) {}
    // Optional. Called at the end of OnInitDialog, when the lists are filled and the members are
    // loaded into the controls, but before the modal loop runs.
    std::function<void(HWND)> onInit;
    std::vector<UINT> clicked;
    std::vector<UINT> selectionChanges;
    int autoCheck = 0;
    std::wstring server = L"inicial";
    // Matches an entry that OnInitDialog adds to combo 1041, so the starting text can be loaded as
    // a list choice as well as plain text.
    std::wstring baud = L"4800";
    // Position within the radio group that starts at 1050, counted from zero: 1 means that 1051 is
    // the marked button.
    int autoRadio = 1;
    int port = 2;
    CComboBox portList;

protected:
    // The lists must be filled before the base call, because that call runs DoDataExchange to load
    // the controls. With an empty list 1004, port index 2 would have nothing to select.
    BOOL OnInitDialog() override {
        for (LPCWSTR rate : {L"4800", L"9600", L"19200"})
            SendDlgItemMessage(1041, CB_ADDSTRING, 0, (LPARAM)rate);
        for (LPCWSTR name : {L"COM0:", L"COM1:", L"COM2:", L"COM3:"})
            SendDlgItemMessage(1004, CB_ADDSTRING, 0, (LPARAM)name);
        CDialog::OnInitDialog();
        if (onInit)
            onInit(m_hWnd);
        return TRUE;
    }
    // Used in both directions: the base OnInitDialog copies members to controls, and IDOK copies
    // controls back. IDCANCEL skips the second pass, so a cancelled dialog leaves the members as
    // they were.
    void DoDataExchange(CDataExchange *dx) override {
        DDX_Control(dx, 1004, portList);
        DDX_Check(dx, 1003, autoCheck);
        DDX_Text(dx, 1045, server);
        DDX_CBString(dx, 1041, baud);
        DDX_Radio(dx, 1050, autoRadio);
        DDX_CBIndex(dx, 1004, port);
    }
    void OnMark(UINT id) { clicked.push_back(id); }
    void OnPortChanged() { selectionChanges.push_back(1004); }
    DECLARE_MESSAGE_MAP()
};

// The range starts at 1003, so the IDOK and IDCANCEL clicks that close the dialogs are never
// recorded in clicked.
BEGIN_MESSAGE_MAP(ControlsDialog, CDialog)
ON_CONTROL_RANGE(BN_CLICKED, 1003, 1051, &ControlsDialog::OnMark)
ON_CBN_SELCHANGE(1004, &ControlsDialog::OnPortChanged)
END_MESSAGE_MAP()

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        StartUi();
        RegisterTestResources();
    }
};

TEST_F(Controls, PlainButtonsKeepTheirMarkAutomaticOnesChangeIt) {
    struct Case {
        int id;
        UINT before;
        UINT after;
    } cases[] = {
        {1044, BST_UNCHECKED, BST_UNCHECKED}, // plain check box
        {1044, BST_CHECKED, BST_CHECKED},
        {1003, BST_UNCHECKED, BST_CHECKED}, // automatic check box
        {1003, BST_CHECKED, BST_UNCHECKED},
        {1047, BST_UNCHECKED, BST_UNCHECKED}, // plain radio button
        {1050, BST_UNCHECKED, BST_CHECKED},   // automatic radio button
    };
    ControlsDialog dialog;
    std::vector<UINT> marks;
    // Neither BST_CHECKED nor BST_UNCHECKED, so the check below fails if the hook never stores a
    // value.
    UINT otherRadio = 99;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        for (const Case &c : cases) {
            CheckDlgButton(e.window, c.id, c.before);
            // Marks the neighbour first, so that the click on 1050 has a mark to take away.
            // CheckDlgButton changes just the named control and does not clear the rest of the
            // group.
            if (c.id == 1050)
                CheckDlgButton(e.window, 1051, BST_CHECKED);
            AutomationClick(e.window, c.id);
            marks.push_back(IsDlgButtonChecked(e.window, c.id));
        }
        otherRadio = IsDlgButtonChecked(e.window, 1051);
        AutomationClick(e.window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Must stop the test on a mismatch, since the loop below indexes marks by case number.
    ASSERT_EQ(marks.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(marks[i], cases[i].after) << "case " << i << " (control " << cases[i].id << ")";
    EXPECT_EQ(otherRadio, (UINT)BST_UNCHECKED) << "the group's other automatic radio";
    // Every click reached the owner as BN_CLICKED, plain or not.
    EXPECT_EQ(dialog.clicked, (std::vector<UINT>{1044, 1044, 1003, 1003, 1047, 1050}));
}

TEST_F(Controls, DataExchangeLoadsAndStoresTheEditableComboText) {
    ControlsDialog dialog;
    std::wstring loadedServer, loadedBaud, listText;
    UINT loadedRadio = 0;
    // Differs from CB_ERR (-1) as well as from any list index, so an unset value cannot pass for
    // an answer.
    LRESULT loadedPort = -9;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        WCHAR text[64];
        GetDlgItemTextW(e.window, 1045, text, 64);
        loadedServer = text;
        GetDlgItemTextW(e.window, 1041, text, 64);
        loadedBaud = text;
        loadedRadio = IsDlgButtonChecked(e.window, 1051);
        loadedPort = SendDlgItemMessageW(e.window, 1004, CB_GETCURSEL, 0, 0);
        // A rate typed by the user that is not in the list, another port, another address.
        AutomationSetText(e.window, 1041, L"14400");
        // Stands for a user's choice, so it also notifies the owner with CBN_SELCHANGE. Index 3 is
        // "COM3:", which the text read next has to show already.
        AutomationSelect(e.window, 1004, 3);
        GetDlgItemTextW(e.window, 1004, text, 64);
        listText = text;
        AutomationSetText(e.window, 1045, L"127.0.0.1");
        AutomationClick(e.window, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(loadedServer, L"inicial");
    EXPECT_EQ(loadedBaud, L"4800");
    EXPECT_EQ(loadedRadio, (UINT)BST_CHECKED);
    EXPECT_EQ(loadedPort, 2);
    EXPECT_EQ(listText, L"COM3:");
    // "14400" is not among the three rates in the list, so the stored value must come from the
    // combo's edit text and not from a list selection.
    EXPECT_EQ(dialog.baud, L"14400");
    EXPECT_EQ(dialog.server, L"127.0.0.1");
    EXPECT_EQ(dialog.port, 3);
    EXPECT_EQ(dialog.autoRadio, 1);
    // One entry, from the choice made in the hook. Loading port 2 at the start sets the selection
    // by message, which sends no CBN_SELCHANGE.
    EXPECT_EQ(dialog.selectionChanges, std::vector<UINT>{1004});
}

TEST_F(Controls, ComboListMessages) {
    ControlsDialog dialog;
    std::vector<LRESULT> results;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        HWND list = GetDlgItem(e.window, 1004);
        results.push_back(SendMessageW(list, CB_GETCOUNT, 0, 0));  // 4
        // Index 9 is past the four entries. The call fails and also clears the selection, which is
        // why the next query gives CB_ERR and not the 2 loaded from port.
        results.push_back(SendMessageW(list, CB_SETCURSEL, 9, 0)); // CB_ERR
        results.push_back(SendMessageW(list, CB_GETCURSEL, 0, 0)); // CB_ERR
        // A start index of -1 searches from the top of the list. The match covers the whole string
        // but ignores case, so "com2:" finds "COM2:" at index 2.
        results.push_back(
            SendMessageW(list, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)L"com2:")); // 2
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        results.push_back(SendMessageW(list, CB_GETCOUNT, 0, 0));                             // 0
        // Returns the index of the new entry, 0 in the list just emptied. Adding an entry does not
        // select it, so the query that follows still gives CB_ERR.
        results.push_back(SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)L"COM7: Multiplexor")); // 0
        results.push_back(SendMessageW(list, CB_GETCURSEL, 0, 0)); // still none
        AutomationClick(e.window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(results, (std::vector<LRESULT>{4, CB_ERR, CB_ERR, 2, 0, 0, CB_ERR}));
}

TEST_F(Controls, ReadOnlyRequestPostedDuringInitialisationTakesEffectOnceTheDialogRuns) {
    ControlsDialog dialog;
    // Both start at values the expectations reject, so each has to be written by its own callback.
    LONG styleAtInit = -1, styleWhenShown = 0;
    bool qtReadOnly = false;
    dialog.onInit = [&](HWND hwnd) {
        // Posted, not sent: the request waits in the queue until the modal loop takes it out. The
        // style read on the next line therefore still lacks ES_READONLY, while the hook sees it
        // set.
        PostMessageW(GetDlgItem(hwnd, 1045), EM_SETREADONLY, 1, 0);
        styleAtInit = GetWindowLongW(GetDlgItem(hwnd, 1045), GWL_STYLE) & ES_READONLY;
    };
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        styleWhenShown = GetWindowLongW(GetDlgItem(e.window, 1045), GWL_STYLE) & ES_READONLY;
        // The style bit alone does not show that the Qt widget follows it. The edit is found by
        // its text, "inicial", which data exchange loaded from server.
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QLineEdit *edit : top->findChildren<QLineEdit *>())
                if (edit->text() == QStringLiteral("inicial"))
                    qtReadOnly = edit->isReadOnly();
        AutomationClick(e.window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(styleAtInit, 0);
    EXPECT_EQ(styleWhenShown, (LONG)ES_READONLY);
    EXPECT_TRUE(qtReadOnly);
}

TEST_F(Controls, MultiLineEditCountsPositionsWithCarriageReturns) {
    struct Case {
        // The text is 21 characters long: 15 for "Iniciando modem", its line end at 15 and 16,
        // "OK" at 17 and 18, and the last line end at 19 and 20. Start 20 falls between '\r' and
        // '\n' and so moves back to 19.
        int start, end;         // EM_SETSEL
        DWORD gotStart, gotEnd; // EM_GETSEL
    } cases[] = {
        {17, 19, 17, 19}, // "OK" on the second line: positions count "\r\n" as two
        {20, 21, 19, 21}, // inside a line end: the selection takes the whole "\r\n"
        {0, -1, 0, 21},   // everything
    };
    ControlsDialog dialog;
    std::vector<std::pair<DWORD, DWORD>> got;
    std::vector<LRESULT> packed;
    LRESULT lines = 0;
    std::wstring text(64, L'\0');
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        CEdit edit;
        edit.Attach(GetDlgItem(e.window, 1012));
        edit.SetWindowText(L"Iniciando modem\r\nOK\r\n");
        for (const Case &c : cases) {
            DWORD start = 0, end = 0;
            edit.SetSel(c.start, c.end);
            // EM_GETSEL answers twice, through the two pointers and packed in the result with the
            // start in the low word and the end in the high word. Both forms are kept and
            // compared.
            packed.push_back(SendMessageW(edit.m_hWnd, EM_GETSEL, (WPARAM)&start, (LPARAM)&end));
            got.push_back({start, end});
        }
        SendMessageW(edit.m_hWnd, EM_SCROLLCARET, 0, 0);
        lines = edit.GetLineCount();
        edit.LineScroll((int)lines);
        // Cuts the 64-character buffer to the length copied; otherwise the trailing zeros would
        // make the comparison fail.
        text.resize((size_t)GetWindowTextW(edit.m_hWnd, text.data(), 64));
        AutomationClick(e.window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i], std::make_pair(cases[i].gotStart, cases[i].gotEnd)) << "case " << i;
        EXPECT_EQ(packed[i], MAKELONG(cases[i].gotStart, cases[i].gotEnd)) << "case " << i;
    }
    // The empty line after the last "\r\n" counts as the third.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(text, L"Iniciando modem\r\nOK\r\n");
}

// Keys typed into a control, as Qt delivers them.
void Type(QWidget *widget, const QString &keys) {
    for (QChar c : keys) {
        bool enter = c == QChar('\n');
        // A newline becomes Key_Return with no text. Other characters carry their upper-case code
        // as the key and the character itself as text, so 'a' is sent as key 'A' with text "a".
        QKeyEvent press(QEvent::KeyPress, enter ? int(Qt::Key_Return) : int(c.toUpper().unicode()),
                        Qt::NoModifier, enter ? QString() : QString(c));
        // Delivered synchronously, so the window text can be read as soon as Type returns.
        QApplication::sendEvent(widget, &press);
    }
}

// Finds a control by its Qt object name, such as "control1020" for 1020, at any depth under the
// top-level widgets. Gives null when no widget has that name.
QWidget *ControlWidget(int id) {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (QWidget *w = top->findChild<QWidget *>(QStringLiteral("control%1").arg(id)))
            return w;
    return nullptr;
}

TEST_F(Controls, TypedKeysFollowTheEditStyles) {
    ControlsDialog dialog;
    std::wstring digits, password, multiLine;
    bool passwordHidden = false, openAfterWantReturn = false;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        WCHAR text[64];
        Type(ControlWidget(1020), QStringLiteral("4a7"));
        GetDlgItemTextW(e.window, 1020, text, 64);
        digits = text;
        Type(ControlWidget(1049), QStringLiteral("clave"));
        GetDlgItemTextW(e.window, 1049, text, 64);
        password = text;
        auto *secret = qobject_cast<QLineEdit *>(ControlWidget(1049));
        // A control that is not a QLineEdit leaves this false through the null cast. Masking
        // affects the display alone: the window text read above is still the plain "clave".
        passwordHidden = secret && secret->echoMode() == QLineEdit::Password;
        Type(ControlWidget(1012), QStringLiteral("AT\nATZ"));
        GetDlgItemTextW(e.window, 1012, text, 64);
        multiLine = text;
        openAfterWantReturn = IsWindow(e.window);
        // Without ES_WANTRETURN, Enter in a multi-line edit presses the default button.
        Type(ControlWidget(1013), QStringLiteral("x\n"));
    });
    // No click closes this dialog. IDOK comes from the Enter typed into 1013, while the Enter in
    // 1012 became "\r\n" and left the dialog open.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(digits, L"47");
    EXPECT_EQ(password, L"clave");
    EXPECT_TRUE(passwordHidden);
    EXPECT_EQ(multiLine, L"AT\r\nATZ");
    EXPECT_TRUE(openAfterWantReturn);
}

TEST_F(Controls, HiddenAndDisabledControlsByIdentifier) {
    ControlsDialog dialog;
    BOOL visible = TRUE, clickedDisabled = TRUE, wasDisabled = TRUE;
    HWND missing = reinterpret_cast<HWND>(1);
    DWORD missingError = 0;
    OnModal hook([&](const AutomationEvent &e) {
        if (e.reopened)
            return;
        ShowWindow(GetDlgItem(e.window, 1045), SW_HIDE);
        visible = IsWindowVisible(GetDlgItem(e.window, 1045));
        // Returns the earlier state, not success: FALSE here means that the button had been
        // enabled.
        wasDisabled = EnableWindow(GetDlgItem(e.window, IDOK), FALSE);
        // The click must be refused and the dialog stay open. If it got through, DoModal would
        // return IDOK instead of the IDCANCEL expected below.
        clickedDisabled = AutomationClick(e.window, IDOK);
        missing = GetDlgItem(e.window, 9999);
        // Read straight after the failed lookup, before another call can replace the error.
        missingError = GetLastError();
        AutomationClick(e.window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(visible);
    EXPECT_FALSE(wasDisabled);
    EXPECT_FALSE(clickedDisabled);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(missingError, (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
}

} // namespace
