// GDI drawing with QPainter: rectangles, ellipses, lines, pixels, text and copies.
//
// Drawing follows the documented pixel rules where they are visible: rectangles and ellipse
// boxes exclude their right and bottom edges, a 1-pixel line leaves out its last point, a
// wide pen is centred on its line, and an opaque DrawText fills the background of each text
// line only.
#include "gdi_state.h"
#include "host_widgets.h"
#include "ui_internal.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace platform::ui {
namespace {

using namespace gdi;

// Shapes are drawn without antialiasing so that their edges fall on whole pixels; text alone is
// smoothed. The painter stays active on the image until end() or its destruction, so code that
// writes the image directly has to end it first, as LineTo does.
struct Painter {
    explicit Painter(QImage *image) : painter(image) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
    }
    QPainter painter;
};

// A 1-pixel pen is one device pixel on a plain image and one logical pixel (as many device
// pixels as the ratio) on a denser one, so lines keep their weight at any ratio.
QPen PenOf(const DeviceContext *dc, const QImage &image) {
    if (!dc->pen || dc->pen->null)
        return QPen(Qt::NoPen);
    // In Qt a width of 0 is a cosmetic pen, one device pixel wide whatever the scale; a width of 1
    // is scaled with the image's ratio.
    if (dc->pen->width <= 1)
        return QPen(dc->pen->color, RatioOf(image) > 1 ? 1 : 0);
    return QPen(dc->pen->color, dc->pen->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QBrush BrushOf(const DeviceContext *dc) {
    if (!dc->brush || dc->brush->null)
        return QBrush(Qt::NoBrush);
    return QBrush(dc->brush->color);
}

// Win32 lets a colour index plus one stand in for a brush handle. Values 1 to 31 are accepted,
// with or without the flag: 16 gives index 15. Zero and larger values fail and leave *index as it
// was.
bool SystemColorBrush(uintptr_t value, int *index) {
    uintptr_t low = value & ~(uintptr_t)SYS_COLOR_INDEX_FLAG;
    if (low >= 1 && low <= 31 && (value == low || (value & SYS_COLOR_INDEX_FLAG))) {
        *index = (int)low - 1;
        return true;
    }
    return false;
}

// Any negative count becomes -1, for a text that runs to its terminator. A null text gives an
// empty string whatever the count.
QString Text(LPCWSTR text, int count) {
    if (!text)
        return QString();
    return FromWide(text, count < 0 ? -1 : count);
}

} // namespace

// The value is looked up as a handle first and read as a system colour number only if no object
// has it. The two do not clash, since object handles start above 0x60000. A null brush, an object
// that is no brush and an unknown value all leave the image untouched.
void FillWithBrush(QImage &image, const QRect &rect, uintptr_t brush) {
    QColor color;
    int index = 0;
    if (gdi::ObjectPtr object = gdi::Find(reinterpret_cast<HGDIOBJ>(brush))) {
        if (object->kind != gdi::ObjectKind::Brush || object->null)
            return;
        color = object->color;
    } else if (SystemColorBrush(brush, &index)) {
        color = gdi::ColorOf(GetSysColor(index));
    } else {
        return;
    }
    QPainter painter(&image);
    painter.fillRect(rect, color);
}

} // namespace platform::ui

using namespace platform::ui;
using namespace platform::ui::gdi;

extern "C" {

PLATFORM_API int FillRect(HDC handle, const RECT *rect, HBRUSH brush) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image || !rect)
        return 0;
    // A QRect made of two corners includes both, hence the -1: left 10 and right 20 fill columns
    // 10 to 19. With right equal to left the QRect is empty and nothing is filled.
    FillWithBrush(*image,
                  QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                  reinterpret_cast<uintptr_t>(brush));
    return 1;
}

PLATFORM_API BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image)
        return FALSE;
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    // The box handed to Qt is one smaller each way, so anything under 2 pixels would leave it
    // without width or height.
    if (right - left < 2 || bottom - top < 2)
        return TRUE;
    Painter p(image);
    p.painter.setPen(PenOf(dc, *image));
    p.painter.setBrush(BrushOf(dc));
    p.painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

PLATFORM_API BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image)
        return FALSE;
    if (right - left < 1 || bottom - top < 1)
        return TRUE;
    Painter p(image);
    p.painter.setPen(PenOf(dc, *image));
    p.painter.setBrush(BrushOf(dc));
    // With a thin pen Qt's outline covers one pixel more than the QRect's size, so the size is
    // passed one short: left 0 and right 10 give a width of 9, and the outline reaches columns 0
    // to 9.
    p.painter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

// Sets only the point where the next LineTo starts. It touches no pixels, so it works on a context
// that has no image to draw on.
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
    // The position moves before the early return, so a chain of LineTo calls stays connected even
    // when a null pen or a zero length draws nothing.
    dc->position = to;
    if (!dc->pen || dc->pen->null || from == to)
        return TRUE;
    bool thin = dc->pen->width <= 1;
    // The last point left out is a device pixel's rule: kept on plain images only.
    bool keepEnd = thin && RatioOf(*image) == 1 && image->rect().contains(to);
    // Qt paints the end point of a thin line, so its old pixel is saved here and put back after
    // drawing: a line from (0,0) to (5,0) changes columns 0 to 4. The contains() test in keepEnd
    // prevents reading outside the image when the line ends beyond it.
    QRgb end = keepEnd ? image->pixel(to) : 0;
    Painter p(image);
    p.painter.setPen(PenOf(dc, *image));
    if (thin) {
        p.painter.drawLine(from, to);
    } else {
        // A wide pen is centred on the line: odd widths cover width rows around it.
        QPointF offset(0.5, 0.5);
        // The half pixel moves the line to the pixel centres: a pen of width 3 on row 5 spans 4.0
        // to 7.0, which is rows 4, 5 and 6.
        p.painter.drawLine(QPointF(from) + offset, QPointF(to) + offset);
    }
    // Painting must be over before setPixel writes to the same image; otherwise the painter would
    // stay active until the function returns.
    p.painter.end();
    if (keepEnd)
        image->setPixel(to, end);
    return TRUE;
}

PLATFORM_API COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    // The bounds are logical pixels, as x and y are, not the device pixels of a denser image.
    if (!image || !QRect(QPoint(0, 0), LogicalSize(*image)).contains(x, y))
        return CLR_INVALID;
    const qreal ratio = RatioOf(*image);
    if (ratio == 1) {
        image->setPixel(x, y, ColorOf(color).rgb());
    } else {
        QPainter painter(image);
        // The painter works in logical units, so at ratio 2 this one pixel fills a block of 2 x 2
        // device pixels.
        painter.fillRect(QRect(x, y, 1, 1), ColorOf(color));
    }
    return color;
}

PLATFORM_API COLORREF GetPixel(HDC handle, int x, int y) {
    DeviceContext *dc = FindDC(handle);
    QImage *image = dc ? Target(dc) : nullptr;
    if (!image || !QRect(QPoint(0, 0), LogicalSize(*image)).contains(x, y))
        return CLR_INVALID;
    // On a denser image: the device pixel at the logical pixel's top left corner.
    const qreal ratio = RatioOf(*image);
    // At ratio 1.5, x = 3 reads device column 4. The clamp keeps a rounded logical size from
    // leading past the last column or row.
    QRgb c = image->pixel(std::min(image->width() - 1, (int)(x * ratio)),
                          std::min(image->height() - 1, (int)(y * ratio)));
    return RGB(qRed(c), qGreen(c), qBlue(c));
}

// Splits the text into lines, then either measures them (DT_CALCRECT) or draws them, and returns
// the height of all lines together. Measuring comes before the image is asked for, so it also
// works where there is nothing to draw on.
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
        // Line breaks are removed, not turned into spaces: "a\nb" becomes "ab".
        all.remove(QChar('\r'));
        all.remove(QChar('\n'));
        lines << all;
    } else {
        // Pairs go first, so that "\r\n" counts as one break and not two. A break at the very end
        // still adds an empty line to the height.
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
                    // A word joins the line while the result fits. With a width of 50, two words
                    // of 30 and a space of 5 make 65, so the second starts a new line. The isEmpty
                    // test lets a word wider than the rectangle stand alone, unsplit, without an
                    // empty line before it.
                    if (!current.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
                        wrapped << current;
                        current = word;
                    } else {
                        current = candidate;
                    }
                }
                wrapped << current;
            }
            lines = wrapped;
        }
    }
    // Lines advance by the font's cell height, as asked for in its LOGFONTW when positive.
    int lineHeight = dc->font && dc->font->lineHeight > 0 ? dc->font->lineHeight : metrics.height();
    int height = lineHeight * (int)lines.size();
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // Left and top stay. The right edge follows the widest line, so it may shrink, or grow
        // when a single word is wider than the rectangle.
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    QImage *image = Target(dc);
    if (!image)
        return 0;
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        // Vertical placement applies to single-line text only. A line of 14 in a rectangle from 10
        // to 30 starts at 10 + (20 - 14) / 2 = 13.
        if (format & DT_VCENTER)
            y = rect->top + ((rect->bottom - rect->top) - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - lineHeight;
    }
    Painter p(image);
    p.painter.setFont(font);
    if (!(format & DT_NOCLIP))
        p.painter.setClipRect(
            QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
    for (const QString &line : lines) {
        int width = metrics.horizontalAdvance(line);
        int x = rect->left;
        // Text wider than the rectangle gives a negative offset and hangs over both sides equally:
        // 110 in 100 starts 5 pixels left of the edge.
        if (format & DT_CENTER)
            x = rect->left + ((rect->right - rect->left) - width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - width;
        if (dc->backMode == OPAQUE && width > 0)
            p.painter.fillRect(QRect(x, y, width, lineHeight), ColorOf(dc->backColor));
        p.painter.setPen(ColorOf(dc->textColor));
        // Qt places text by its baseline. The font's own height is centred in the line, then the
        // ascent added: line height 20, font height 16 and ascent 12 put the baseline at y + 14.
        p.painter.drawText(x, y + (lineHeight - metrics.height()) / 2 + metrics.ascent(), line);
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
    // The option fills the whole rectangle whatever the background mode; the mode decides
    // separately whether the text's own box is filled.
    if ((options & kOpaque) && rect)
        p.painter.fillRect(
            QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
            ColorOf(dc->backColor));
    QString line = text ? FromWide(text, (int)count) : QString();
    if (dc->backMode == OPAQUE && !line.isEmpty())
        p.painter.fillRect(QRect(x, y, metrics.horizontalAdvance(line), metrics.height()),
                           ColorOf(dc->backColor));
    p.painter.setPen(ColorOf(dc->textColor));
    p.painter.drawText(x, y + metrics.ascent(), line);
    return TRUE;
}

// Needs no image, only the font. The height is the font's own, which can differ from the line
// height DrawTextW uses for a font created with a positive lfHeight. A null text measures 0 wide
// but keeps the full height.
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
    const qreal ratio = RatioOf(*from);
    // The area is copied out before anything is painted, so source and target may be the same
    // image and overlap. Source coordinates become device pixels here: at ratio 1.5 a width of 10
    // takes 15.
    QImage part = from->copy(qRound(srcX * ratio), qRound(srcY * ratio), qRound(width * ratio),
                             qRound(height * ratio));
    // With its ratio set, the copy is drawn at its logical size: 20 device pixels at ratio 2 cover
    // 10 units of the target, whatever the target's own ratio.
    part.setDevicePixelRatio(ratio);
    QPainter painter(to);
    // Source mode replaces the target's pixels instead of blending over them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(x, y), part);
    return TRUE;
}

} // extern "C"
