#include "ui/status_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBarWidth = 16;

int Scaled(int model, double scale) { return (int)std::lround(model * scale); }

} // namespace

SatelliteName NameOfSatellite(int prn) {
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

int SatellitesToDraw(const FixRecord &fix) {
    int count = fix.satelliteCount;
    if (count < 0)
        return 0;
    return count > FIX_MAX_SATELLITES ? FIX_MAX_SATELLITES : count;
}

double StatusScale(int width, int height) {
    double scale = std::min((double)width / kModelWidth, (double)height / kModelHeight);
    // The handheld's own width keeps the model's pixels down to the height where the plot
    // and the time box still clear each other (the frame's command bar takes some of 320).
    constexpr int kLowestModelHeight = 256;
    if (scale < 1 && width >= kModelWidth && height >= kLowestModelHeight)
        return 1;
    if (scale < 1)
        scale = std::min((double)width / kModelWidth, (double)height / kLowestModelHeight);
    return scale > 0 ? scale : 0.01;
}

StatusLayout LayoutStatus(const RECT &client, const FixRecord &fix, int timeBoxWidth,
                          int labelWidth) {
    StatusLayout l;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const double s = StatusScale(width, height);
    l.scale = s;
    l.plotX = width / 2;
    l.plotY = std::min(width / 2, height / 2); // at the top, as high as the area allows
    l.plotRadius = Scaled(100, s);
    l.innerRadius = Scaled(50, s);
    l.lineWidth = std::max(1, Scaled(1, s));
    l.plotFontHeight = std::max(1, Scaled(16, s));
    l.textFontHeight = std::max(1, Scaled(18, s));
    l.headingDot = Scaled(4, s);
    l.headingPen = std::max(1, Scaled(7, s));
    l.labelHalf = Scaled(8, s);
    l.letterWiden = Scaled(4, s);
    l.timeBox = {client.left, client.bottom - 2 * l.textFontHeight, client.left + timeBoxWidth,
                 client.bottom};

    const int count = SatellitesToDraw(fix);
    l.barCount = count;
    if (count == 0)
        return l;
    bool anyLetter = false;
    for (int i = 0; i < count; ++i)
        anyLetter = anyLetter || NameOfSatellite(fix.satellites[i].prn).system != 0;

    // Beside the time box at the bottom, or standing on it when they would be too thin there.
    const int full = std::max(1, Scaled(kBarWidth, s));
    const int gap = Scaled(2, s);
    int bottom = client.bottom;
    int left = l.timeBox.right + gap;
    auto fits = [&](int from) { return count * full <= client.right - from; };
    int barWidth = 0;
    const int right = client.right;
    bool staggered = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int room = client.right - left;
        if (fits(left)) {
            barWidth = full;
        } else if (room / count >= labelWidth) {
            barWidth = room / count;
        } else {
            // Labels wider than the bars: room for one label's width kept on the left, where
            // the labels, moved as one to stay inside on the right, may reach past the bars.
            barWidth = (room - labelWidth - 2) / count;
            staggered = true;
        }
        if (attempt == 0 && barWidth * 2 < labelWidth) {
            bottom = l.timeBox.top;
            left = client.left;
            staggered = false;
            continue;
        }
        break;
    }
    barWidth = std::max(1, barWidth);

    for (int i = 0; i < count; ++i) {
        const SatelliteEntry &sat = fix.satellites[i];
        int barHeight = std::max(1, Scaled(sat.snr + 1, s));
        // Narrowed bars keep a pixel of white between them.
        int space = barWidth < full && barWidth >= 3 ? std::max(1, Scaled(1, s)) : 0;
        l.bars[i] = {right - barWidth * (i + 1) + space, bottom - barHeight, right - barWidth * i,
                     bottom};
    }
    const int line = l.plotFontHeight;
    if (!staggered) {
        for (int i = 0; i < count; ++i) {
            const RECT &bar = l.bars[i];
            l.numbers[i] = {bar.left, bar.top - line, bar.right, bar.top};
            if (NameOfSatellite(fix.satellites[i].prn).system)
                l.letters[i] = {bar.left, bar.top - 2 * line, bar.right, bar.top - line};
        }
        return l;
    }
    // Labels wider than their bars: each as low above its own bar as it can go without
    // touching a bar or a label placed before it, so labels climb over taller neighbours
    // and never overlap.
    const int labelBox = labelWidth + 2;
    l.labelRows = (labelBox + barWidth - 1) / barWidth;
    const int shift = std::max(0, (l.bars[0].left + l.bars[0].right) / 2 - labelBox / 2 + labelBox -
                                      client.right);
    RECT placed[FIX_MAX_SATELLITES];
    const int ceiling = client.top + 2 * l.textFontHeight;
    int climbed = client.bottom;
    auto overlaps = [](const RECT &a, const RECT &b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    for (int i = 0; i < count; ++i) {
        const RECT &bar = l.bars[i];
        const bool letter = NameOfSatellite(fix.satellites[i].prn).system != 0;
        const int height = letter ? 2 * line : line;
        const int boxLeft = (bar.left + bar.right) / 2 - labelBox / 2 - shift;
        int labelBottom = bar.top;
        for (bool moved = true; moved;) {
            moved = false;
            RECT box = {boxLeft, labelBottom - height, boxLeft + labelBox, labelBottom};
            for (int j = 0; j < count; ++j) {
                if (overlaps(box, l.bars[j]) && l.bars[j].top < labelBottom) {
                    labelBottom = l.bars[j].top;
                    moved = true;
                }
                if (j < i && overlaps(box, placed[j]) && placed[j].top < labelBottom) {
                    labelBottom = placed[j].top;
                    moved = true;
                }
            }
        }
        placed[i] = {boxLeft, labelBottom - height, boxLeft + labelBox, labelBottom};
        l.numbers[i] = {boxLeft, labelBottom - line, boxLeft + labelBox, labelBottom};
        if (letter)
            l.letters[i] = {boxLeft, labelBottom - 2 * line, boxLeft + labelBox,
                            labelBottom - line};
        climbed = std::min(climbed, (int)placed[i].top);
    }
    if (climbed >= ceiling)
        return l;
    // Climbing would reach the lines at the top (a low window): rows of their own instead,
    // right above the tallest bar, labels k bars apart sharing one.
    int tallest = 0;
    for (int i = 0; i < count; ++i)
        tallest = std::max(tallest, (int)(bottom - l.bars[i].top));
    const int block = anyLetter ? 2 * line : line;
    for (int i = 0; i < count; ++i) {
        const RECT &bar = l.bars[i];
        int rowBottom = bottom - tallest - (i % l.labelRows) * block;
        int boxLeft = (bar.left + bar.right) / 2 - labelBox / 2 - shift;
        l.numbers[i] = {boxLeft, rowBottom - line, boxLeft + labelBox, rowBottom};
        l.letters[i] = RECT{};
        if (NameOfSatellite(fix.satellites[i].prn).system)
            l.letters[i] = {boxLeft, rowBottom - 2 * line, boxLeft + labelBox, rowBottom - line};
    }
    return l;
}
