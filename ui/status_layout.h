// Where each part of the status picture goes in a client area of any size. The handheld's
// 240 x 320 picture is the model: a larger area draws it scaled by one factor (the smaller of
// width / 240 and height / 320), so proportions hold and nothing leaves the area; areas of the
// handheld's width from 256 pixels high keep the model's own pixels. The signal bars narrow
// to fit beside the time box, or stand on it when they would be too narrow there; labels
// wider than their bars climb over their neighbours' bars and labels so that none overlap.
// All coordinates are the client's (logical pixels).
#pragma once

#include "engine/fix_record.h"

#include <platform/ui/gdi.h>

constexpr int kModelWidth = 240;
constexpr int kModelHeight = 320;

// A satellite as its bar and plot label name it: the systems that the any-talker reading
// numbers above 100 (SDK header) get their letter and their number within the system.
struct SatelliteName {
    WCHAR system; // 0 for GPS, SBAS and GLONASS, which keep their NMEA numbers
    int number;
};
SatelliteName NameOfSatellite(int prn);

// Entries of the record to draw: the count, kept within 0..16.
int SatellitesToDraw(const FixRecord &fix);

// The factor of the model's sizes for a client area.
double StatusScale(int width, int height);

struct StatusLayout {
    double scale = 1;
    int plotX = 0, plotY = 0, plotRadius = 0, innerRadius = 0;
    int lineWidth = 1;                            // circles and cross
    int plotFontHeight = 16, textFontHeight = 18; // lfHeight; also their line heights
    int headingDot = 4, headingPen = 7;
    int labelHalf = 8, letterWiden = 4; // sky plot label box: half size, wider with a letter
    RECT timeBox{};                     // the two lines at the bottom left
    int barCount = 0;
    RECT bars[FIX_MAX_SATELLITES]{};
    RECT numbers[FIX_MAX_SATELLITES]{}; // each bar's number
    RECT letters[FIX_MAX_SATELLITES]{}; // its system letter above the number; empty when none
    int labelRows = 1;                  // 1: each label right above its own bar
    // Filled by MeasureStatus (status_view.h): where the text lines fall.
    RECT speedLine{};        // top right; empty when the state shows no speed
    RECT positionLines[2]{}; // top left: the position, or what the state says instead
};

// The geometry for a record. timeBoxWidth: the wider of the time box's two lines in the text
// font; labelWidth: two digits in the plot font (both measured by the caller at the scale's
// font heights).
StatusLayout LayoutStatus(const RECT &client, const FixRecord &fix, int timeBoxWidth,
                          int labelWidth);
