/*
 * Paints one status picture from a record, a routing text and a stream state. ComposeTexts settles
 * the strings, Measure sizes them in the fonts that will draw them and passes the widths to
 * LayoutStatus, and DrawStatus and MeasureStatus share the resulting geometry. DrawPlotPart has to
 * run before DrawTextPart because it clears the background. StatusView feeds this from the engine
 * and keeps the state it painted for Shows to compare. GDI objects selected into the caller's dc
 * are swapped back for the previous ones before they are deleted.
 */
#include "ui/status_view.h"

#include "engine/mux_engine.h"

#include <platform/timing.h>
#include <platform/ui/dc.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

// Names are padded to three characters so that, in the fixed-pitch font, the speed line does not
// shift as the course changes.
const WCHAR *const CompassPoints[kCompassPointCount] = {
    L" N ", L"NNE", L" NE", L"ENE", L" E ", L"ESE", L" SE", L"SSE", L" S ",
    L"SSW", L" SW", L"WSW", L" W ", L"WNW", L" NW", L"NNW", L" N "};

const WCHAR kNoFixLines[] = L"SIN POSICIÓN\r\nBuscando satélites";
const WCHAR kStaleLinesFormat[] = L"SIN DATOS\r\nhace %d s";
const WCHAR kNoSourceLines[] = L"SIN FUENTE GPS\r\nMenú GPS: Seleccionar";

namespace {

constexpr double kPi = 3.1415927;
// A COLORREF holds its bytes as 0x00BBGGRR, so red is the lowest byte and 0x00FFFF is yellow.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kOrange = 0x00A5FF; // the position lines when they hold no position
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kLabelColour = 0xC0FFC0;
constexpr int kLineSize = 640;

LOGFONTW FixedFont(LONG height) {
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    font.lfPitchAndFamily = FIXED_PITCH;
    return font;
}

// NoFix counts as live: its cycles still close, so speed and heading stay visible. Stale and
// NoSource hide both.
bool ShowsMotion(const StatusState &state) {
    return state.kind == StreamState::Fix || state.kind == StreamState::NoFix;
}

// The texts of one picture.
struct StatusTexts {
    WCHAR speed[64] = L"";
    WCHAR position[160] = L"";
    // Makes DrawTextPart put orange instead of yellow behind the position lines.
    bool positionIsState = false;
    WCHAR timeLine[32] = L"";
    // Borrowed from the caller, not copied, so the caller's text must outlive this struct.
    const WCHAR *status = L"";
};

StatusTexts ComposeTexts(const FixRecord &fix, const WCHAR *statusText, const StatusState &state) {
    StatusTexts t;
    t.status = statusText ? statusText : L"";
    if (ShowsMotion(state))
        swprintf(t.speed, 64, L"%ls %d Km/h", CompassPoints[CompassIndex(fix.course)],
                 (int)fix.speed);
    switch (state.kind) {
    case StreamState::Fix:
        swprintf(t.position, 160, L"%f\r\n%f", fix.longitude, fix.latitude);
        break;
    case StreamState::NoFix:
        swprintf(t.position, 160, L"%ls", kNoFixLines);
        break;
    case StreamState::Stale:
        swprintf(t.position, 160, kStaleLinesFormat, state.staleSeconds);
        break;
    case StreamState::NoSource:
        swprintf(t.position, 160, L"%ls", kNoSourceLines);
        break;
    }
    t.positionIsState = state.kind != StreamState::Fix;
    // A FILETIME of zero stands for a time not yet known. NoFix and Stale show the record's time
    // when there is one, Fix formats it regardless, and NoSource gets dashes even if an old time
    // remains.
    bool knownTime = fix.fixTime.dwLowDateTime != 0 || fix.fixTime.dwHighDateTime != 0;
    if (state.kind == StreamState::Fix || (knownTime && state.kind != StreamState::NoSource)) {
        SYSTEMTIME time{};
        FileTimeToSystemTime(&fix.fixTime, &time);
        swprintf(t.timeLine, 32, L"%2.2d:%2.2d:%2.2d UTC", time.wHour, time.wMinute, time.wSecond);
    } else {
        swprintf(t.timeLine, 32, L"--:--:-- UTC");
    }
    return t;
}

int TextWidth(HDC dc, const WCHAR *text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text, (int)wcslen(text), &size);
    return size.cx;
}

struct Measured {
    StatusLayout layout;
    StatusTexts texts;
};

Measured Measure(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText,
                 const StatusState &state) {
    Measured m;
    m.texts = ComposeTexts(fix, statusText, state);
    // Text widths depend on the font heights, and the final layout depends on the widths. This
    // first layout, with widths of 0, is used for its two font heights alone.
    StatusLayout sizes = LayoutStatus(client, fix, 0, 0);

    LOGFONTW textFont = FixedFont(sizes.textFontHeight);
    HFONT font = CreateFontIndirectW(&textFont);
    HGDIOBJ previous = SelectObject(dc, font);
    int timeBoxWidth = std::max(TextWidth(dc, m.texts.timeLine), TextWidth(dc, m.texts.status));
    RECT speed{};
    // An empty speed text leaves its rectangle all zero.
    if (m.texts.speed[0]) {
        int width = TextWidth(dc, m.texts.speed);
        speed = {client.right - width, client.top, client.right, client.top + sizes.textFontHeight};
    }
    RECT position[2]{};
    // Splits the position text at its line break to measure each line alone. For "SIN
    // DATOS\r\nhace 7 s" the first length is 9 and the second line starts 2 characters after the
    // break, at "hace 7 s".
    const WCHAR *second = wcsstr(m.texts.position, L"\r\n");
    for (int i = 0; i < 2; ++i) {
        const WCHAR *text = i == 0 ? m.texts.position : (second ? second + 2 : L"");
        int length = i == 0 && second ? (int)(second - m.texts.position) : (int)wcslen(text);
        SIZE size{};
        GetTextExtentPoint32W(dc, text, length, &size);
        int top = client.top + i * sizes.textFontHeight;
        position[i] = {client.left, top, client.left + size.cx, top + sizes.textFontHeight};
    }
    // GDI does not free a font that is still selected, so the old one goes back first.
    SelectObject(dc, previous);
    DeleteObject(font);

    LOGFONTW plotFont = FixedFont(sizes.plotFontHeight);
    font = CreateFontIndirectW(&plotFont);
    previous = SelectObject(dc, font);
    // In a fixed-pitch font any two digits are as wide as "00", so one measurement serves all the
    // bar labels.
    int labelWidth = TextWidth(dc, L"00");
    SelectObject(dc, previous);
    DeleteObject(font);

    m.layout = LayoutStatus(client, fix, timeBoxWidth, labelWidth);
    // These rectangles are filled in after the second LayoutStatus, whose result replaces the
    // whole struct.
    m.layout.speedLine = speed;
    m.layout.positionLines[0] = position[0];
    m.layout.positionLines[1] = position[1];
    return m;
}

void DrawHeading(HDC dc, const StatusLayout &l, const FixRecord &fix) {
    const int x = l.plotX, y = l.plotY;
    // Below a speed of 4 a dot at the centre replaces the heading line.
    if (fix.speed < 4) {
        HBRUSH red = CreateSolidBrush(kRed);
        HGDIOBJ previous = SelectObject(dc, red);
        Ellipse(dc, x - l.headingDot, y - l.headingDot, x + l.headingDot, y + l.headingDot);
        SelectObject(dc, previous);
        DeleteObject(red);
        return;
    }
    HPEN red = CreatePen(PS_SOLID, l.headingPen, kRed);
    HGDIOBJ previous = SelectObject(dc, red);
    MoveToEx(dc, x, y, nullptr);
    double length = (fix.speed + 1) / 2 * l.scale;
    double angle = fix.course * kPi / 180;
    // Course 0 points up and 90 to the right: sine moves x, and cosine is subtracted because y
    // grows downwards.
    LineTo(dc, x + (int)std::trunc(length * std::sin(angle)),
           y - (int)std::trunc(length * std::cos(angle)));
    SelectObject(dc, previous);
    DeleteObject(red);
}

void DrawPlotPart(HDC dc, const RECT &client, const FixRecord &fix, const StatusState &state,
                  const StatusLayout &l) {
    RECT area = client;
    FillRect(dc, &area, (HBRUSH)GetStockObject(WHITE_BRUSH));
    const int x = l.plotX, y = l.plotY, r = l.plotRadius, inner = l.innerRadius;

    // At the handheld's size the context's own 1-pixel pen; scaled up, a pen as thick.
    HPEN wide = l.lineWidth > 1 ? CreatePen(PS_SOLID, l.lineWidth, kBlack) : nullptr;
    HGDIOBJ previousPen = wide ? SelectObject(dc, wide) : nullptr;
    // Ellipse also fills its inside with the current brush, so the larger circle comes first and
    // the cross lines last; otherwise they would be painted over.
    Ellipse(dc, x - r, y - r, x + r, y + r);
    Ellipse(dc, x - inner, y - inner, x + inner, y + inner);
    MoveToEx(dc, x - r, y, nullptr);
    LineTo(dc, x + r, y);
    MoveToEx(dc, x, y - r, nullptr);
    LineTo(dc, x, y + r);
    if (wide) {
        SelectObject(dc, previousPen);
        DeleteObject(wide);
    }

    if (ShowsMotion(state))
        DrawHeading(dc, l, fix);

    LOGFONTW plotFont = FixedFont(l.plotFontHeight);
    HFONT font = CreateFontIndirectW(&plotFont);
    HGDIOBJ previousFont = SelectObject(dc, font);
    WCHAR label[8];

    // Signal bars from the right leftwards, entry 0 rightmost, each labelled above.
    for (int i = 0; i < l.barCount; ++i) {
        const SatelliteEntry &sat = fix.satellites[i];
        // Green follows the signal strength: snr 0 gives black, 50 gives 127 and 100 the full 255.
        HBRUSH brush = CreateSolidBrush(RGB(0, 255 * sat.snr / 100, 0));
        FillRect(dc, &l.bars[i], brush);
        DeleteObject(brush);
        SatelliteName name = NameOfSatellite(sat.prn);
        swprintf(label, 8, L"%2.2d", name.number);
        // DrawTextW takes a non-const RECT, hence the copy out of the const layout.
        RECT text = l.numbers[i];
        DrawTextW(dc, label, -1, &text, DT_CENTER | DT_SINGLELINE);
        if (name.system) {
            // Two digits fill the bar's width: the system's letter goes on a line above them.
            WCHAR system[2] = {name.system, 0};
            RECT above = l.letters[i];
            DrawTextW(dc, system, -1, &above, DT_CENTER | DT_SINGLELINE);
        }
    }

    // Sky plot labels: the light green is their background colour; the text stays black.
    COLORREF previousColour = SetBkColor(dc, kLabelColour);
    for (int i = 0; i < l.barCount; ++i) {
        const SatelliteEntry &sat = fix.satellites[i];
        // Azimuth is stored at half its degrees, so a stored 45 means 90 degrees and lands to the
        // right of the centre.
        double azimuth = sat.halfAzimuth * (2 * kPi / 180);
        double elevation = sat.elevation * kPi / 180;
        // Elevation 90 falls on the centre and 0 on the outer circle; 60 lies halfway, since its
        // cosine is 0.5.
        double distance = std::cos(elevation) * (double)r;
        int lx = (int)std::trunc(std::sin(azimuth) * distance + x);
        int ly = (int)std::trunc(y - std::cos(azimuth) * distance);
        SatelliteName name = NameOfSatellite(sat.prn);
        RECT box = {lx - l.labelHalf, ly - l.labelHalf, lx + l.labelHalf, ly + l.labelHalf};
        if (name.system) {
            swprintf(label, 8, L"%lc%2.2d", (wint_t)name.system, name.number);
            // The system's letter makes the label three characters long; widening both sides
            // equally keeps it centred on the satellite.
            box.left -= l.letterWiden;
            box.right += l.letterWiden;
        } else {
            swprintf(label, 8, L"%2.2d", sat.prn);
        }
        DrawTextW(dc, label, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SetBkColor(dc, previousColour);
    SelectObject(dc, previousFont);
    DeleteObject(font);
}

void DrawTextPart(HDC dc, const RECT &client, const StatusTexts &t, const StatusLayout &l) {
    HBRUSH yellow = CreateSolidBrush(kYellow);
    HPEN black = CreatePen(PS_SOLID, 1, kBlack);
    HGDIOBJ previousBrush = SelectObject(dc, yellow);
    HGDIOBJ previousPen = SelectObject(dc, black);
    COLORREF previousText = SetTextColor(dc, kBlack);
    COLORREF previousBack = SetBkColor(dc, kYellow);
    LOGFONTW textFont = FixedFont(l.textFontHeight);
    HFONT font = CreateFontIndirectW(&textFont);
    HGDIOBJ previousFont = SelectObject(dc, font);

    RECT area = client;
    if (t.speed[0])
        DrawTextW(dc, t.speed, -1, &area, DT_RIGHT | DT_SINGLELINE);

    area = client;
    // Orange applies to the position lines alone; yellow returns before the time and routing lines
    // are drawn.
    if (t.positionIsState)
        SetBkColor(dc, kOrange);
    // Without DT_SINGLELINE, DrawTextW breaks at the \r\n and puts the second half on its own
    // line.
    DrawTextW(dc, t.position, -1, &area, 0);
    SetBkColor(dc, kYellow);

    area = client;
    // Reserves the bottom two text lines, time above routing text.
    area.top = area.bottom - 2 * l.textFontHeight;
    WCHAR line[kLineSize];
    swprintf(line, kLineSize, L"%ls\r\n%ls", t.timeLine, t.status);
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
    // Adding 180 before the division rounds to the nearest point: 45 gives 900 / 360 = 2, " NE".
    // From 349 up the result is 16, the second north.
    int index = (16 * course + 180) / 360;
    if (index >= 0 && index < kCompassPointCount)
        return index;
    // The remainder keeps the sign of the course, so negative ones need a full turn added: -34
    // becomes 326 and gives 14, " NW". Likewise 372 becomes 12 and gives 1, "NNE".
    int turned = course % 360;
    if (turned < 0)
        turned += 360;
    return (16 * turned + 180) / 360;
}

StatusLayout MeasureStatus(HDC dc, const RECT &client, const FixRecord &fix,
                           const WCHAR *statusText, const StatusState &state) {
    return Measure(dc, client, fix, statusText, state).layout;
}

void DrawStatus(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText,
                const StatusState &state) {
    Measured m = Measure(dc, client, fix, statusText, state);
    DrawPlotPart(dc, client, fix, state, m.layout);
    DrawTextPart(dc, client, m.texts, m.layout);
}

void DrawStatus(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText) {
    // A default StatusState is a Fix.
    DrawStatus(dc, client, fix, statusText, StatusState{});
}

StatusView::StatusView(const MuxEngine &engine) : engine_(engine) {}

// The timer and OnPaint share one watch, and extra calls do no harm: the count restarts on a
// change of source or cycle, not on being asked.
StatusState StatusView::Observe() { return watch_.Observe(engine_, GetTickCount()); }

BOOL StatusView::PreCreateWindow(CREATESTRUCTW &cs) {
    cs.style &= ~(LONG)WS_BORDER;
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
    // Created from the paint dc, not the memory one: a new memory dc holds a monochrome bitmap,
    // and a bitmap compatible with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(paint, client.right, client.bottom);
    HGDIOBJ previous = memory.SelectObject(bitmap);

    // The state is taken once, so what Shows later compares is exactly what was drawn, even if the
    // stream goes stale meanwhile.
    paintedState_ = Observe();
    painted_ = true;
    DrawStatus(memory, client, engine_.lastFix, engine_.statusText.c_str(), paintedState_);

    paint.BitBlt(0, 0, client.right, client.bottom, &memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory dc before it can be deleted.
    memory.SelectObject(previous);
    DeleteObject(bitmap);
    memory.DeleteDC();
}
