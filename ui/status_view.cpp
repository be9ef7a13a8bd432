/*
 * Paints the receiver's state as a sky plot, signal bars, a heading mark and a few lines of text.
 * OnPaint takes the last fix and the status text from the engine, has DrawStatus render them into
 * an off-screen bitmap and copies the result to the window in one step, which avoids flicker. The
 * plot part must run before the text part because it fills the whole background. Both parts
 * restore the device context's objects and colours before they delete their own.
 */
#include "ui/status_view.h"

#include "engine/mux_engine.h"

#include <platform/timing.h>
#include <platform/ui/dc.h>

#include <cmath>
#include <cwchar>

// North stands at both ends, so a course just below 360 can round up to index 16 without a wrap.
// The texts are padded to three characters, which keeps their width constant in the fixed-pitch
// font.
const WCHAR *const CompassPoints[kCompassPointCount] = {
    L" N ", L"NNE", L" NE", L"ENE", L" E ", L"ESE", L" SE", L"SSE", L" S ",
    L"SSW", L" SW", L"WSW", L" W ", L"WNW", L" NW", L"NNW", L" N "};

namespace {

constexpr double kPi = 3.1415927;
constexpr int kPlotRadius = 100;
constexpr int kBarWidth = 16;
// A COLORREF holds blue, green, red from the high byte down, so 0x0000FF is red and 0x00FFFF is
// yellow.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kLabelColour = 0xC0FFC0;

LOGFONTW FixedFont(LONG height) {
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    font.lfPitchAndFamily = FIXED_PITCH;
    return font;
}

// The record holds 16 entries: a count outside 0..16 draws what is there, never past it.
int SatellitesToDraw(const FixRecord &fix) {
    int count = fix.satelliteCount;
    if (count < 0)
        return 0;
    return count > FIX_MAX_SATELLITES ? FIX_MAX_SATELLITES : count;
}

// The systems whose satellites the any-talker reading numbers above 100 (SDK header): a
// letter, and the satellite's own number within its system.
struct SatelliteName {
    WCHAR system; // 0 for GPS, SBAS and GLONASS, which keep their NMEA numbers
    int number;
};

// Each range excludes its offset and includes its last number, so a system's own numbers start at
// 1: PRN_GALILEO_OFFSET + 5 becomes 'E' and 5. A number outside all ranges comes back unchanged
// with system 0.
SatelliteName NameOf(int prn) {
    struct Range {
        int offset, last;
        WCHAR system;
    };
    static const Range kRanges[] = {
        {PRN_GALILEO_OFFSET, PRN_GALILEO_OFFSET + 36, L'E'},
        {PRN_BEIDOU_OFFSET, PRN_BEIDOU_OFFSET + 63, L'C'},
        {PRN_QZSS_OFFSET, PRN_QZSS_OFFSET + 10, L'J'},
        {PRN_NAVIC_OFFSET, PRN_NAVIC_OFFSET + 14, L'I'},
    };
    for (const Range &range : kRanges)
        if (prn > range.offset && prn <= range.last)
            return {range.system, prn - range.offset};
    return {0, prn};
}

void DrawHeading(HDC dc, int cx, const FixRecord &fix) {
    if (fix.speed < 4) {
        HBRUSH red = CreateSolidBrush(kRed);
        HGDIOBJ previous = SelectObject(dc, red);
        Ellipse(dc, cx - 4, cx - 4, cx + 4, cx + 4);
        SelectObject(dc, previous);
        DeleteObject(red);
        return;
    }
    HPEN red = CreatePen(PS_SOLID, 7, kRed);
    HGDIOBJ previous = SelectObject(dc, red);
    MoveToEx(dc, cx, cx, nullptr);
    int length = (fix.speed + 1) / 2;
    double angle = fix.course * kPi / 180;
    LineTo(dc, cx + (int)std::trunc(length * std::sin(angle)),
           cx - (int)std::trunc(length * std::cos(angle)));
    // The old pen goes back first, since a GDI object must not be deleted while it is selected.
    SelectObject(dc, previous);
    DeleteObject(red);
}

void DrawPlotPart(HDC dc, const RECT &client, const FixRecord &fix) {
    RECT area = client;
    FillRect(dc, &area, GetStockObject(WHITE_BRUSH));
    // Half the width serves as the centre in both directions, which ties the plot to the top of
    // the window whatever its height. A client 240 wide puts the centre at (120, 120) and the
    // outer circle from 20 to 220.
    int cx = (client.right - client.left) / 2;

    Ellipse(dc, cx - kPlotRadius, cx - kPlotRadius, cx + kPlotRadius, cx + kPlotRadius);
    // Elevation 60 falls on this inner ring, because cos 60° is 0.5 and the outer ring has radius
    // 100.
    Ellipse(dc, cx - 50, cx - 50, cx + 50, cx + 50);
    MoveToEx(dc, cx - kPlotRadius, cx, nullptr);
    LineTo(dc, cx + kPlotRadius, cx);
    MoveToEx(dc, cx, cx - kPlotRadius, nullptr);
    LineTo(dc, cx, cx + kPlotRadius);

    DrawHeading(dc, cx, fix);

    LOGFONTW plotFont = FixedFont(16);
    HFONT font = CreateFontIndirectW(&plotFont);
    HGDIOBJ previousFont = SelectObject(dc, font);
    int count = SatellitesToDraw(fix);
    WCHAR label[8];

    // Signal bars from the right edge leftwards, entry 0 rightmost, each labelled above.
    int right = client.right;
    int bottom = client.bottom;
    for (int i = 0; i < count; ++i) {
        const SatelliteEntry &sat = fix.satellites[i];
        // The extra pixel keeps a satellite with signal 0 visible as a thin line. At signal 40 the
        // bar is 41 pixels high and its green is 255 * 40 / 100 = 102.
        RECT bar = {right - kBarWidth, bottom - sat.snr - 1, right, bottom};
        HBRUSH brush = CreateSolidBrush(RGB(0, 255 * sat.snr / 100, 0));
        FillRect(dc, &bar, brush);
        DeleteObject(brush);
        SatelliteName name = NameOf(sat.prn);
        swprintf(label, 8, L"%2.2d", name.number);
        // Starts 16 pixels above the bar's top, the height of the plot font. The system letter
        // below starts another 16 pixels higher.
        RECT text = {right - kBarWidth, bottom - sat.snr - 17, right, bottom};
        DrawTextW(dc, label, -1, &text, DT_CENTER | DT_SINGLELINE);
        if (name.system) {
            // Two digits fill the bar's width: the system's letter goes on a line above them.
            WCHAR system[2] = {name.system, 0};
            RECT above = {right - kBarWidth, bottom - sat.snr - 33, right, bottom};
            DrawTextW(dc, system, -1, &above, DT_CENTER | DT_SINGLELINE);
        }
        right -= kBarWidth;
    }

    // Sky plot labels: the light green is their background colour; the text stays black.
    COLORREF previousColour = SetBkColor(dc, kLabelColour);
    for (int i = 0; i < count; ++i) {
        const SatelliteEntry &sat = fix.satellites[i];
        // halfAzimuth counts in steps of two degrees, so 45 means 90°, due east.
        double azimuth = sat.halfAzimuth * (2 * kPi / 180);
        double elevation = sat.elevation * kPi / 180;
        // The horizon lies on the outer circle and the zenith at the centre. A satellite at
        // azimuth 90° and elevation 60° has a radius of about 50 and appears that far to the right
        // of the centre.
        double r = std::cos(elevation) * 100.0;
        int x = (int)std::trunc(std::sin(azimuth) * r + cx);
        int y = (int)std::trunc(cx - std::cos(azimuth) * r);
        SatelliteName name = NameOf(sat.prn);
        RECT box = {x - 8, y - 8, x + 8, y + 8};
        if (name.system) {
            swprintf(label, 8, L"%lc%2.2d", (wint_t)name.system, name.number);
            // The letter makes the label three characters long, so the box grows from 16 to 24
            // pixels and stays centred on the satellite.
            box.left -= 4;
            box.right += 4;
        } else {
            swprintf(label, 8, L"%2.2d", sat.prn);
        }
        DrawTextW(dc, label, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SetBkColor(dc, previousColour);
    SelectObject(dc, previousFont);
    DeleteObject(font);
}

void DrawTextPart(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText) {
    HBRUSH yellow = CreateSolidBrush(kYellow);
    HPEN black = CreatePen(PS_SOLID, 1, kBlack);
    HGDIOBJ previousBrush = SelectObject(dc, yellow);
    HGDIOBJ previousPen = SelectObject(dc, black);
    COLORREF previousText = SetTextColor(dc, kBlack);
    COLORREF previousBack = SetBkColor(dc, kYellow);
    LOGFONTW textFont = FixedFont(18);
    HFONT font = CreateFontIndirectW(&textFont);
    HGDIOBJ previousFont = SelectObject(dc, font);

    WCHAR line[640];
    RECT area = client;
    swprintf(line, 640, L"%ls %d Km/h", CompassPoints[CompassIndex(fix.course)], (int)fix.speed);
    DrawTextW(dc, line, -1, &area, DT_RIGHT | DT_SINGLELINE);

    area = client;
    swprintf(line, 640, L"%f\r\n%f", fix.longitude, fix.latitude);
    DrawTextW(dc, line, -1, &area, 0);

    area = client;
    // Room for two lines of the 18-pixel font: the time, and the status text under it. Without
    // DT_SINGLELINE, DrawTextW breaks the line at the \r\n.
    area.top = area.bottom - 36;
    SYSTEMTIME time{};
    FileTimeToSystemTime(&fix.fixTime, &time);
    swprintf(line, 640, L"%2.2d:%2.2d:%2.2d UTC\r\n%ls", time.wHour, time.wMinute, time.wSecond,
             statusText ? statusText : L"");
    DrawTextW(dc, line, -1, &area, 0);

    SelectObject(dc, previousFont);
    DeleteObject(font);
    SelectObject(dc, previousBrush);
    SelectObject(dc, previousPen);
    DeleteObject(yellow);
    DeleteObject(black);
    SetTextColor(dc, previousText);
    SetBkColor(dc, previousBack);
}

} // namespace

int CompassIndex(int course) {
    // Rounds to the nearest of sixteen 22.5° sectors; the 180 is the half step. Course 11 gives
    // 356 / 360 = 0 (N), 12 gives 372 / 360 = 1 (NNE), and 360 gives 16, the second N.
    int index = (16 * course + 180) / 360;
    if (index >= 0 && index < kCompassPointCount)
        return index;
    // Only courses outside the usual turn get here. For -90 the first formula gives -3; turned
    // into 270 it gives 4500 / 360 = 12, which is W.
    int turned = course % 360;
    if (turned < 0)
        turned += 360;
    return (16 * turned + 180) / 360;
}

void DrawStatus(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText) {
    DrawPlotPart(dc, client, fix);
    DrawTextPart(dc, client, fix, statusText);
}

// Only a reference is kept, so the engine must outlive the view.
StatusView::StatusView(const MuxEngine &engine) : engine_(engine) {}

BOOL StatusView::PreCreateWindow(CREATESTRUCTW &cs) {
    cs.style &= ~(LONG)WS_BORDER;
    // CS_HREDRAW and CS_VREDRAW repaint the whole view on a size change, which it needs because
    // the plot and the bars are placed from the client size.
    cs.lpszClass =
        AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, nullptr,
                            (void *)(uintptr_t)(SYS_COLOR_INDEX_FLAG | (COLOR_WINDOW + 1)));
    return CWnd::PreCreateWindow(cs);
}

void StatusView::OnPaint() {
    CPaintDC paint(this);
    CDC memory;
    memory.CreateCompatibleDC(&paint);
    RECT client;
    GetClientRect(&client);
    // Made from the window's context, not from memory: a new memory context holds a monochrome
    // bitmap, and one compatible with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(paint, client.right, client.bottom);
    HGDIOBJ previous = memory.SelectObject(bitmap);

    DrawStatus(memory, client, engine_.lastFix, engine_.statusText.c_str());

    paint.BitBlt(0, 0, client.right, client.bottom, &memory, 0, 0, SRCCOPY);
    // Takes the bitmap out of the memory context so that it can be deleted.
    memory.SelectObject(previous);
    DeleteObject(bitmap);
    memory.DeleteDC();
}
