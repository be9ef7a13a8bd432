// GDI on QPainter: device contexts, pens, brushes, fonts and bitmaps as pixel images.
//
// A context draws on a QImage: the bitmap selected into a memory context, or the pixel
// image of a window (kept in its window record and shown by the window's paint). Objects
// live in a handle table as shared records, and a context keeps a reference to each object
// it has selected, so DeleteObject of a selected object cannot leave it drawing with freed
// memory. Drawing follows the documented pixel rules where they are visible: rectangles and
// ellipse boxes exclude their right and bottom edges, a 1-pixel line leaves out its last
// point, and an opaque DrawText fills the background of each text line only.
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>
#include <platform/ui/gdi.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <memory>

namespace platform::ui {
namespace {

// Maps GDI handles to Qt drawing state through two tables, one for objects and one for contexts. A
// drawing call looks up its context, asks Target for the image, and draws with a QPainter that
// lives no longer than the call. A new context starts with stock objects, and SelectObject swaps
// them one slot at a time. Window contexts draw straight into the window record's pixels, and
// ReleaseDC then asks the widget to repaint.
enum class ObjectKind { Pen, Brush, Font, Bitmap };

// One record serves all kinds, and kind tells which fields count: color for pens and brushes,
// width for pens, font for fonts, image for bitmaps. kind has no default, so whoever makes a
// record must set it. DeleteObject leaves stock records in the table.
struct GdiObject {
    ObjectKind kind;
    bool stock = false;
    bool null = false; // NULL_PEN, NULL_BRUSH
    QColor color;
    int width = 1;
    QFont font;
    QImage image;
};
using ObjectPtr = std::shared_ptr<GdiObject>;

std::map<HGDIOBJ, ObjectPtr> objects;
// Handles are counter values, not addresses; the first is 0x60004. They start far above 31, so
// none can be taken for the small system colour numbers that SystemColorBrush accepts, and a
// deleted handle is not handed out again.
uintptr_t nextObject = 0x60000;

// Each slot holds a handle and a reference, which must change together: the handle is what
// SelectObject returns, the reference is what drawing uses. Window contexts leave the bitmap slot
// empty. position is the current point for LineTo and starts at 0, 0.
struct DeviceContext {
    bool memory = false;
    HWND window = nullptr;
    ObjectPtr pen, brush, font, bitmap;
    HGDIOBJ penHandle = nullptr, brushHandle = nullptr, fontHandle = nullptr, bitmapHandle = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backColor = RGB(255, 255, 255);
    int backMode = OPAQUE;
    QPoint position;
};
// Contexts are held by pointer, so a DeviceContext from FindDC stays valid while others are added
// and ends when its own entry is erased.
std::map<HDC, std::unique_ptr<DeviceContext>> contexts;
uintptr_t nextContext = 0x50000;

// The channels are taken apart because the two formats order them differently: RGB(255, 0, 0) is
// 0x0000FF as a COLORREF but 0xFFFF0000 as a QRgb.
QColor ColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

HGDIOBJ Insert(ObjectPtr object) {
    nextObject += 4;
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(nextObject);
    objects[handle] = std::move(object);
    return handle;
}

// Gives nullptr for an unknown handle without setting an error, unlike FindDC. FillWithBrush
// relies on this to try a handle before reading it as a colour number.
ObjectPtr Find(HGDIOBJ handle) {
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : it->second;
}

DeviceContext *FindDC(HDC dc) {
    auto it = contexts.find(dc);
    if (it == contexts.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

// Without an application object there is no application font to ask for, so a plain QFont is used.
// The fixed pixel size keeps text the same height at any screen resolution.
QFont DefaultFont() {
    QFont font = QGuiApplication::instance() ? QGuiApplication::font() : QFont();
    font.setPixelSize(13);
    return font;
}

// Makes each stock object on first request and returns the same handle from then on. An unknown
// index returns before anything is stored, so it takes no table entry.
HGDIOBJ Stock(int index) {
    static std::map<int, HGDIOBJ> stock;
    auto it = stock.find(index);
    if (it != stock.end())
        return it->second;
    auto object = std::make_shared<GdiObject>();
    object->stock = true;
    switch (index) {
    case WHITE_BRUSH: object->kind = ObjectKind::Brush; object->color = Qt::white; break;
    case LTGRAY_BRUSH: object->kind = ObjectKind::Brush; object->color = QColor(192, 192, 192); break;
    case GRAY_BRUSH: object->kind = ObjectKind::Brush; object->color = QColor(128, 128, 128); break;
    case DKGRAY_BRUSH: object->kind = ObjectKind::Brush; object->color = QColor(64, 64, 64); break;
    case BLACK_BRUSH: object->kind = ObjectKind::Brush; object->color = Qt::black; break;
    case NULL_BRUSH: object->kind = ObjectKind::Brush; object->null = true; break;
    case WHITE_PEN: object->kind = ObjectKind::Pen; object->color = Qt::white; break;
    case BLACK_PEN: object->kind = ObjectKind::Pen; object->color = Qt::black; break;
    case NULL_PEN: object->kind = ObjectKind::Pen; object->null = true; break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: object->kind = ObjectKind::Font; object->font = DefaultFont(); break;
    default: return nullptr;
    }
    HGDIOBJ handle = Insert(object);
    stock[index] = handle;
    return handle;
}

// The default 1 x 1 bitmap of a memory context.
HGDIOBJ DefaultBitmap() {
    // Memory contexts with no bitmap of their own share this single pixel. It is marked stock so
    // that DeleteObject cannot remove it.
    static HGDIOBJ handle = nullptr;
    if (!handle) {
        auto object = std::make_shared<GdiObject>();
        object->kind = ObjectKind::Bitmap;
        object->stock = true;
        object->image = QImage(1, 1, QImage::Format_RGB32);
        object->image.fill(Qt::black);
        handle = Insert(object);
    }
    return handle;
}

HDC NewContext(bool memory, HWND window) {
    auto dc = std::make_unique<DeviceContext>();
    dc->memory = memory;
    dc->window = window;
    // The handles come first because Stock may have to create the objects that Find then looks up.
    dc->penHandle = Stock(BLACK_PEN);
    dc->brushHandle = Stock(WHITE_BRUSH);
    dc->fontHandle = Stock(SYSTEM_FONT);
    dc->pen = Find(dc->penHandle);
    dc->brush = Find(dc->brushHandle);
    dc->font = Find(dc->fontHandle);
    if (memory) {
        dc->bitmapHandle = DefaultBitmap();
        dc->bitmap = Find(dc->bitmapHandle);
    }
    nextContext += 4;
    HDC handle = reinterpret_cast<HDC>(nextContext);
    contexts[handle] = std::move(dc);
    return handle;
}

// The image a context draws on, or nullptr (dead window).
QImage *Target(DeviceContext *dc) {
    if (dc->memory)
        return dc->bitmap ? &dc->bitmap->image : nullptr;
    // The window is looked up on each call, so a context that outlives its window gets nullptr and
    // draws nothing. The returned pointer leads into the record or bitmap and should not be kept
    // beyond the current call.
    WindowRecord *record = FindWindowRecord(dc->window);
    return record ? &record->pixels : nullptr;
}

// Shapes get hard edges, so pixels match GDI, while text stays smooth. Painting ends when this
// object is destroyed, or earlier through painter.end().
struct Painter {
    explicit Painter(QImage *image) : painter(image) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
    }
    QPainter painter;
};

QPen PenOf(const DeviceContext *dc) {
    if (!dc->pen || dc->pen->null)
        return QPen(Qt::NoPen);
    // In Qt a pen of width 0 is cosmetic: one pixel wide under any transform.
    if (dc->pen->width <= 1)
        return QPen(dc->pen->color, 0);
    return QPen(dc->pen->color, dc->pen->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QBrush BrushOf(const DeviceContext *dc) {
    if (!dc->brush || dc->brush->null)
        return QBrush(Qt::NoBrush);
    return QBrush(dc->brush->color);
}

// Win32 lets a system colour index plus one stand in for a brush handle. Values 1 to 31, with or
// without SYS_COLOR_INDEX_FLAG, give index 0 to 30: 6 becomes 5. Zero is no brush, and index is
// written only on success.
bool SystemColorBrush(uintptr_t value, int *index) {
    uintptr_t low = value & ~(uintptr_t)SYS_COLOR_INDEX_FLAG;
    if (low >= 1 && low <= 31 && (value == low || (value & SYS_COLOR_INDEX_FLAG))) {
        *index = (int)low - 1;
        return true;
    }
    return false;
}

QString Text(LPCWSTR text, int count) {
    if (!text)
        return QString();
    return FromWide(text, count < 0 ? -1 : count);
}

QFont FontOf(const LOGFONTW &lf) {
    QFont font = DefaultFont();
    size_t n = 0;
    // The face name may fill the whole array with no terminator, so the scan is bounded by
    // LF_FACESIZE.
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    QString face = QString::fromWCharArray(lf.lfFaceName, (int)n);
    // The low two bits hold the pitch and the higher ones the font family. A fixed pitch request
    // without a face name still needs a monospaced family.
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        font.setFamily(face.isEmpty() ? QStringLiteral("DejaVu Sans Mono") : face);
    } else if (!face.isEmpty()) {
        font.setFamily(face);
    }
    // Zero or less means "don't care" and becomes 400; other weights are held within 100 to 900,
    // so 50 gives 100 and 950 gives 900.
    int weight = lf.lfWeight <= 0 ? 400 : (lf.lfWeight > 900 ? 900 : (lf.lfWeight < 100 ? 100 : lf.lfWeight));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    // A negative height is the em size itself: -13 gives 13 pixels. A height of 0 keeps the
    // default size.
    if (lf.lfHeight < 0) {
        font.setPixelSize(-lf.lfHeight);
    } else if (lf.lfHeight > 0) {
        // A positive height is the cell (ascent + descent): scale the em size to fit it.
        font.setPixelSize(lf.lfHeight);
        int cell = QFontMetrics(font).height();
        if (cell > lf.lfHeight) {
            // For a height of 20 whose font measures 24, the size becomes 20 * 20 / 24 = 16. Fonts
            // are only shrunk, never enlarged, and the size is kept at 1 or more because Qt
            // rejects 0.
            int size = lf.lfHeight * lf.lfHeight / cell;
            font.setPixelSize(size > 0 ? size : 1);
        }
    }
    return font;
}

} // namespace

// Accepts either a brush handle or a system colour number. Null brushes, handles of other kinds
// and unknown values leave the image untouched, with no error set.
void FillWithBrush(QImage &image, const QRect &rect, uintptr_t brush) {
    QColor color;
    int index = 0;
    if (ObjectPtr object = Find(reinterpret_cast<HGDIOBJ>(brush))) {
        if (object->kind != ObjectKind::Brush || object->null)
            return;
        color = object->color;
    } else if (SystemColorBrush(brush, &index)) {
        color = ColorOf(GetSysColor(index));
    } else {
        return;
    }
    QPainter painter(&image);
    painter.fillRect(rect, color);
}

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API HGDIOBJ GetStockObject(int object) {
    HGDIOBJ handle = Stock(object);
    if (!handle)
        SetLastError(ERROR_INVALID_PARAMETER);
    return handle;
}

PLATFORM_API HPEN CreatePen(int style, int width, COLORREF color) {
    auto object = std::make_shared<GdiObject>();
    object->kind = ObjectKind::Pen;
    // PS_NULL is the only style told apart; PenOf draws the others as solid lines.
    object->null = style == PS_NULL;
    object->color = ColorOf(color);
    object->width = width < 1 ? 1 : width;
    return Insert(object);
}

PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color) {
    auto object = std::make_shared<GdiObject>();
    object->kind = ObjectKind::Brush;
    object->color = ColorOf(color);
    return Insert(object);
}

PLATFORM_API HFONT CreateFontIndirectW(const LOGFONTW *font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Fonts and their metrics need a running QGuiApplication, and FontOf may measure the font to
    // fit a positive height.
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
    auto object = std::make_shared<GdiObject>();
    object->kind = ObjectKind::Font;
    object->font = FontOf(*font);
    return Insert(object);
}

PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    // The limit also bounds memory: at 4 bytes a pixel, 16384 x 16384 takes 1 GiB. The format is
    // RGB32 whatever the context.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<GdiObject>();
    object->kind = ObjectKind::Bitmap;
    object->image = QImage(width, height, QImage::Format_RGB32);
    if (object->image.isNull()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // QImage leaves new pixels uninitialised, so they are cleared to black.
    object->image.fill(Qt::black);
    return Insert(object);
}

// The object's kind decides which slot changes, and the former handle is returned so the caller
// can restore it. If that object was deleted while selected, this drops its last reference from
// this context, and the returned handle can no longer be selected.
PLATFORM_API HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
    DeviceContext *dc = FindDC(handle);
    ObjectPtr target = Find(object);
    if (!dc || !target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (target->kind) {
    case ObjectKind::Pen:
        previous = dc->penHandle;
        dc->penHandle = object;
        dc->pen = target;
        break;
    case ObjectKind::Brush:
        previous = dc->brushHandle;
        dc->brushHandle = object;
        dc->brush = target;
        break;
    case ObjectKind::Font:
        previous = dc->fontHandle;
        dc->fontHandle = object;
        dc->font = target;
        break;
    case ObjectKind::Bitmap:
        // Window contexts draw on the window's own pixels, so they have no bitmap to exchange.
        if (!dc->memory) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        previous = dc->bitmapHandle;
        dc->bitmapHandle = object;
        dc->bitmap = target;
        break;
    }
    return previous;
}

PLATFORM_API BOOL DeleteObject(HGDIOBJ object) {
    auto it = objects.find(object);
    if (it == objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stock objects are shared by all contexts, so deleting one reports success and keeps it.
    if (!it->second->stock)
        objects.erase(it); // contexts that still select it keep their reference
    return TRUE;
}

PLATFORM_API COLORREF GetSysColor(int index) {
    // Only the low byte selects the colour. Indexes not listed get the same light grey as button
    // faces.
    switch (index & 0xFF) {
    case COLOR_WINDOW:
    case COLOR_MENU:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_WINDOWFRAME:
        return RGB(0, 0, 0);
    case COLOR_BTNFACE:
    case COLOR_SCROLLBAR:
        return RGB(192, 192, 192);
    case COLOR_BACKGROUND:
        return RGB(0, 128, 128);
    case COLOR_ACTIVECAPTION:
        return RGB(0, 0, 128);
    default:
        return RGB(192, 192, 192);
    }
}

// The given context is only checked, not copied: the new one starts with default objects and the 1
// x 1 bitmap, so a real bitmap must be selected before drawing on it. A null dc is accepted.
PLATFORM_API HDC CreateCompatibleDC(HDC dc) {
    if (dc && !FindDC(dc))
        return nullptr;
    EnsureApplication();
    return NewContext(true, nullptr);
}

// Erasing the context also drops its references, which frees objects that were deleted while still
// selected here.
PLATFORM_API BOOL DeleteDC(HDC dc) {
    if (!contexts.erase(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API HDC GetDC(HWND hwnd) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return nullptr;
    PrepareWindowPixels(record);
    // Cleared only after PrepareWindowPixels, so that call still sees the flag as it was.
    record->eraseNext = false;
    return NewContext(false, hwnd);
}

PLATFORM_API int ReleaseDC(HWND hwnd, HDC dc) {
    DeviceContext *context = FindDC(dc);
    // Memory contexts belong to DeleteDC and are refused here.
    if (!context || context->memory)
        return 0;
    // The window comes from the context, not from hwnd, and is read before the erase destroys the
    // context. update only schedules a repaint, which then shows what was drawn.
    if (WindowRecord *record = FindWindowRecord(context->window))
        record->widget->update();
    contexts.erase(dc);
    return 1;
}

PLATFORM_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record || !paint)
        return nullptr;
    PrepareWindowPixels(record);
    record->eraseNext = false;
    *paint = PAINTSTRUCT{};
    paint->hdc = NewContext(false, hwnd);
    // The paint rectangle is always the whole window image, not just a changed part, so handlers
    // should be ready to redraw everything.
    paint->rcPaint = RECT{0, 0, record->pixels.width(), record->pixels.height()};
    return paint->hdc;
}

PLATFORM_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
    if (!paint)
        return FALSE;
    // Just drops the context. Unlike ReleaseDC, it requests no repaint.
    contexts.erase(paint->hdc);
    return TRUE;
}

// Returns the former colour so the caller can put it back; CLR_INVALID means the context is
// unknown. SetBkColor works the same way.
PLATFORM_API COLORREF SetTextColor(HDC handle, COLORREF color) {
    DeviceContext *dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    COLORREF previous = dc->textColor;
    dc->textColor = color;
    return previous;
}

PLATFORM_API COLORREF GetTextColor(HDC handle) {
    DeviceContext *dc = FindDC(handle);
    return dc ? dc->textColor : CLR_INVALID;
}

PLATFORM_API COLORREF SetBkColor(HDC handle, COLORREF color) {
    DeviceContext *dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    COLORREF previous = dc->backColor;
    dc->backColor = color;
    return previous;
}

PLATFORM_API COLORREF GetBkColor(HDC handle) {
    DeviceContext *dc = FindDC(handle);
    return dc ? dc->backColor : CLR_INVALID;
}

// 0 signals failure, for an unknown context as well as a mode other than OPAQUE or TRANSPARENT,
// and the current mode is then kept.
PLATFORM_API int SetBkMode(HDC handle, int mode) {
    DeviceContext *dc = FindDC(handle);
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int previous = dc->backMode;
    dc->backMode = mode;
    return previous;
}

PLATFORM_API int GetBkMode(HDC handle) {
    DeviceContext *dc = FindDC(handle);
    return dc ? dc->backMode : 0;
}

PLATFORM_API int FillRect(HDC handle, const RECT *rect, HBRUSH brush) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image || !rect)
        return 0;
    // A QRect built from two points includes both, so 1 is taken from right and bottom: left 10
    // and right 20 fill columns 10 to 19. The result is 1 even when the brush paints nothing.
    FillWithBrush(*image, QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                  reinterpret_cast<uintptr_t>(brush));
    return 1;
}

PLATFORM_API BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image)
        return FALSE;
    // Corners may come in either order here, whereas Rectangle draws nothing when they are
    // reversed.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    if (right - left < 2 || bottom - top < 2)
        return TRUE;
    Painter p(image);
    p.painter.setPen(PenOf(dc));
    p.painter.setBrush(BrushOf(dc));
    // Qt's outline reaches one pixel beyond the width of the QRect. For a box from 0 to 10 the
    // width passed is 9, and the outline ends in column 9, inside the excluded right edge.
    p.painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

PLATFORM_API BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image)
        return FALSE;
    // An empty or reversed box succeeds without drawing.
    if (right - left < 1 || bottom - top < 1)
        return TRUE;
    Painter p(image);
    p.painter.setPen(PenOf(dc));
    p.painter.setBrush(BrushOf(dc));
    p.painter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

PLATFORM_API BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) {
    DeviceContext *dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (previous)
        *previous = POINT{dc->position.x(), dc->position.y()};
    dc->position = QPoint(x, y);
    return TRUE;
}

PLATFORM_API BOOL LineTo(HDC handle, int x, int y) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image)
        return FALSE;
    QPoint from = dc->position, to(x, y);
    // The current point moves even when the pen is null and nothing is drawn, so a chain of LineTo
    // calls keeps its place.
    dc->position = to;
    if (!dc->pen || dc->pen->null || from == to)
        return TRUE;
    bool thin = dc->pen->width <= 1;
    // Qt paints the end point too, so its old colour is saved and put back afterwards: from (2, 5)
    // to (6, 5) changes columns 2 to 5. An end point outside the image needs no saving, and wide
    // pens keep their round cap.
    bool keepEnd = thin && image->rect().contains(to);
    QRgb end = keepEnd ? image->pixel(to) : 0;
    Painter p(image);
    p.painter.setPen(PenOf(dc));
    if (thin) {
        p.painter.drawLine(from, to);
    } else {
        // A wide pen is centred on the line: odd widths cover width rows around it.
        QPointF offset(0.5, 0.5);
        p.painter.drawLine(QPointF(from) + offset, QPointF(to) + offset);
    }
    // The painter must be finished before the image is written directly, or the restored pixel
    // could clash with painting still in progress.
    p.painter.end();
    if (keepEnd)
        image->setPixel(to, end);
    return TRUE;
}

PLATFORM_API COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    // A point outside the image gives CLR_INVALID and changes nothing.
    if (!image || !image->rect().contains(x, y))
        return CLR_INVALID;
    image->setPixel(x, y, ColorOf(color).rgb());
    return color;
}

PLATFORM_API COLORREF GetPixel(HDC handle, int x, int y) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image || !image->rect().contains(x, y))
        return CLR_INVALID;
    QRgb c = image->pixel(x, y);
    return RGB(qRed(c), qGreen(c), qBlue(c));
}

// Splits the text into lines, then either measures them or draws them. Both ways return the full
// text height, even if the rectangle clips part of it; 0 means failure.
PLATFORM_API int DrawTextW(HDC handle, LPCWSTR text, int count, LPRECT rect, UINT format) {
    DeviceContext *dc = FindDC(handle);
    if (!dc || !rect || !text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QFont font = dc->font ? dc->font->font : DefaultFont();
    QFontMetrics metrics(font);
    QString all = Text(text, count);
    QStringList lines;
    if (format & DT_SINGLELINE) {
        all.remove(QChar('\r'));
        all.remove(QChar('\n'));
        lines << all;
    } else {
        // Pairs are replaced before lone carriage returns; the other way round, "a\r\nb" would
        // become three lines instead of two.
        all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        all.replace(QChar('\r'), QChar('\n'));
        lines = all.split(QChar('\n'));
        if (format & DT_WORDBREAK) {
            QStringList wrapped;
            int width = rect->right - rect->left;
            for (const QString &line : lines) {
                QString current;
                for (const QString &word : line.split(QChar(' '))) {
                    QString candidate = current.isEmpty() ? word : current + QChar(' ') + word;
                    // Words are added while the line fits. With width 50, two words of 30 go on
                    // separate lines. A word wider than the rectangle is not split: it gets a line
                    // of its own, because an empty line always accepts the next word.
                    if (!current.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
                        wrapped << current;
                        current = word;
                    } else {
                        current = candidate;
                    }
                }
                // Stores the unfinished last line, which also preserves blank lines, since
                // splitting an empty string yields one empty word.
                wrapped << current;
            }
            lines = wrapped;
        }
    }
    int lineHeight = metrics.height();
    int height = lineHeight * (int)lines.size();
    // Measuring changes only right and bottom, and returns before the target image is needed.
    // Three lines of 15 pixels give bottom = top + 45.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    QImage *image = Target(dc);
    if (!image)
        return 0;
    int y = rect->top;
    // Vertical alignment applies to single-line text only. A line of 16 in a rectangle from 0 to
    // 40 starts at (40 - 16) / 2 = 12.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + ((rect->bottom - rect->top) - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - lineHeight;
    }
    Painter p(image);
    p.painter.setFont(font);
    if (!(format & DT_NOCLIP))
        p.painter.setClipRect(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
    for (const QString &line : lines) {
        int width = metrics.horizontalAdvance(line);
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + ((rect->right - rect->left) - width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - width;
        if (dc->backMode == OPAQUE && width > 0)
            p.painter.fillRect(QRect(x, y, width, lineHeight), ColorOf(dc->backColor));
        p.painter.setPen(ColorOf(dc->textColor));
        // Qt places text by its baseline while y is the top of the line, so the ascent is added.
        p.painter.drawText(x, y + metrics.ascent(), line);
        y += lineHeight;
    }
    return height;
}

PLATFORM_API BOOL ExtTextOutW(HDC handle, int x, int y, UINT options, const RECT *rect,
                              LPCWSTR text, UINT count, const INT *) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image)
        return FALSE;
    QFont font = dc->font ? dc->font->font : DefaultFont();
    QFontMetrics metrics(font);
    Painter p(image);
    p.painter.setFont(font);
    const UINT kOpaque = 2;
    // This fill depends only on the option flag and covers the whole rectangle; the one below
    // follows the background mode and covers just the text. Spacing comes from the font alone, as
    // the last parameter is not read.
    if ((options & kOpaque) && rect)
        p.painter.fillRect(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                           ColorOf(dc->backColor));
    QString line = text ? FromWide(text, (int)count) : QString();
    if (dc->backMode == OPAQUE && !line.isEmpty())
        p.painter.fillRect(QRect(x, y, metrics.horizontalAdvance(line), metrics.height()), ColorOf(dc->backColor));
    p.painter.setPen(ColorOf(dc->textColor));
    p.painter.drawText(x, y + metrics.ascent(), line);
    return TRUE;
}

// Null or empty text measures 0 wide but still a full line high. Line breaks are not split here,
// so the height is that of one line.
PLATFORM_API BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, LPSIZE size) {
    DeviceContext *dc = FindDC(handle);
    if (!dc || !size)
        return FALSE;
    QFontMetrics metrics(dc->font ? dc->font->font : DefaultFont());
    QString line = text ? FromWide(text, count) : QString();
    size->cx = metrics.horizontalAdvance(line);
    size->cy = metrics.height();
    return TRUE;
}

PLATFORM_API BOOL BitBlt(HDC dstHandle, int x, int y, int width, int height, HDC srcHandle,
                         int srcX, int srcY, DWORD rop) {
    // Plain copying is the only raster operation supported; others fail before any context is
    // looked up.
    if (rop != SRCCOPY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DeviceContext *dst = FindDC(dstHandle);
    DeviceContext *src = FindDC(srcHandle);
    QImage *to = dst ? Target(dst) : nullptr;
    QImage *from = src ? Target(src) : nullptr;
    if (!to || !from)
        return FALSE;
    // The source is copied first, so both contexts may share an image and the areas may overlap,
    // as when scrolling. Parts of the area outside the source image come out black.
    QImage part = from->copy(srcX, srcY, width, height);
    QPainter painter(to);
    // Source mode replaces the destination pixels instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(x, y), part);
    return TRUE;
}

} // extern "C"
