// Edit controls: single-line on QLineEdit, multi-line on QPlainTextEdit.
//
// A multi-line edit holds "\r\n" line ends in its text and counts positions with them, while
// Qt holds "\n": positions are converted both ways, and a position inside a "\r\n" falls
// before it. EM_SETREADONLY keeps ES_READONLY in the control's style, where GetWindowLongW
// reports it.
#include "control_widgets.h"

#include "host_widgets.h"
#include "ui_internal.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScrollBar>

namespace platform::ui {
namespace {

// Only the record's style is changed here; callers switch the widget itself.
void KeepReadOnlyStyle(HWND hwnd, bool readOnly) {
    if (WindowRecord *record = FindWindowRecord(hwnd))
        record->style = readOnly ? (record->style | ES_READONLY) : (record->style & ~ES_READONLY);
}

// Answers edit messages for a QLineEdit. Positions are passed to Qt as they are, because a single
// line has no line ends to convert.
class LineEditProc : public ControlProc {
public:
    explicit LineEditProc(QLineEdit *edit) : ControlProc(edit), edit_(edit) {}
    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SETTEXT:
            edit_->setText(TextArg(lParam));
            return TRUE;
        case WM_GETTEXT:
            return GetTextInto(edit_->text(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(edit_->text());
        case EM_SETREADONLY:
            edit_->setReadOnly(wParam != 0);
            KeepReadOnlyStyle(hwnd, wParam != 0);
            return TRUE;
        // A negative start removes the selection and a negative end means the end of the text.
        // With 5 characters, 0 and -1 select everything, and 2 and 99 select the last 3. An end
        // before the start gives a negative length, which Qt takes as a selection running
        // backwards.
        case EM_SETSEL: {
            int length = edit_->text().size();
            int start = (int)(intptr_t)wParam, end = (int)lParam;
            if (start < 0) {
                edit_->deselect();
                return 0;
            }
            if (end < 0 || end > length)
                end = length;
            if (start > length)
                start = length;
            edit_->setSelection(start, end - start);
            return 0;
        }
        case EM_GETSEL: {
            // Without a selection selectionStart is -1, so the cursor position serves as both
            // start and end.
            int start =
                edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
            int end = edit_->hasSelectedText() ? start + edit_->selectedText().size() : start;
            if (wParam)
                *reinterpret_cast<DWORD *>(wParam) = (DWORD)start;
            if (lParam)
                *reinterpret_cast<DWORD *>(lParam) = (DWORD)end;
            // The packed result holds 16 bits for each position; longer texts need the values
            // written through the pointers.
            return MAKELONG(start, end);
        }
        case EM_GETLINECOUNT:
            return 1;
        case EM_SCROLLCARET:
        case EM_LINESCROLL:
            return TRUE;
        case EM_LIMITTEXT:
            // Zero asks for the default limit, and 32767 is also QLineEdit's own. Setting a limit
            // below the current length cuts the text.
            edit_->setMaxLength(wParam ? (int)wParam : 32767);
            return 0;
        case EM_GETMODIFY:
            return edit_->isModified();
        case EM_SETMODIFY:
            edit_->setModified(wParam != 0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

private:
    QLineEdit *edit_;
};

// Multi-line edit: text positions counted with "\r\n" as two characters.

class TextEditProc : public ControlProc {
public:
    explicit TextEditProc(QPlainTextEdit *edit) : ControlProc(edit), edit_(edit) {}

    // The pairs have to be replaced before single "\r" characters. In the other order "a\r\nb"
    // would become "a\n\nb", with an extra empty line.
    static QString ToQt(const QString &text) {
        QString t = text;
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(QChar('\r'), QChar('\n'));
        return t;
    }
    // The result uses "\r\n" throughout, so a text set with lone "\r" or "\n" line ends does not
    // come back unchanged.
    QString WindowsText() const {
        QString t = edit_->toPlainText();
        t.replace(QChar('\n'), QStringLiteral("\r\n"));
        return t;
    }
    // For "ab\ncd", position 2 gives 2, position 3 lies inside the line end and also gives 2, and
    // position 4 gives 3, the "c". Positions past the end give the text's length, so callers need
    // not clamp them.
    int ToQtPosition(int position) const {
        QString t = edit_->toPlainText();
        int counted = 0;
        for (int i = 0; i < t.size(); ++i) {
            int width = t[i] == QChar('\n') ? 2 : 1;
            if (counted + width > position)
                return i;
            counted += width;
        }
        return t.size();
    }
    // The inverse for whole characters: in "ab\ncd" Qt position 3 becomes 1 + 1 + 2 = 4. A
    // position past the end yields the full length with "\r\n" counted as two.
    int ToWindowsPosition(int position) const {
        QString t = edit_->toPlainText();
        int result = 0;
        for (int i = 0; i < position && i < t.size(); ++i)
            result += t[i] == QChar('\n') ? 2 : 1;
        return result;
    }

    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SETTEXT:
            edit_->setPlainText(ToQt(TextArg(lParam)));
            return TRUE;
        case WM_GETTEXT:
            return GetTextInto(WindowsText(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(WindowsText());
        case EM_SETREADONLY:
            edit_->setReadOnly(wParam != 0);
            KeepReadOnlyStyle(hwnd, wParam != 0);
            return TRUE;
        case EM_SETSEL: {
            // textCursor returns a copy, so changes to it have no effect until setTextCursor puts
            // it back.
            QTextCursor cursor = edit_->textCursor();
            int start = (int)(intptr_t)wParam, end = (int)lParam;
            if (start < 0) {
                cursor.clearSelection();
            } else {
                int qtEnd = end < 0 ? edit_->toPlainText().size() : ToQtPosition(end);
                // The first call moves anchor and cursor together; the second moves the cursor
                // alone, and the span between them becomes the selection.
                cursor.setPosition(ToQtPosition(start));
                cursor.setPosition(qtEnd, QTextCursor::KeepAnchor);
            }
            edit_->setTextCursor(cursor);
            return 0;
        }
        case EM_GETSEL: {
            QTextCursor cursor = edit_->textCursor();
            int start = ToWindowsPosition(cursor.selectionStart());
            int end = ToWindowsPosition(cursor.selectionEnd());
            if (wParam)
                *reinterpret_cast<DWORD *>(wParam) = (DWORD)start;
            if (lParam)
                *reinterpret_cast<DWORD *>(lParam) = (DWORD)end;
            return MAKELONG(start, end);
        }
        case EM_GETLINECOUNT:
            // Counts the lines separated by line ends; a long line wrapped on screen counts once.
            return edit_->document()->blockCount();
        case EM_SCROLLCARET:
            edit_->ensureCursorVisible();
            return TRUE;
        // QPlainTextEdit's vertical bar moves in lines, so lParam is added directly. The
        // horizontal one moves in pixels, so the count is multiplied by the bar's single step.
        // Both counts may be negative, and the bars clamp the result to their range.
        case EM_LINESCROLL: {
            QScrollBar *bar = edit_->verticalScrollBar();
            bar->setValue(bar->value() + (int)lParam);
            QScrollBar *across = edit_->horizontalScrollBar();
            across->setValue(across->value() + (int)(intptr_t)wParam * across->singleStep());
            return TRUE;
        }
        case EM_GETFIRSTVISIBLELINE:
            // The bar's value is the index of the top line, counted from zero.
            return edit_->verticalScrollBar()->value();
        case EM_GETMODIFY:
            return edit_->document()->isModified();
        case EM_SETMODIFY:
            edit_->document()->setModified(wParam != 0);
            return 0;
        case EM_LIMITTEXT:
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

private:
    QPlainTextEdit *edit_;
};

} // namespace

// Makes the widget as a child of the dialog's widget, registers it and then installs the message
// procedure. The procedure is stored in the record, so registration has to come first. The caller
// gets the handle as the result and the widget through widgetOut.
HWND CreateEditControl(HWND dialog, QWidget *dialogWidget, const DialogItemTemplate &item,
                       DWORD style, int id, QWidget **widgetOut) {
    QString text = FromWide(item.text);
    HWND hwnd = nullptr;
    QWidget *widget = nullptr;
    if (style & ES_MULTILINE) {
        auto *edit = new QPlainTextEdit(dialogWidget);
        // Either style asks for sideways scrolling, which makes sense only if long lines are not
        // wrapped.
        edit->setLineWrapMode((style & ES_AUTOHSCROLL) || (style & WS_HSCROLL)
                                  ? QPlainTextEdit::NoWrap
                                  : QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                : Qt::ScrollBarAlwaysOff);
        edit->setReadOnly(style & ES_READONLY);
        // Tab moves on to the next control, as in the rest of the dialog, and does not insert a
        // tab character.
        edit->setTabChangesFocus(true);
        edit->setPlainText(TextEditProc::ToQt(text));
        widget = edit;
        hwnd = RegisterWindow(edit, WindowKind::Control, dialog, id, style);
        FindWindowRecord(hwnd)->procedure = new TextEditProc(edit);
        if (!(style & ES_WANTRETURN)) {
            // Without ES_WANTRETURN, Enter belongs to the dialog's default button.
            struct EnterFilter : QObject {
                using QObject::QObject;
                // Returning true swallows the key, so no line break is inserted. Both the main
                // Enter key and the one on the keypad are caught, and the key is swallowed even if
                // the window is not a DialogWidget.
                bool eventFilter(QObject *obj, QEvent *e) override {
                    if (e->type() != QEvent::KeyPress)
                        return false;
                    auto *key = static_cast<QKeyEvent *>(e);
                    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
                        return false;
                    if (auto *dlg =
                            dynamic_cast<DialogWidget *>(static_cast<QWidget *>(obj)->window()))
                        dlg->PressDefault();
                    return true;
                }
            };
            // The edit is the filter's parent, so Qt deletes the filter together with it.
            edit->installEventFilter(new EnterFilter(edit));
        }
    } else {
        auto *edit = new QLineEdit(text, dialogWidget);
        if (style & ES_PASSWORD)
            edit->setEchoMode(QLineEdit::Password);
        // The pattern also accepts an empty text, so the user can clear the field.
        if (style & ES_NUMBER)
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setReadOnly(style & ES_READONLY);
        // The low two style bits hold the alignment. Left is 0 and needs no call, since it is the
        // default for this widget.
        if ((style & 3) == ES_CENTER)
            edit->setAlignment(Qt::AlignHCenter);
        else if ((style & 3) == ES_RIGHT)
            edit->setAlignment(Qt::AlignRight);
        widget = edit;
        hwnd = RegisterWindow(edit, WindowKind::Control, dialog, id, style);
        FindWindowRecord(hwnd)->procedure = new LineEditProc(edit);
        // textEdited fires for the user's changes but not for setText, so WM_SETTEXT does not send
        // EN_CHANGE from here. The handle is captured by value because the local variable is gone
        // when the signal arrives.
        QObject::connect(edit, &QLineEdit::textEdited, [hwnd] { NotifyParent(hwnd, EN_CHANGE); });
    }
    *widgetOut = widget;
    return hwnd;
}

} // namespace platform::ui
