// The controls of dialog templates: buttons, check boxes and radio buttons (automatic and
// plain), combo boxes, static texts and icons, group boxes; edits are in edit_controls.cpp.
//
// Each control is a Qt widget with a window handle and a procedure object, a child of the
// widget, that answers its messages. A plain check box or radio button (BS_CHECKBOX,
// BS_RADIOBUTTON) does not change its mark when clicked: only its owner does, after the
// BN_CLICKED notification. Automatic radio buttons are exclusive within their group, from
// a control with WS_GROUP to the next one.
#include "control_widgets.h"

#include "host_widgets.h"
#include "ui_internal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <platform/ui/shell.h>

namespace platform::ui {
namespace {

// A check box or radio button that leaves its mark alone when it is plain.
template <class Base> class MarkButton : public Base {
public:
    MarkButton(QWidget *parent, bool automatic) : Base(parent), automatic_(automatic) {}

protected:
    // Qt calls this during a click, before it emits clicked. Doing nothing keeps the mark of a
    // plain button while BN_CLICKED still reaches the owner, whose BM_SETCHECK does not pass
    // through here.
    void nextCheckState() override {
        if (automatic_)
            Base::nextCheckState();
    }

private:
    bool automatic_;
};

// One procedure for push buttons, check boxes and radio buttons, working through their common Qt
// base. Only a check box needs its own branch, for the third state. The procedure sends no
// notification itself: BN_CLICKED comes from the clicked signal connected when the button is
// created.
class ButtonProc : public ControlProc {
public:
    ButtonProc(QAbstractButton *button, UINT type)
        : ControlProc(button), button_(button), type_(type) {}
    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case BM_GETCHECK:
            // The partial state is tested first because isChecked() is also true for a partly
            // checked box.
            if (auto *box = qobject_cast<QCheckBox *>(button_))
                return box->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
                       : box->isChecked()                        ? BST_CHECKED
                                                                 : BST_UNCHECKED;
            return button_->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            if (auto *box = qobject_cast<QCheckBox *>(button_)) {
                box->setCheckState(wParam == BST_INDETERMINATE ? Qt::PartiallyChecked
                                   : wParam == BST_CHECKED     ? Qt::Checked
                                                               : Qt::Unchecked);
            } else if (button_->isCheckable()) {
                // Reached by radio buttons; a push button is not checkable and ignores the
                // message. The rest of the group is left as it is, since only a click runs
                // SelectInGroup.
                button_->setChecked(wParam == BST_CHECKED);
            }
            return 0;
        case BM_CLICK:
            // Emits clicked before returning, so the owner has handled BN_CLICKED by the time the
            // sender continues. A disabled button does nothing.
            button_->click();
            return 0;
        case WM_SETTEXT:
            button_->setText(TextArg(lParam));
            return TRUE;
        case WM_GETTEXT:
            return GetTextInto(button_->text(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(button_->text());
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }
    UINT type() const { return type_; }

private:
    // Not owned: the button is this object's parent and deletes it, so the pointer holds for as
    // long as the procedure is in use.
    QAbstractButton *button_;
    UINT type_;
};

class GroupProc : public ControlProc {
public:
    explicit GroupProc(QGroupBox *box) : ControlProc(box), box_(box) {}
    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SETTEXT:
            box_->setTitle(TextArg(lParam));
            return TRUE;
        case WM_GETTEXT:
            return GetTextInto(box_->title(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(box_->title());
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

private:
    QGroupBox *box_;
};

class StaticProc : public ControlProc {
public:
    explicit StaticProc(QLabel *label) : ControlProc(label), label_(label) {}
    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        // On an icon label the text replaces the picture, as a QLabel shows one or the other.
        case WM_SETTEXT:
            label_->setText(TextArg(lParam));
            return TRUE;
        case WM_GETTEXT:
            return GetTextInto(label_->text(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(label_->text());
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

private:
    QLabel *label_;
};

// Answers the combo messages with Qt's zero-based item indexes. Selecting or editing by message
// sends no CBN_ notification, because the signals connected at creation follow user actions only.
class ComboProc : public ControlProc {
public:
    ComboProc(QComboBox *combo, bool sorted) : ControlProc(combo), combo_(combo), sorted_(sorted) {}

    // Searches from the item after the given one and wraps, so that item is tried last: with 4
    // items and after = 1 the order is 2, 3, 0, 1. A negative start means from the top. An empty
    // list skips the loop, and with it the division by zero, and gives CB_ERR.
    int Find(const QString &text, int after, bool exact) const {
        int count = combo_->count();
        for (int n = 0; n < count; ++n) {
            int i = (after + 1 + n) % count;
            if (after < 0)
                i = n;
            QString item = combo_->itemText(i);
            // Case is ignored both ways. Without exact, a prefix is enough: "com1" matches "COM10"
            // if that comes first, and an empty text matches the first item tried.
            bool hit = exact ? item.compare(text, Qt::CaseInsensitive) == 0
                             : item.startsWith(text, Qt::CaseInsensitive);
            if (hit)
                return i;
        }
        return CB_ERR;
    }

    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case CB_ADDSTRING: {
            QString text = TextArg(lParam);
            int index = combo_->count();
            // Goes past every leading item that is less or equal, so an equal text lands after
            // those already there: "alpha" added to "Alpha", "Beta" gets index 1. This relies on
            // the list being in order already; CB_INSERTSTRING places items without regard to
            // sorting.
            if (sorted_) {
                index = 0;
                while (index < combo_->count() &&
                       combo_->itemText(index).compare(text, Qt::CaseInsensitive) <= 0)
                    ++index;
            }
            Insert(index, text);
            return index;
        }
        case CB_INSERTSTRING: {
            // The index travels in an unsigned WPARAM; the cast brings -1 back as -1, which here
            // means append.
            int index = (int)(intptr_t)wParam;
            if (index < 0 || index > combo_->count())
                index = combo_->count();
            Insert(index, TextArg(lParam));
            return index;
        }
        case CB_DELETESTRING: {
            int index = (int)(intptr_t)wParam;
            if (index < 0 || index >= combo_->count())
                return CB_ERR;
            combo_->removeItem(index);
            return combo_->count();
        }
        case CB_GETCOUNT:
            return combo_->count();
        case CB_GETCURSEL:
            return combo_->currentIndex() < 0 ? CB_ERR : combo_->currentIndex();
        case CB_SETCURSEL: {
            int index = (int)(intptr_t)wParam;
            // -1 is the usual way to clear the selection, and it returns CB_ERR just as an index
            // past the end does.
            if (index < 0 || index >= combo_->count()) {
                combo_->setCurrentIndex(-1);
                // An editable box can hold typed text while no item is selected, so its text is
                // cleared separately.
                if (combo_->isEditable())
                    combo_->setEditText(QString());
                return CB_ERR;
            }
            combo_->setCurrentIndex(index);
            return index;
        }
        case CB_RESETCONTENT:
            combo_->clear();
            if (combo_->isEditable())
                combo_->setEditText(QString());
            return 0;
        case CB_GETLBTEXT: {
            int index = (int)(intptr_t)wParam;
            if (index < 0 || index >= combo_->count() || !lParam)
                return CB_ERR;
            QString text = combo_->itemText(index);
            std::wstring wide = text.toStdWString();
            // The message carries no buffer size, so the caller must have room for CB_GETLBTEXTLEN
            // plus one: "COM1" returns 4 and writes 5 characters, the terminator included.
            wmemcpy(reinterpret_cast<LPWSTR>(lParam), wide.c_str(), wide.size() + 1);
            return (LRESULT)wide.size();
        }
        case CB_GETLBTEXTLEN: {
            int index = (int)(intptr_t)wParam;
            if (index < 0 || index >= combo_->count())
                return CB_ERR;
            return TextLength(combo_->itemText(index));
        }
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            return Find(TextArg(lParam), (int)(intptr_t)wParam, message == CB_FINDSTRINGEXACT);
        case CB_SELECTSTRING: {
            // Matches by prefix, and a failed search leaves the selection alone, unlike
            // CB_SETCURSEL with a bad index.
            int index = Find(TextArg(lParam), (int)(intptr_t)wParam, false);
            if (index != CB_ERR)
                combo_->setCurrentIndex(index);
            return index;
        }
        case CB_LIMITTEXT:
            // Only an editable box has a line edit; for the others the limit has no effect. Zero
            // stands for the default limit of 32767.
            if (combo_->lineEdit())
                combo_->lineEdit()->setMaxLength(wParam ? (int)wParam : 32767);
            return TRUE;
        case WM_SETTEXT: {
            QString text = TextArg(lParam);
            if (combo_->isEditable()) {
                combo_->setEditText(text);
                return TRUE;
            }
            // A box without an edit field can only show one of its items, so the text must equal
            // one, apart from case; otherwise the selection stays and the result is CB_ERR.
            int index = Find(text, -1, true);
            if (index == CB_ERR)
                return CB_ERR;
            combo_->setCurrentIndex(index);
            return TRUE;
        }
        case WM_GETTEXT:
            return GetTextInto(combo_->currentText(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(combo_->currentText());
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

private:
    void Insert(int index, const QString &text) {
        // Adding an item must not change the selection nor an editable box's text.
        QString editText = combo_->isEditable() ? combo_->currentText() : QString();
        int selected = combo_->currentIndex();
        // Qt may select the new item or change the edit text during the insertion. Both are put
        // back below, and the blocker keeps listeners from seeing the states in between.
        QSignalBlocker block(combo_);
        combo_->insertItem(index, text);
        // Needed because Qt selects the first item put into an empty box. An existing selection
        // needs no repair: Qt moves the index with its item, so with item 2 selected an insertion
        // at 0 makes it 3.
        if (selected < 0)
            combo_->setCurrentIndex(-1);
        if (combo_->isEditable())
            combo_->setEditText(editText);
    }

    QComboBox *combo_;
    bool sorted_;
};

// Dialog units have different horizontal and vertical scales, so x and cx use one conversion, y
// and cy the other.
QRect ItemRect(const DialogItemTemplate &item) {
    return QRect(DialogUnitsX(item.x), DialogUnitsY(item.y), DialogUnitsX(item.cx),
                 DialogUnitsY(item.cy));
}

void Finish(QWidget *widget, HWND hwnd, const DialogItemTemplate &item) {
    if (item.style & WS_DISABLED)
        widget->setEnabled(false);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    widget->show();
}

// Marks one radio button of the group (WS_GROUP to WS_GROUP) that holds hwnd and unmarks
// the other automatic ones.
void SelectInGroup(HWND dialog, HWND hwnd) {
    WindowRecord *parent = FindWindowRecord(dialog);
    if (!parent)
        return;
    // Direct children only, so the inner widgets of a control, such as a combo's line edit, do not
    // count. Those without a window handle are dropped below, and the list's order sets the group
    // bounds.
    QList<QWidget *> children = parent->widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    std::vector<HWND> order;
    for (QWidget *w : children)
        if (HWND h = HandleOfWidget(w))
            order.push_back(h);
    int self = -1;
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == hwnd)
            self = (int)i;
    if (self < 0)
        return;
    int first = self;
    // Walks back to the control that opens the group, or to the first control if none has
    // WS_GROUP.
    while (first > 0 && !(FindWindowRecord(order[first])->style & WS_GROUP))
        --first;
    for (size_t i = (size_t)first; i < order.size(); ++i) {
        WindowRecord *r = FindWindowRecord(order[i]);
        // The opening control has WS_GROUP itself and must not end the walk. With A (WS_GROUP), B,
        // C, D (WS_GROUP) and C clicked, first is 0, A and B are visited, C is skipped as the
        // clicked one, and D ends it.
        if (i > (size_t)first && (r->style & WS_GROUP))
            break;
        auto *radio = qobject_cast<QRadioButton *>(r->widget.data());
        // Plain radio buttons are passed over, as only their owner changes them. setChecked does
        // not emit clicked, so this causes no BN_CLICKED and does not come back here.
        if (radio && order[i] != hwnd && (r->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            radio->setChecked(false);
    }
}

} // namespace

HWND CreatePushButton(HWND dialog, QWidget *dialogWidget, int id, const QString &text,
                      bool isDefault) {
    auto *button = new QPushButton(text, dialogWidget);
    // Otherwise a Qt dialog makes whichever button has the focus its default, and Enter would no
    // longer belong to the one marked by isDefault.
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    HWND hwnd =
        RegisterWindow(button, WindowKind::Control, dialog, id,
                       WS_CHILD | WS_VISIBLE | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
    // The record must exist before the procedure can be attached. The button owns the procedure as
    // its QObject parent, so nothing here deletes it.
    FindWindowRecord(hwnd)->procedure = new ButtonProc(button, BS_PUSHBUTTON);
    QObject::connect(button, &QPushButton::clicked, [hwnd] { NotifyParent(hwnd, BN_CLICKED); });
    return hwnd;
}

// Each branch builds the Qt widget, registers it to get a handle, attaches its procedure and
// connects the user's actions to NotifyParent. The steps common to all classes follow at the end,
// so a new branch must set both hwnd and widget.
HWND CreateDialogControl(HWND dialog, QWidget *dialogWidget, const DialogItemTemplate &item) {
    QString cls = FromWide(item.className).toUpper();
    QString text = FromWide(item.text);
    DWORD style = item.style | WS_CHILD | WS_VISIBLE;
    // Items with IDC_STATIC share this one id, so looking it up cannot tell them apart.
    int id = item.id == IDC_STATIC ? 0xFFFF : item.id;
    QRect rect = ItemRect(item);
    HWND hwnd = nullptr;
    QWidget *widget = nullptr;

    if (cls == QLatin1String("BUTTON")) {
        // The button type is a number in the low style bits, not a set of flags, so it is compared
        // as a whole.
        UINT type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            auto *box = new QGroupBox(text, dialogWidget);
            widget = box;
            hwnd = RegisterWindow(box, WindowKind::Control, dialog, id, style);
            FindWindowRecord(hwnd)->procedure = new GroupProc(box);
            // Puts the frame behind its siblings, so that it does not cover the controls it
            // surrounds.
            box->lower();
        } else {
            QAbstractButton *button = nullptr;
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                type == BS_AUTO3STATE) {
                auto *box = new MarkButton<QCheckBox>(dialogWidget, type == BS_AUTOCHECKBOX ||
                                                                        type == BS_AUTO3STATE);
                box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
                button = box;
            } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                auto *radio =
                    new MarkButton<QRadioButton>(dialogWidget, type == BS_AUTORADIOBUTTON);
                // Qt's own exclusion would take all sibling radio buttons as one group, ignoring
                // WS_GROUP and including the plain ones. SelectInGroup does this work instead.
                radio->setAutoExclusive(false);
                button = radio;
            } else {
                auto *push = new QPushButton(dialogWidget);
                push->setAutoDefault(false);
                push->setDefault(type == BS_DEFPUSHBUTTON);
                button = push;
            }
            button->setText(text);
            widget = button;
            hwnd = RegisterWindow(button, WindowKind::Control, dialog, id, style);
            FindWindowRecord(hwnd)->procedure = new ButtonProc(button, type);
            QObject::connect(button, &QAbstractButton::clicked, [hwnd, dialog, type] {
                // The other marks are cleared before the owner is told, so a handler that reads
                // the group on BN_CLICKED does not find the old choice still marked.
                if (type == BS_AUTORADIOBUTTON)
                    SelectInGroup(dialog, hwnd);
                NotifyParent(hwnd, BN_CLICKED);
            });
        }
    } else if (cls == QLatin1String("EDIT")) {
        // The edit's widget comes back through the last argument, for the common steps below.
        hwnd = CreateEditControl(dialog, dialogWidget, item, style, id, &widget);
    } else if (cls == QLatin1String("COMBOBOX")) {
        auto *combo = new QComboBox(dialogWidget);
        // The low two bits hold the combo type: 1 (CBS_SIMPLE) and 2 (CBS_DROPDOWN) have an edit
        // field, while 3 (CBS_DROPDOWNLIST) does not.
        bool editable = (style & 3) == CBS_DROPDOWN || (style & 3) == CBS_SIMPLE;
        combo->setEditable(editable);
        // Without this, Enter in an editable box would add the typed text to the list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCurrentIndex(-1);
        widget = combo;
        hwnd = RegisterWindow(combo, WindowKind::Control, dialog, id, style);
        FindWindowRecord(hwnd)->procedure = new ComboProc(combo, style & CBS_SORT);
        // activated fires for a user's choice only, even when the same item is picked again; a
        // selection set by message stays silent.
        QObject::connect(combo, qOverload<int>(&QComboBox::activated),
                         [hwnd] { NotifyParent(hwnd, CBN_SELCHANGE); });
        // lineEdit() is null for a box that is not editable. textEdited follows typing, not
        // setEditText, so WM_SETTEXT does not report a change.
        if (editable)
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited,
                             [hwnd] { NotifyParent(hwnd, CBN_EDITCHANGE); });
        // The template's height includes the drop-down list; the field keeps its own height.
        rect.setHeight(std::min(rect.height(), combo->sizeHint().height()));
    } else if (cls == QLatin1String("STATIC")) {
        auto *label = new QLabel(dialogWidget);
        UINT type = style & SS_TYPEMASK;
        if (type == SS_ICON) {
            bool ok = false;
            // An icon item's text is its resource number, with or without '#': "#101" and "101"
            // both give 101. Text that is not a number leaves the label empty.
            UINT icon = text.startsWith('#') ? text.mid(1).toUInt(&ok) : text.toUInt(&ok);
            if (ok)
                label->setPixmap(IconPixmap(icon, 32, 32));
        } else {
            label->setText(text);
            label->setWordWrap(true);
            Qt::Alignment align = type == SS_CENTER  ? Qt::AlignHCenter
                                  : type == SS_RIGHT ? Qt::AlignRight
                                                     : Qt::AlignLeft;
            label->setAlignment(align | Qt::AlignTop);
        }
        widget = label;
        hwnd = RegisterWindow(label, WindowKind::Control, dialog, id, style);
        FindWindowRecord(hwnd)->procedure = new StaticProc(label);
    } else {
        // No widget has been created at this point, so an unknown class leaves nothing behind in
        // the dialog.
        return nullptr;
    }
    FindWindowRecord(hwnd)->exStyle = item.exStyle;
    // The name makes the widget findable by id through Qt: id 1 becomes "control1", and IDC_STATIC
    // becomes "control65535".
    widget->setObjectName(QStringLiteral("control%1").arg(id));
    widget->setGeometry(rect);
    Finish(widget, hwnd, item);
    return hwnd;
}

bool ClickControl(HWND control) {
    WindowRecord *record = FindWindowRecord(control);
    if (!record)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(record->widget.data());
    // isHidden() is true only for a button hidden in its own right, so one in a dialog not yet on
    // screen can still be pressed.
    if (!button || !button->isEnabled() || button->isHidden())
        return false;
    // Runs the same path as a mouse click, owner's handler included. That handler may close the
    // dialog, so neither record nor button is used afterwards.
    button->click();
    return true;
}

} // namespace platform::ui
