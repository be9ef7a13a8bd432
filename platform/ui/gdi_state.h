// The state behind the GDI handles, shared by the object calls and the drawing calls.
//
// Objects live in a handle table as shared records; a context keeps a reference to each
// object it has selected, so DeleteObject of a selected object cannot leave it drawing with
// freed memory. A context draws on a QImage (at its device pixel ratio): the bitmap selected into a memory context, or
// the pixel image of a window (kept in its window record). UI thread only.
#pragma once

#include "window_table.h"

#include <platform/ui/gdi.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>

#include <map>
#include <memory>

namespace platform::ui::gdi {

enum class ObjectKind { Pen, Brush, Font, Bitmap };

struct GdiObject {
    ObjectKind kind;
    bool stock = false;
    bool null = false; // NULL_PEN, NULL_BRUSH
    QColor color;
    int width = 1;
    QFont font;
    int lineHeight = 0; // a font made with a positive lfHeight: its cell height exactly
    QImage image;
};
using ObjectPtr = std::shared_ptr<GdiObject>;

struct DeviceContext {
    bool memory = false;
    HWND window = nullptr;
    ObjectPtr pen, brush, font, bitmap;
    HGDIOBJ penHandle = nullptr, brushHandle = nullptr, fontHandle = nullptr,
            bitmapHandle = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backColor = RGB(255, 255, 255);
    int backMode = OPAQUE;
    QPoint position;
};

// The object of a handle, or null.
ObjectPtr Find(HGDIOBJ handle);
// The context of a handle, or null with ERROR_INVALID_HANDLE.
DeviceContext *FindDC(HDC dc);
// The image a context draws on, or null (its window is gone).
QImage *Target(DeviceContext *dc);
QFont DefaultFont();
// Device pixels per logical pixel of an image (its device pixel ratio; 1 for a plain one).
// Contexts take logical coordinates: on a window of a high-density screen, and on a bitmap
// made compatible with it, shapes and text are drawn at the screen's own resolution.
inline qreal RatioOf(const QImage &image) { return image.devicePixelRatio(); }
// The logical size of an image.
inline QSize LogicalSize(const QImage &image) { return image.deviceIndependentSize().toSize(); }
inline QColor ColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

} // namespace platform::ui::gdi
