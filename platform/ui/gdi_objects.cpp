// GDI objects and device contexts: pens, brushes, fonts from LOGFONTW, bitmaps, the stock
// objects, memory, window and paint contexts and their colour state.
#include "gdi_state.h"
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>

#include <QFontMetrics>
#include <QGuiApplication>

namespace platform::ui::gdi {
namespace {

// The table holds one reference to each object and a context holds another to what it has
// selected. Erasing an entry therefore ends the handle at once, but the object only when the last
// context lets go of it.
std::map<HGDIOBJ, ObjectPtr> objects;
// Handles are counted up by 4 and are not addresses: the first is 0x60004. Staying far above 31
// keeps them apart from the system colour numbers FillWithBrush accepts.
uintptr_t nextObject = 0x60000;

// The table is the sole owner of a context; a pointer from FindDC is valid only until its entry is
// erased.
std::map<HDC, std::unique_ptr<DeviceContext>> contexts;
// After 16384 contexts this count reaches the range where objects begin. That mixes nothing up, as
// contexts and objects are looked up in separate maps.
uintptr_t nextContext = 0x50000;

HGDIOBJ Insert(ObjectPtr object) {
    nextObject += 4;
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(nextObject);
    objects[handle] = std::move(object);
    return handle;
}

} // namespace

// An unknown handle gives null and leaves the last error alone, because FillWithBrush asks with
// values that may be no handle. Callers that treat this as a failure set the error themselves.
ObjectPtr Find(HGDIOBJ handle) {
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : it->second;
}

// Sets the last error itself for an unknown handle, a null one included. A caller for which having
// no context is normal has to restore the error, as CreateCompatibleBitmap does.
DeviceContext *FindDC(HDC dc) {
    auto it = contexts.find(dc);
    if (it == contexts.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

QFont DefaultFont() {
    // Without an application object there is no application font to ask for, so a plain QFont is
    // used. The size is set in pixels and so does not vary with the screen's DPI.
    QFont font = QGuiApplication::instance() ? QGuiApplication::font() : QFont();
    font.setPixelSize(13);
    return font;
}

namespace {

// Each stock object is made on first request and then kept by index, so later calls return the
// same handle. The stock flag makes DeleteObject leave it in place. An unknown index gives null
// and is not remembered.
HGDIOBJ Stock(int index) {
    static std::map<int, HGDIOBJ> stock;
    auto it = stock.find(index);
    if (it != stock.end())
        return it->second;
    auto object = std::make_shared<GdiObject>();
    object->stock = true;
    switch (index) {
    case WHITE_BRUSH:
        object->kind = ObjectKind::Brush;
        object->color = Qt::white;
        break;
    case LTGRAY_BRUSH:
        object->kind = ObjectKind::Brush;
        object->color = QColor(192, 192, 192);
        break;
    case GRAY_BRUSH:
        object->kind = ObjectKind::Brush;
        object->color = QColor(128, 128, 128);
        break;
    case DKGRAY_BRUSH:
        object->kind = ObjectKind::Brush;
        object->color = QColor(64, 64, 64);
        break;
    case BLACK_BRUSH:
        object->kind = ObjectKind::Brush;
        object->color = Qt::black;
        break;
    case NULL_BRUSH:
        object->kind = ObjectKind::Brush;
        // A null brush is still a real object with a handle: it can be selected like any other,
        // and the null flag makes BrushOf and FillWithBrush paint nothing.
        object->null = true;
        break;
    case WHITE_PEN:
        object->kind = ObjectKind::Pen;
        object->color = Qt::white;
        break;
    case BLACK_PEN:
        object->kind = ObjectKind::Pen;
        object->color = Qt::black;
        break;
    case NULL_PEN:
        object->kind = ObjectKind::Pen;
        object->null = true;
        break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
        object->kind = ObjectKind::Font;
        object->font = DefaultFont();
        break;
    default:
        return nullptr;
    }
    HGDIOBJ handle = Insert(object);
    stock[index] = handle;
    return handle;
}

// The default 1 x 1 bitmap of a memory context.
HGDIOBJ DefaultBitmap() {
    // One bitmap serves all memory contexts that have not selected their own, so they share its
    // single pixel. It is marked as stock so that DeleteObject cannot take it from them.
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

// Each context starts with a black pen, a white brush and the system font. Handle and object are
// stored side by side: SelectObject returns the handle, drawing uses the object. The two must
// change together.
HDC NewContext(bool memory, HWND window) {
    auto dc = std::make_unique<DeviceContext>();
    dc->memory = memory;
    dc->window = window;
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

} // namespace

// A memory context draws on its selected bitmap, a window context on the pixels kept in the
// window's record. The record is looked up on each call, so a context that outlives its window
// gets null and not a stale pointer.
QImage *Target(DeviceContext *dc) {
    if (dc->memory)
        return dc->bitmap ? &dc->bitmap->image : nullptr;
    WindowRecord *record = FindWindowRecord(dc->window);
    return record ? &record->pixels : nullptr;
}

namespace {

QFont FontOf(const LOGFONTW &lf) {
    QFont font = DefaultFont();
    size_t n = 0;
    // A face name may fill the whole array without a terminator, so the count stops at
    // LF_FACESIZE.
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    QString face = QString::fromWCharArray(lf.lfFaceName, (int)n);
    // The low two bits hold the pitch and the rest the family, hence the mask.
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        font.setFamily(face.isEmpty() ? QStringLiteral("DejaVu Sans Mono") : face);
    } else if (!face.isEmpty()) {
        font.setFamily(face);
    }
    // Zero or less means normal weight, 400. Other values are held between 100 and 900: 50 becomes
    // 100 and 1000 becomes 900.
    int weight = lf.lfWeight <= 0
                     ? 400
                     : (lf.lfWeight > 900 ? 900 : (lf.lfWeight < 100 ? 100 : lf.lfWeight));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    // A negative height is the em size itself: -12 gives 12 pixels. Zero matches neither branch
    // and keeps the 13 pixels of DefaultFont.
    if (lf.lfHeight < 0) {
        font.setPixelSize(-lf.lfHeight);
    } else if (lf.lfHeight > 0) {
        // A positive height is the cell (ascent + descent): scale the em size to fit it.
        font.setPixelSize(lf.lfHeight);
        int cell = QFontMetrics(font).height();
        if (cell > lf.lfHeight) {
            // For a height of 16 whose cell measures 19, the size becomes 16 * 16 / 19 = 13,
            // rounded down. A cell already small enough is not enlarged. The test below keeps the
            // pixel size at 1 or more, as Qt requires.
            int size = lf.lfHeight * lf.lfHeight / cell;
            font.setPixelSize(size > 0 ? size : 1);
        }
    }
    return font;
}

// Sets one colour of a context; the previous one, or CLR_INVALID for a bad handle.
COLORREF ExchangeColor(HDC handle, COLORREF DeviceContext::*field, COLORREF color) {
    DeviceContext *dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    // The member pointer selects the colour, so SetTextColor and SetBkColor share this one
    // exchange.
    COLORREF previous = dc->*field;
    dc->*field = color;
    return previous;
}

} // namespace
} // namespace platform::ui::gdi

using namespace platform::ui;
using namespace platform::ui::gdi;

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
    object->null = style == PS_NULL;
    object->color = ColorOf(color);
    // Widths of zero or less become 1, which PenOf and LineTo treat as the thin pen.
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
    // FontOf measures the font with QFontMetrics, which needs a running Qt GUI application.
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
    auto object = std::make_shared<GdiObject>();
    object->kind = ObjectKind::Font;
    object->font = FontOf(*font);
    // Kept for DrawTextW: a font asked for with a cell of 20 advances lines by 20 even if the
    // scaled font measures less. Zero means the font's own height is used.
    object->lineHeight = font->lfHeight > 0 ? (int)font->lfHeight : 0;
    return Insert(object);
}

PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    // The limit applies to the logical size, before the ratio enlarges it.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // As dense as what the context draws on: a window's bitmap is at its screen's ratio.
    qreal ratio = 1;
    const DWORD error = GetLastError(); // a context of none is the plain ratio, not a fault
    if (DeviceContext *context = FindDC(dc))
        if (QImage *target = Target(context))
            ratio = RatioOf(*target);
    SetLastError(error);
    auto object = std::make_shared<GdiObject>();
    object->kind = ObjectKind::Bitmap;
    // The image is allocated in device pixels: 10 wide at ratio 1.5 gives 15. The ratio set on it
    // afterwards lets painters go on using logical coordinates.
    object->image = QImage(qRound(width * ratio), qRound(height * ratio), QImage::Format_RGB32);
    object->image.setDevicePixelRatio(ratio);
    // QImage reports a failed allocation by being null, not by an exception.
    if (object->image.isNull()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A new QImage has undefined contents until it is filled.
    object->image.fill(Qt::black);
    return Insert(object);
}

// The object's kind decides which slot it goes into, and the handle it replaces is returned so
// that the caller can put it back. Replacing the reference also frees the former object if its
// handle was deleted while it was selected.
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
        // A window context draws on the window's own pixels and has no bitmap slot to exchange.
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
    // Deleting a stock object reports success but keeps it, since its handle is cached and shared.
    if (!it->second->stock)
        objects.erase(it); // contexts that still select it keep their reference
    return TRUE;
}

PLATFORM_API COLORREF GetSysColor(int index) {
    // Only the low byte selects the colour; flag bits above it are ignored.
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

// A given context is only checked; none of its state is carried over. The new one draws on the 1 x
// 1 bitmap at ratio 1, so a bitmap meant for a window takes its density from the window's context
// and not from this one.
PLATFORM_API HDC CreateCompatibleDC(HDC dc) {
    if (dc && !FindDC(dc))
        return nullptr;
    // Has to come before NewContext, which may create the stock font. That font is cached, so one
    // made without the application would keep the plain fallback font for good.
    EnsureApplication();
    return NewContext(true, nullptr);
}

PLATFORM_API BOOL DeleteDC(HDC dc) {
    // Destroying the context releases its selected objects; those whose handles were already
    // deleted end here.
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
    record->eraseNext = false;
    // Each call makes a new context with the default pen, brush, font and colours, so nothing
    // selected in an earlier one carries over.
    return NewContext(false, hwnd);
}

PLATFORM_API int ReleaseDC(HWND hwnd, HDC dc) {
    DeviceContext *context = FindDC(dc);
    // Memory contexts are refused here; DeleteDC is the call that ends them.
    if (!context || context->memory)
        return 0;
    // The window is taken from the context, not from hwnd, and may already be gone. update() only
    // schedules a repaint, so what was drawn reaches the screen later. This must precede the
    // erase, which destroys the context being read.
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
    const QSize size = LogicalSize(record->pixels);
    // The paint area is the whole window in logical pixels, not just a damaged part, so the caller
    // is asked to redraw everything.
    paint->rcPaint = RECT{0, 0, size.width(), size.height()};
    return paint->hdc;
}

PLATFORM_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
    if (!paint)
        return FALSE;
    // Unlike ReleaseDC this does not call update(), which would schedule another repaint after
    // every paint.
    contexts.erase(paint->hdc);
    return TRUE;
}

PLATFORM_API COLORREF SetTextColor(HDC handle, COLORREF color) {
    return ExchangeColor(handle, &DeviceContext::textColor, color);
}

PLATFORM_API COLORREF GetTextColor(HDC handle) {
    DeviceContext *dc = FindDC(handle);
    return dc ? dc->textColor : CLR_INVALID;
}

PLATFORM_API COLORREF SetBkColor(HDC handle, COLORREF color) {
    return ExchangeColor(handle, &DeviceContext::backColor, color);
}

PLATFORM_API COLORREF GetBkColor(HDC handle) {
    DeviceContext *dc = FindDC(handle);
    return dc ? dc->backColor : CLR_INVALID;
}

PLATFORM_API int SetBkMode(HDC handle, int mode) {
    DeviceContext *dc = FindDC(handle);
    // Only the two known modes are stored, so the drawing code can compare with OPAQUE alone. The
    // 0 returned on failure is neither of them and cannot be mistaken for a previous mode.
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

} // extern "C"
