// GDI by pixels, on memory device contexts.
#include "ui_support.h"

#include <platform/ui/gdi.h>

#include <gtest/gtest.h>

using namespace uitest;

namespace {

// Draws on in-memory bitmaps and reads single pixels back, so that edges, colours and text
// placement are checked exactly. Canvas supplies a white surface with its device context; a test
// selects a pen, brush or font into it, draws, and compares pixels inside and just outside the
// expected shape. Where no pen is selected, the context's default black one draws the outlines and
// lines. Most tests put the old object back before deleting their own; the last one deletes a
// brush while it is selected.
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(255, 0, 0);

// A memory context with a white bitmap of the given size selected.
class Canvas {
public:
    Canvas(int width, int height) {
        StartUi();
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        // Keeps the bitmap the context came with, because the destructor has to put it back before
        // the new one can be deleted.
        previous = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        // FillRect leaves out the right and bottom edges, so a rectangle ending at width and
        // height covers exactly the whole bitmap.
        FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    }
    // Order matters: the bitmap is taken out of the context first, then deleted, and the context
    // goes last.
    ~Canvas() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
};

TEST(Gdi, EllipseIsFilledWithTheBrushAndOutlinedWithThePen) {
    Canvas canvas(60, 60);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ oldBrush = SelectObject(canvas.dc, blue);
    // The box runs from 10 to 49 in both directions, with its centre near (30, 30) and a radius of
    // about 20. The point (12, 12) is some 25 pixels from the centre, so it stays white although
    // it is inside the box.
    ASSERT_TRUE(Ellipse(canvas.dc, 10, 10, 50, 50));
    EXPECT_EQ(canvas.At(30, 30), RGB(0, 0, 255)) << "fill";
    EXPECT_EQ(canvas.At(30, 10), RGB(0, 0, 0)) << "outline, top";
    EXPECT_EQ(canvas.At(10, 30), RGB(0, 0, 0)) << "outline, left";
    EXPECT_EQ(canvas.At(30, 49), RGB(0, 0, 0)) << "outline, bottom (last row of the box)";
    EXPECT_EQ(canvas.At(30, 50), kWhite) << "the box excludes its bottom edge";
    EXPECT_EQ(canvas.At(50, 30), kWhite) << "the box excludes its right edge";
    EXPECT_EQ(canvas.At(12, 12), kWhite) << "outside the ellipse, inside the box";
    // SelectObject returns the object it replaces, so this both restores the old brush and shows
    // that blue was the one in use.
    EXPECT_EQ(SelectObject(canvas.dc, oldBrush), blue);
    DeleteObject(blue);
}

TEST(Gdi, SevenPixelRedPenLine) {
    Canvas canvas(60, 60);
    HPEN red = CreatePen(PS_SOLID, 7, kRed);
    HGDIOBJ oldPen = SelectObject(canvas.dc, red);
    MoveToEx(canvas.dc, 10, 30, nullptr);
    LineTo(canvas.dc, 50, 30);
    int first = -1, last = -1;
    // Scans column 30, halfway along the line and clear of its ends. A 7-pixel pen centred on row
    // 30 covers three rows on either side, 27 to 33.
    for (int y = 0; y < 60; ++y)
        if (canvas.At(30, y) == kRed) {
            if (first < 0)
                first = y;
            last = y;
        }
    EXPECT_EQ(first, 27);
    EXPECT_EQ(last, 33);
    EXPECT_EQ(last - first + 1, 7);
    SelectObject(canvas.dc, oldPen);
    DeleteObject(red);
}

TEST(Gdi, OnePixelLineLeavesOutItsLastPoint) {
    Canvas canvas(20, 20);
    MoveToEx(canvas.dc, 2, 5, nullptr);
    LineTo(canvas.dc, 10, 5);
    EXPECT_EQ(canvas.At(2, 5), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(9, 5), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(10, 5), kWhite);
}

TEST(Gdi, FillRectWithAComputedGreen) {
    Canvas canvas(40, 40);
    int snr = 50;
    // Integer arithmetic, multiplying first: 255 * 50 / 100 = 12750 / 100 = 127. Dividing first
    // would give 50 / 100 = 0 and a black bar.
    HBRUSH bar = CreateSolidBrush(RGB(0, 255 * snr / 100, 0));
    RECT rect{5, 10, 21, 40};
    ASSERT_TRUE(FillRect(canvas.dc, &rect, bar));
    // The brush was passed to FillRect and never selected, so it can go as soon as the fill is
    // done.
    DeleteObject(bar);
    EXPECT_EQ(canvas.At(5, 10), RGB(0, 127, 0));
    // Last column and last row filled: the rectangle's right 21 and bottom 40 are left out.
    EXPECT_EQ(canvas.At(20, 39), RGB(0, 127, 0));
    EXPECT_EQ(canvas.At(21, 20), kWhite);
    EXPECT_EQ(canvas.At(10, 9), kWhite);
}

TEST(Gdi, DrawTextCentredInASixteenPixelSquareWithOpaqueBackground) {
    Canvas canvas(64, 64);
    LOGFONTW lf{};
    lf.lfHeight = 16;
    lf.lfWeight = 400;
    lf.lfPitchAndFamily = FIXED_PITCH;
    HFONT font = CreateFontIndirectW(&lf);
    ASSERT_NE(font, nullptr);
    HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    const COLORREF yellow = RGB(255, 255, 0);
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    SetBkColor(canvas.dc, yellow);
    SetBkMode(canvas.dc, OPAQUE);
    RECT rect{24, 24, 40, 40};
    int height = DrawTextW(canvas.dc, L"07", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_GT(height, 0);
    // Start values outside the canvas, so the first ink pixel replaces both. Without ink, inkRight
    // stays below inkLeft and the assertion after the loop stops the test.
    int inkLeft = 64, inkRight = -1, background = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            COLORREF c = canvas.At(x, y);
            bool inside = x >= 24 && x < 40 && y >= 24 && y < 40;
            if (!inside) {
                EXPECT_EQ(c, kWhite) << "nothing outside the rectangle, at " << x << "," << y;
                continue;
            }
            // Splits the square into pure background and dark ink. Blended pixels at the edges of
            // the glyphs may count as neither, which is why the centring check allows some
            // tolerance.
            if (c == yellow)
                ++background;
            else if (GetRValue(c) < 128 && GetBValue(c) < 128) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
        }
    EXPECT_GT(background, 0) << "opaque background";
    // The + 1 in the check below turns pixel indexes into edges: ink in columns 25 to 38 gives (25
    // + 38 + 1) / 2 = 32, the middle of a square from 24 to 40.
    ASSERT_GE(inkRight, inkLeft) << "text drawn";
    // Centred: the ink's middle lies within a pixel and a half of the square's middle.
    EXPECT_NEAR((inkLeft + inkRight + 1) / 2.0, 32.0, 1.5);
    SelectObject(canvas.dc, oldFont);
    DeleteObject(font);
}

TEST(Gdi, MultiLineAndRightAlignedText) {
    Canvas canvas(120, 60);
    LOGFONTW lf{};
    lf.lfHeight = 18;
    lf.lfWeight = 400;
    lf.lfPitchAndFamily = FIXED_PITCH;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    RECT rect{0, 0, 120, 60};
    SetBkMode(canvas.dc, TRANSPARENT);
    // Two lines of an 18-pixel font fill the 36-pixel band that the status view gives them.
    EXPECT_EQ(DrawTextW(canvas.dc, L"-3.700000\r\n40.400000", -1, &rect, 0), 36);
    // Starts empty because DT_CALCRECT draws nothing and writes the needed size back into the
    // rectangle: two 18-pixel lines make a bottom of 36.
    RECT measured{0, 0, 0, 0};
    EXPECT_EQ(DrawTextW(canvas.dc, L"12:34:56 UTC\r\nCOM2 -> COM7", -1, &measured, DT_CALCRECT),
              36);
    EXPECT_EQ(measured.bottom, 36);
    EXPECT_GT(measured.right, 0);
    SelectObject(canvas.dc, oldFont);
    DeleteObject(font);
    Canvas right(120, 30);
    RECT r{0, 0, 120, 30};
    DrawTextW(right.dc, L"N 0 Km/h", -1, &r, DT_RIGHT | DT_SINGLELINE);
    bool inkRight = false, inkLeft = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            if (GetRValue(right.At(x, y)) < 128) {
                // Right-aligned text must reach the right half and leave the leftmost quarter,
                // columns 0 to 29, empty.
                inkRight = inkRight || x >= 60;
                inkLeft = inkLeft || x < 30;
            }
    EXPECT_TRUE(inkRight);
    EXPECT_FALSE(inkLeft);
}

TEST(Gdi, BitBltCopiesAMemoryContext) {
    Canvas source(30, 30), target(50, 50);
    HBRUSH red = CreateSolidBrush(kRed);
    RECT square{0, 0, 10, 10};
    FillRect(source.dc, &square, red);
    DeleteObject(red);
    // The copy lands at (20, 20), so the red 10 by 10 corner covers 20 to 29. Pixel (30, 30) comes
    // from the white part of the source, and (19, 19) is outside the copy.
    ASSERT_TRUE(BitBlt(target.dc, 20, 20, 30, 30, source.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(target.At(20, 20), kRed);
    EXPECT_EQ(target.At(29, 29), kRed);
    EXPECT_EQ(target.At(30, 30), kWhite);
    EXPECT_EQ(target.At(19, 19), kWhite);
}

TEST(Gdi, ObjectsStayUsableWhileSelectedAndBadHandlesFail) {
    Canvas canvas(20, 20);
    HBRUSH red = CreateSolidBrush(kRed);
    SelectObject(canvas.dc, red);
    // Deleting gives up the handle, not the brush the context holds: the ellipse below is still
    // filled red, yet selecting the same handle again fails.
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(Ellipse(canvas.dc, 0, 0, 20, 20)); // the context still holds the brush
    EXPECT_EQ(canvas.At(10, 10), kRed);
    // Deleting a stock object reports success but has no effect; the next line can still get it.
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    // Cleared so that the code checked below must come from the failed SelectObject.
    SetLastError(0);
    EXPECT_EQ(SelectObject(canvas.dc, red), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Ellipse(reinterpret_cast<HDC>(0x1234), 0, 0, 5, 5));
    EXPECT_EQ(CreateCompatibleBitmap(canvas.dc, 0, 10), nullptr);
    // Same bitmap and valid sizes, so what differs from the accepted copy is the raster code,
    // which is not SRCCOPY and must be refused.
    EXPECT_FALSE(BitBlt(canvas.dc, 0, 0, 1, 1, canvas.dc, 0, 0, 0x00EE0086));
}

} // namespace
