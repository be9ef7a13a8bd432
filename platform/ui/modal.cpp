// The stack of modal windows the user faces, and the hand-over to the automation hook.
//
// A modal window is announced by a message posted to itself just before its loop starts,
// so the hook acts from inside that loop, after anything the dialog's initialisation
// posted (an EM_SETREADONLY posted by OnInitDialog has been handled by then). When it
// closes, the window below it (if any) is announced again.
#include "ui_internal.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>

#include <algorithm>
#include <map>
#include <vector>

namespace platform::ui {
namespace {

std::vector<HWND> modalStack;
std::map<HWND, FacedInfo> facedInfo;

} // namespace

void PushModal(HWND hwnd) {
    modalStack.push_back(hwnd);
    PostMessageW(hwnd, kFacedMessage, 0, 0);
}

void PopModal(HWND hwnd) {
    bool wasTop = !modalStack.empty() && modalStack.back() == hwnd;
    modalStack.erase(std::remove(modalStack.begin(), modalStack.end(), hwnd), modalStack.end());
    facedInfo.erase(hwnd);
    if (wasTop && !modalStack.empty())
        PostMessageW(modalStack.back(), kFacedMessage, 1, 0);
}

HWND TopModal() {
    while (!modalStack.empty() && !FindWindowRecord(modalStack.back()))
        modalStack.pop_back();
    return modalStack.empty() ? nullptr : modalStack.back();
}

int RunModal(QDialog *dialog, HWND hwnd) {
    if (QuitInFlight())
        return QDialog::Rejected;
    PushModal(hwnd);
    int result = dialog->exec();
    PopModal(hwnd);
    return result;
}

void EndModalLoops() {
    // Qt's own popups first (a context menu of an edit or of the file dialog, an open combo
    // box list), which may run loops of their own above the layer's windows.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    std::vector<HWND> open(modalStack.rbegin(), modalStack.rend());
    for (HWND hwnd : open) {
        WindowRecord *record = FindWindowRecord(hwnd);
        if (!record || !record->widget)
            continue;
        if (auto *menu = qobject_cast<QMenu *>(record->widget.data()))
            menu->close();
        else if (auto *dialog = qobject_cast<QDialog *>(record->widget.data()))
            dialog->done(QDialog::Rejected);
    }
}

void SetFacedInfo(HWND hwnd, const FacedInfo &info) { facedInfo[hwnd] = info; }

const FacedInfo *GetFacedInfo(HWND hwnd) {
    auto it = facedInfo.find(hwnd);
    return it == facedInfo.end() ? nullptr : &it->second;
}

} // namespace platform::ui
