// The file-open dialog on QFileDialog, returning device paths.
#include "ui_internal.h"

#include <platform/files.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/dialog.h>
#include <platform/ui/filedialog.h>

#include <QFileDialog>
#include <QFileInfo>

#include <map>
#include <string>
#include <sys/stat.h>

namespace platform::ui {
namespace {

// Runs a modal Qt file dialog for a Win32-style open request and writes the chosen device path
// back into the caller's structure. GetOpenFileNameW registers the dialog as a window and lists it
// in fileRuns while the modal loop runs, so ChooseFileInDialog and CancelFileDialog can end it by
// handle. Paths become host paths on the way into Qt and device paths on the way out. CFileDialog
// owns the strings that the request points to and reads the result from its own buffer.
thread_local DWORD lastDialogError = 0;

// One open dialog. It lives on the stack of GetOpenFileNameW; chosen tells that devicePath was set
// by ChooseFileInDialog and takes precedence over Qt's own selection.
struct FileRun {
    QFileDialog *dialog;
    const OPENFILENAMEW *ofn;
    bool chosen = false;
    std::wstring devicePath;
};
std::map<HWND, FileRun *> fileRuns;

// Gives an empty string when the conversion returns 0, which callers take as "no such path".
QString HostPathOf(const std::wstring &device) {
    char host[4096];
    DWORD n = PlatformHostPathFromDevicePath(device.c_str(), host, sizeof host);
    return n ? QString::fromUtf8(host, (int)n) : QString();
}

std::wstring DevicePathOf(const QString &host) {
    WCHAR device[MAX_PATH * 4];
    QByteArray utf8 = host.toUtf8();
    DWORD n = PlatformDevicePathFromHostPath(utf8.constData(), device, MAX_PATH * 4);
    return n ? std::wstring(device, n) : std::wstring();
}

// A name without extension gets the default one.
std::wstring WithDefaultExtension(std::wstring path, LPCWSTR defExt) {
    if (!defExt || !*defExt)
        return path;
    // A dot counts only after the last slash: in "\docs.v1\note" the dot at 5 lies before the
    // slash at 8, so "txt" gives "\docs.v1\note.txt".
    size_t slash = path.find_last_of(L"\\/");
    size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        path += L"." + std::wstring(defExt);
    return path;
}

bool HostFileExists(const QString &host) {
    struct stat st;
    return !host.isEmpty() && stat(host.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Turns the pairs of a double-null-terminated list into Qt name filters: "Text\0*.txt;*.log\0\0"
// gives "Text (*.txt *.log)". A description with no pattern after it ends the list and is dropped.
QStringList Filters(LPCWSTR filter) {
    QStringList result;
    if (!filter)
        return result;
    const WCHAR *p = filter;
    while (*p) {
        QString description = QString::fromWCharArray(p);
        p += wcslen(p) + 1;
        if (!*p)
            break;
        QString patterns = QString::fromWCharArray(p);
        p += wcslen(p) + 1;
        result << description + QStringLiteral(" (") + patterns.replace(QChar(';'), QChar(' ')) +
                      QStringLiteral(")");
    }
    return result;
}

} // namespace

// Completes a running dialog without its widgets. A false return, for an unknown handle or a
// missing file under OFN_FILEMUSTEXIST, leaves the dialog open and its FileRun unchanged.
bool ChooseFileInDialog(HWND dialog, const QString &devicePath) {
    auto it = fileRuns.find(dialog);
    if (it == fileRuns.end())
        return false;
    FileRun *run = it->second;
    std::wstring path = WithDefaultExtension(devicePath.toStdWString(), run->ofn->lpstrDefExt);
    if ((run->ofn->Flags & OFN_FILEMUSTEXIST) && !HostFileExists(HostPathOf(path)))
        return false;
    run->chosen = true;
    run->devicePath = path;
    // done is protected in QFileDialog but public in QDialog, hence the cast; the call is virtual
    // and still reaches the QFileDialog version.
    static_cast<QDialog *>(run->dialog)->done(QDialog::Accepted);
    return true;
}

bool CancelFileDialog(HWND dialog) {
    auto it = fileRuns.find(dialog);
    if (it == fileRuns.end())
        return false;
    static_cast<QDialog *>(it->second->dialog)->done(QDialog::Rejected);
    return true;
}

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API DWORD CommDlgExtendedError(void) { return lastDialogError; }

PLATFORM_API BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
    // Cleared on entry, so after a FALSE return a zero here covers cancelling as well as the
    // failures reported through SetLastError.
    lastDialogError = 0;
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    WindowRecord *owner = ofn->hwndOwner ? FindWindowRecord(ofn->hwndOwner) : nullptr;
    QFileDialog dialog(owner ? owner->widget->window() : nullptr,
                       ofn->lpstrTitle ? FromWide(ofn->lpstrTitle) : QStringLiteral("Abrir"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((ofn->Flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    QStringList filters = Filters(ofn->lpstrFilter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // nFilterIndex counts from 1, so 2 selects filters[1]; 0 or a number past the list keeps
        // Qt's default.
        if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= (DWORD)filters.size())
            dialog.selectNameFilter(filters[(int)ofn->nFilterIndex - 1]);
    }
    if (ofn->lpstrDefExt)
        dialog.setDefaultSuffix(FromWide(ofn->lpstrDefExt));
    QString folder = HostPathOf(ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"\\My Documents");
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    // Only the name part is preselected; any folder in lpstrFile is ignored in favour of the
    // initial directory.
    if (ofn->lpstrFile[0])
        dialog.selectFile(QFileInfo(HostPathOf(ofn->lpstrFile)).fileName());

    HWND hwnd = RegisterWindow(&dialog, WindowKind::FileDialog, ofn->hwndOwner, 0, WS_POPUP);
    FacedInfo info;
    info.kind = AUTOMATION_FILEDIALOG;
    info.text = dialog.windowTitle();
    SetFacedInfo(hwnd, info);
    // The map holds a pointer to this local, so the entry must be erased before the function
    // returns, whatever the modal result.
    FileRun run{&dialog, ofn, false, {}};
    fileRuns[hwnd] = &run;
    int result = RunModal(&dialog, hwnd);
    fileRuns.erase(hwnd);
    ForgetWindow(hwnd);
    if (result != QDialog::Accepted)
        return FALSE;
    std::wstring path = run.chosen ? run.devicePath : std::wstring();
    // ChooseFileInDialog closes the dialog without touching Qt's selection, so selectedFiles is
    // asked only when the user picked the file.
    if (!run.chosen) {
        QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return FALSE;
        path = DevicePathOf(files.front());
        if (path.empty()) {
            SetLastError(ERROR_BAD_PATHNAME);
            return FALSE;
        }
    }
    // The terminator needs room too: with nMaxFile 260, a path of 259 characters fits and one of
    // 260 is refused, leaving lpstrFile as it was.
    if (path.size() + 1 > ofn->nMaxFile) {
        lastDialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    wmemcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    size_t slash = path.find_last_of(L'\\');
    // Offsets count characters from the start of the path. For "\My Documents\a.txt" the last
    // backslash is at 13 and the dot at 15, so nFileOffset is 14 and nFileExtension 16. A dot in a
    // folder name gives extension 0.
    ofn->nFileOffset = (WORD)(slash == std::wstring::npos ? 0 : slash + 1);
    size_t dot = path.find_last_of(L'.');
    ofn->nFileExtension = (WORD)(dot == std::wstring::npos || dot < ofn->nFileOffset ? 0 : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0)
        CopyToWide(QString::fromStdWString(path.substr(ofn->nFileOffset)), ofn->lpstrFileTitle,
                   (int)ofn->nMaxFileTitle);
    return TRUE;
}

} // extern "C"

// m_ofn points into filter_, defExt_ and buffer_ of this same object, so those members must stay
// in place and unchanged in size while the request is in use.
CFileDialog::CFileDialog(BOOL, LPCWSTR defaultExtension, LPCWSTR fileName, DWORD flags,
                         LPCWSTR filter, CWnd *parent) {
    m_ofn = OPENFILENAMEW{};
    m_ofn.lStructSize = sizeof(OPENFILENAMEW);
    m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
    if (filter) {
        // "a|b|c|d||" becomes "a\0b\0c\0d\0\0".
        filter_ = filter;
        for (WCHAR &c : filter_)
            if (c == L'|')
                c = L'\0';
        // The two added nulls end the list even when the caller's filter lacks the closing bars.
        filter_.push_back(L'\0');
        filter_.push_back(L'\0');
        m_ofn.lpstrFilter = filter_.c_str();
        m_ofn.nFilterIndex = 1;
    }
    if (defaultExtension) {
        defExt_ = defaultExtension;
        m_ofn.lpstrDefExt = defExt_.c_str();
    }
    buffer_[0] = L'\0';
    if (fileName) {
        wcsncpy(buffer_, fileName, MAX_PATH - 1);
        // wcsncpy writes no terminator when the name fills the count, so the last element is set
        // by hand.
        buffer_[MAX_PATH - 1] = L'\0';
    }
    m_ofn.lpstrFile = buffer_;
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.Flags = flags;
}

CFileDialog::~CFileDialog() = default;

// path_ changes only on success; after a cancel it keeps the result of an earlier run, or stays
// empty.
INT_PTR CFileDialog::DoModal() {
    if (!GetOpenFileNameW(&m_ofn))
        return IDCANCEL;
    path_ = m_ofn.lpstrFile;
    return IDOK;
}

std::wstring CFileDialog::GetFileName() const {
    size_t slash = path_.find_last_of(L'\\');
    return slash == std::wstring::npos ? path_ : path_.substr(slash + 1);
}
