/*
 * Draws the status window into an off-screen bitmap and checks the result, for tests that need no
 * window on screen. A test takes one of the fixed records or its own and builds a Picture, which
 * draws the record and measures its layout with the same arguments. The layout can then go through
 * KeepsTheRules, while the pixels are counted by colour or saved as a PNG in the artifacts folder.
 * Rectangles are half-open throughout: right and bottom are the first coordinates outside.
 */
#include "status_pictures.h"

#include <platform/timing.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace status_pictures {

namespace {

// Everything not set later stays zero, so a record has no fix and no satellites until its builder
// adds them. The time is constant, which keeps the pictures the same from run to run.
FixRecord Base() {
    FixRecord fix;
    std::memset(&fix, 0, sizeof fix);
    SYSTEMTIME time = {2026, 3, 0, 22, 12, 34, 56, 0};
    SystemTimeToFileTime(&time, &fix.fixTime);
    return fix;
}

bool Overlap(const RECT &a, const RECT &b) {
    // An empty rectangle covers nothing, but the comparison below would count one lying within
    // another: 5..5 inside 0..10 passes both tests. Rectangles that only share an edge, such as
    // 0..10 and 10..20, do not overlap.
    if (a.right <= a.left || a.bottom <= a.top || b.right <= b.left || b.bottom <= b.top)
        return false;
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const RECT &r, const RECT &client) {
    return r.left >= client.left && r.top >= client.top && r.right <= client.right &&
           r.bottom <= client.bottom;
}

std::string Text(const RECT &r) {
    std::ostringstream out;
    out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
    return out.str();
}

} // namespace

FixRecord LiveFix() {
    FixRecord fix = Base();
    fix.longitude = -3.703790;
    fix.latitude = 40.416775;
    fix.speed = 30;
    fix.course = 60;
    fix.fixQuality = 1;
    fix.satellitesUsed = 7;
    fix.satelliteCount = 9;
    const SatelliteEntry sats[9] = {{2, 60, 20, 45},   {5, 30, 60, 38},   {7, 75, 100, 48},
                                    {12, 15, 150, 22}, {15, 45, 130, 41}, {18, 20, 30, 30},
                                    {21, 50, 170, 44}, {25, 10, 80, 15},  {29, 35, 115, 36}};
    std::memcpy(fix.satellites, sats, sizeof sats);
    return fix;
}

FixRecord SixteenOfFourSystems() {
    FixRecord fix = LiveFix();
    fix.satelliteCount = 16;
    const int prns[4][4] = {{3, 8, 14, 27},
                            {66, 72, 80, 87},
                            {PRN_GALILEO_OFFSET + 1, PRN_GALILEO_OFFSET + 4,
                             PRN_GALILEO_OFFSET + 11, PRN_GALILEO_OFFSET + 26},
                            {PRN_BEIDOU_OFFSET + 1, PRN_BEIDOU_OFFSET + 7, PRN_BEIDOU_OFFSET + 19,
                             PRN_BEIDOU_OFFSET + 30}};
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 4; ++k) {
            // Runs from 0 to 15, so the nine satellites of LiveFix are all replaced while its
            // position and speed stay. The remainders spread the values within a byte: i = 5 gives
            // 8 + 40 = 48, 55 and 22 + 25 = 47.
            int i = s * 4 + k;
            fix.satellites[i] =
                SatelliteEntry{(uint8_t)prns[s][k], (uint8_t)(8 + 23 * i % 75),
                               (uint8_t)(47 * i % 180), (uint8_t)(22 + 17 * i % 30)};
        }
    return fix;
}

FixRecord SearchingReceiver() {
    FixRecord fix = Base();
    fix.satelliteCount = 5;
    // Five of LiveFix's satellites, each with a lower last value. fixQuality and satellitesUsed
    // remain 0 from Base.
    const SatelliteEntry sats[5] = {
        {5, 30, 60, 18}, {12, 15, 150, 12}, {18, 20, 30, 25}, {25, 10, 80, 9}, {29, 35, 115, 14}};
    std::memcpy(fix.satellites, sats, sizeof sats);
    return fix;
}

Picture::Picture(int width, int height, const FixRecord &fix, const StatusState &state,
                 const WCHAR *status, HDC like)
    : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(like);
    bitmap_ = CreateCompatibleBitmap(like ? like : dc_, width, height);
    // The DC's first bitmap is kept because the destructor must select it again: GDI does not
    // delete a bitmap that is still selected into a DC.
    previous_ = SelectObject(dc_, bitmap_);
    RECT client = Client();
    DrawStatus(dc_, client, fix, status, state);
    layout_ = MeasureStatus(dc_, client, fix, status, state);
}

Picture::~Picture() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

int Picture::CountIn(const RECT &r, COLORREF colour) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += At(x, y) == colour;
    return n;
}

void Picture::Save(const std::string &name) const {
    QImage image(width_, height_, QImage::Format_RGB32);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            COLORREF c = At(x, y);
            // The channels are moved one by one because COLORREF has red in its lowest byte and
            // QRgb has blue there.
            image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
    EXPECT_TRUE(image.save(QString::fromStdString(ArtifactPath(name)), "PNG")) << name;
}

::testing::AssertionResult KeepsTheRules(const StatusLayout &l, const RECT &client,
                                         const FixRecord &fix) {
    const int count = SatellitesToDraw(fix);
    // Checked first, because `count` is the bound for reading the bars, numbers and letters below.
    if (l.barCount != count)
        return ::testing::AssertionFailure() << l.barCount << " bars for " << count;
    RECT plot = {l.plotX - l.plotRadius, l.plotY - l.plotRadius, l.plotX + l.plotRadius,
                 l.plotY + l.plotRadius};
    if (!Inside(plot, client))
        return ::testing::AssertionFailure() << "plot " << Text(plot) << " leaves the window";
    // The nearest point of the time box to the plot's centre lies outside the circle.
    double nx = std::clamp<double>(l.plotX, l.timeBox.left, l.timeBox.right);
    double ny = std::clamp<double>(l.plotY, l.timeBox.top, l.timeBox.bottom);
    // The plot counts as a circle, not as its square. With centre (100,100) and radius 50, a box
    // whose nearest corner is (130,145) is 54.1 away and passes, though that corner lies in the
    // square. Touching the circle is allowed.
    if (std::hypot(nx - l.plotX, ny - l.plotY) < l.plotRadius)
        return ::testing::AssertionFailure() << "time box " << Text(l.timeBox) << " in the plot";
    std::vector<std::pair<std::string, RECT>> texts = {{"speed line", l.speedLine},
                                                       {"position line 1", l.positionLines[0]},
                                                       {"position line 2", l.positionLines[1]},
                                                       {"time box", l.timeBox}};
    for (int i = 0; i < count; ++i) {
        const RECT &bar = l.bars[i];
        // Even the weakest satellite must show a bar of at least one pixel each way.
        if (bar.right - bar.left < 1 || bar.bottom - bar.top < 1 || !Inside(bar, client))
            return ::testing::AssertionFailure() << "bar " << i << " " << Text(bar);
        if (Overlap(bar, l.timeBox))
            return ::testing::AssertionFailure() << "bar " << i << " under the time box";
        for (int j = 0; j < i; ++j)
            if (Overlap(bar, l.bars[j]))
                return ::testing::AssertionFailure() << "bars " << j << " and " << i;
        if (!Inside(l.numbers[i], client))
            return ::testing::AssertionFailure() << "label " << i << " " << Text(l.numbers[i]);
        texts.push_back({"label " + std::to_string(i), l.numbers[i]});
        // An empty rectangle means that the satellite has no letter; it is neither checked nor
        // compared.
        if (l.letters[i].right > l.letters[i].left) {
            if (!Inside(l.letters[i], client))
                return ::testing::AssertionFailure() << "letter " << i;
            texts.push_back({"letter " + std::to_string(i), l.letters[i]});
        }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // Empty texts may lie anywhere. The inner loop stops at i, so each pair is compared once
        // and no text with itself.
        if (!Inside(texts[i].second, client) && texts[i].second.right > texts[i].second.left)
            return ::testing::AssertionFailure()
                   << texts[i].first << " " << Text(texts[i].second) << " leaves the window";
        for (size_t j = 0; j < i; ++j)
            if (Overlap(texts[i].second, texts[j].second))
                return ::testing::AssertionFailure()
                       << texts[j].first << " " << Text(texts[j].second) << " and "
                       << texts[i].first << " " << Text(texts[i].second) << " overlap";
    }
    return ::testing::AssertionSuccess();
}

std::string ArtifactPath(const std::string &name) {
    std::filesystem::create_directories(UI_ARTIFACTS_DIR);
    return std::string(UI_ARTIFACTS_DIR) + "/" + name;
}

} // namespace status_pictures
