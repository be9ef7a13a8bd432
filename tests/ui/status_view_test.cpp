// The status picture by its pixels, drawn into a memory bitmap as the view's paint does.
#include "ui/status_view.h"

#include <platform/ui/app.h>
#include <platform/ui/gdi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kLabelGreen = 0xC0FFC0;

// A memory context with a bitmap of the client's size, the status picture drawn on it.
class Canvas {
public:
    Canvas(const FixRecord &fix, int width = 240, int height = 300, const WCHAR *status = L"")
        : width_(width), height_(height) {
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateCompatibleBitmap(dc_, width, height);
        previous_ = SelectObject(dc_, bitmap_);
        RECT client = {0, 0, width, height};
        DrawStatus(dc_, client, fix, status);
    }
    ~Canvas() {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool SameAs(const Canvas &other) const {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (At(x, y) != other.At(x, y))
                    return false;
        return true;
    }
    // Centre of the pixels of one colour, and how many there are.
    int CountOf(COLORREF colour, double *cx = nullptr, double *cy = nullptr) const {
        int n = 0;
        double sx = 0, sy = 0;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (At(x, y) == colour) {
                    ++n;
                    sx += x;
                    sy += y;
                }
        if (n && cx)
            *cx = sx / n;
        if (n && cy)
            *cy = sy / n;
        return n;
    }

private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_;
};

FixRecord NoFix() {
    FixRecord fix;
    std::memset(&fix, 0, sizeof fix);
    return fix;
}

FixRecord Moving(int speed, int course) {
    FixRecord fix = NoFix();
    fix.speed = (int16_t)speed;
    fix.course = (int16_t)course;
    return fix;
}

FixRecord WithSatellite(int elevation, int halfAzimuth, int snr = 40) {
    FixRecord fix = NoFix();
    fix.satelliteCount = 1;
    fix.satellites[0] = SatelliteEntry{7, (uint8_t)elevation, (uint8_t)halfAzimuth, (uint8_t)snr};
    return fix;
}

class StatusViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(platform::ui::EnsureApplication()); }
};

TEST_F(StatusViewTest, PlotCentreIsHalfTheWidthWithRedDotAndNothingElseWithoutFix) {
    Canvas c(NoFix());
    // The cross lines meet at (120, 120): one black row and one black column.
    EXPECT_EQ(c.At(60, 120), kBlack);
    EXPECT_EQ(c.At(60, 119), kWhite);
    EXPECT_EQ(c.At(60, 121), kWhite);
    EXPECT_EQ(c.At(120, 60), kBlack);
    EXPECT_EQ(c.At(119, 60), kWhite);
    EXPECT_EQ(c.At(121, 60), kWhite);
    // Horizon circle of radius 100 and the 60-degree circle of radius 50.
    EXPECT_EQ(c.At(20, 120), kBlack);
    EXPECT_EQ(c.At(19, 120), kWhite);
    // Column 95 (25 left of the centre) meets each circle twice and the cross once.
    auto blackNear = [&](int x, int y) {
        for (int d = -2; d <= 2; ++d)
            if (c.At(x, y + d) == kBlack)
                return true;
        return false;
    };
    for (int y : {23, 77, 120, 163, 217})
        EXPECT_TRUE(blackNear(95, y)) << y;
    for (int y : {10, 50, 100, 140, 190, 230})
        EXPECT_EQ(c.At(95, y), kWhite) << y;
    // Speed 0: the red dot at the centre.
    EXPECT_EQ(c.At(120, 120), kRed);
    EXPECT_EQ(c.At(118, 122), kRed);
    // No satellites: no bars in the bottom right, no plot labels anywhere.
    for (int y = c.Height() - 60; y < c.Height(); ++y)
        for (int x = 160; x < c.Width(); ++x)
            ASSERT_EQ(c.At(x, y), kWhite) << x << "," << y;
    EXPECT_EQ(c.CountOf(kLabelGreen), 0);
    // Text lines on yellow: speed top right, position top left, time and routing bottom left.
    EXPECT_GT(c.CountOf(RGB(255, 255, 0)), 0);
}

TEST_F(StatusViewTest, HeadingMarkFollowsSpeedAndCourse) {
    struct Case {
        int speed, course;
        std::vector<POINT> red, notRed;
    };
    const Case cases[] = {
        // Speed 3: the dot only (its box ends at 123; row 116 is its black outline).
        {3, 90, {{120, 120}}, {{126, 120}, {120, 116}, {120, 112}}},
        // Speed 4: a vector of 2 pixels (the 7-pixel pen reaches 3 more around its ends).
        {4, 0, {{120, 120}, {120, 116}}, {{120, 112}, {120, 100}}},
        {4, 90, {{120, 120}, {124, 120}}, {{128, 120}, {150, 120}}},
        // Speed 199: 100 pixels, to the horizon; course 0 up, 90 to the right.
        {199, 0, {{120, 70}, {120, 22}}, {{120, 14}, {170, 120}}},
        {199, 90, {{170, 120}, {216, 120}}, {{225, 120}, {120, 70}}},
    };
    for (const Case &k : cases) {
        Canvas c(Moving(k.speed, k.course));
        for (POINT p : k.red)
            EXPECT_EQ(c.At(p.x, p.y), kRed)
                << k.speed << "/" << k.course << " at " << p.x << "," << p.y;
        for (POINT p : k.notRed)
            EXPECT_NE(c.At(p.x, p.y), kRed)
                << k.speed << "/" << k.course << " at " << p.x << "," << p.y;
    }
}

TEST_F(StatusViewTest, CompassNamesCoverTwentyTwoAndAHalfDegreesAndStayInTheTable) {
    struct Case {
        int course;
        const WCHAR *name;
    };
    const Case cases[] = {
        {0, L" N "},
        {11, L" N "},
        {12, L"NNE"},
        {90, L" E "},
        {180, L" S "},
        {348, L"NNW"},
        {349, L" N "},
        {360, L" N "},
        {-33, L" N "},
        {371, L" N "},
        // Outside the table's range the course is taken by whole turns.
        {-34, L" NW"},
        {372, L"NNE"},
        {450, L" E "},
        {-90, L" W "},
        {500, L" SE"},
        {32767, L" N "},
        {-32768, L" N "},
    };
    for (const Case &k : cases) {
        int index = CompassIndex(k.course);
        ASSERT_GE(index, 0) << k.course;
        ASSERT_LT(index, kCompassPointCount) << k.course;
        EXPECT_STREQ(CompassPoints[index], k.name) << k.course;
    }
    // On screen: with the dot (speed 3) only the speed line depends on the course.
    Canvas north(Moving(3, 0));
    for (int course : {11, 349, 360})
        EXPECT_TRUE(Canvas(Moving(3, course)).SameAs(north)) << course;
    Canvas nne(Moving(3, 12)), nnw(Moving(3, 348));
    EXPECT_FALSE(nne.SameAs(north));
    EXPECT_FALSE(nnw.SameAs(north));
    EXPECT_FALSE(nnw.SameAs(nne));
}

TEST_F(StatusViewTest, SatelliteLabelsSitOnTheSkyPlot) {
    struct Case {
        int elevation, halfAzimuth;
        double x, y;
    };
    const Case cases[] = {
        {90, 0, 120, 120},  // overhead: the centre
        {0, 0, 120, 20},    // horizon, north: top of the circle
        {0, 45, 219, 120},  // horizon, east (azimuth 90): right of the circle
        {60, 90, 120, 170}, // 60 degrees, south: on the inner circle
    };
    for (const Case &k : cases) {
        Canvas c(WithSatellite(k.elevation, k.halfAzimuth));
        double x = 0, y = 0;
        ASSERT_GT(c.CountOf(kLabelGreen, &x, &y), 60) << k.elevation << "/" << k.halfAzimuth;
        EXPECT_NEAR(x, k.x, 2.5) << k.elevation << "/" << k.halfAzimuth;
        EXPECT_NEAR(y, k.y, 2.5) << k.elevation << "/" << k.halfAzimuth;
    }
}

TEST_F(StatusViewTest, SignalBarsStandFromTheRightEdgeWithTheirHeightAndGreen) {
    FixRecord fix = NoFix();
    fix.satelliteCount = 2;
    fix.satellites[0] = SatelliteEntry{12, 45, 10, 50};
    fix.satellites[1] = SatelliteEntry{7, 30, 100, 0};
    Canvas c(fix);
    int b = c.Height();
    // Entry 0, rightmost: SNR 50 is green 127 and 51 pixels high.
    EXPECT_EQ(c.At(224, b - 1), RGB(0, 127, 0));
    EXPECT_EQ(c.At(239, b - 1), RGB(0, 127, 0));
    EXPECT_EQ(c.At(231, b - 51), RGB(0, 127, 0));
    EXPECT_NE(c.At(231, b - 52), RGB(0, 127, 0));
    // Entry 1 to its left: SNR 0 is a black bar one pixel high.
    EXPECT_EQ(c.At(208, b - 1), kBlack);
    EXPECT_EQ(c.At(223, b - 1), kBlack);
    EXPECT_EQ(c.At(208, b - 2), kWhite);
    EXPECT_EQ(c.At(207, b - 1), kWhite);
    // Each bar carries its PRN right above it (dark glyph pixels in the label's band).
    auto darkIn = [&](int left, int top) {
        int n = 0;
        for (int y = top; y < top + 16; ++y)
            for (int x = left; x < left + 16; ++x)
                n += GetGValue(c.At(x, y)) < 128;
        return n;
    };
    EXPECT_GT(darkIn(224, b - 67), 5);
    EXPECT_GT(darkIn(208, b - 17), 5);
    // Nothing further left.
    for (int y = b - 60; y < b; ++y)
        EXPECT_EQ(c.At(200, y), kWhite) << y;
}

TEST_F(StatusViewTest, SatelliteCountBeyondTheRecordDrawsSixteen) {
    FixRecord fix = NoFix();
    for (auto &sat : fix.satellites)
        sat = SatelliteEntry{1, 45, 0, 30};
    fix.satelliteCount = 99;
    Canvas c(fix, 300, 300);
    // Sixteen bars from the right edge, none under the time box at the bottom left.
    EXPECT_EQ(c.At(299, 299), RGB(0, 76, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    RECT client = {0, 0, 300, 300};
    StatusLayout layout = MeasureStatus(dc, client, fix, L"", StatusState{});
    DeleteDC(dc);
    EXPECT_EQ(layout.barCount, 16);
    EXPECT_GE(layout.bars[15].left, layout.timeBox.right);
    EXPECT_EQ(c.At(layout.bars[15].left, layout.bars[15].bottom - 1), RGB(0, 76, 0));
    fix.satelliteCount = -5;
    Canvas none(fix, 300, 300);
    EXPECT_EQ(none.At(299, 299), kWhite);
}

} // namespace
