// Status pictures for the screen's tests: the records of each state, drawing into a memory
// bitmap, the geometry rules every picture keeps, and the PNG artefacts.
#pragma once

#include "ui/status_view.h"

#include <platform/ui/gdi.h>

#include <gtest/gtest.h>

#include <string>

namespace status_pictures {

// A fix near Madrid, moving at 30 km/h on course 60, with nine GPS satellites.
FixRecord LiveFix();
// Sixteen satellites of four systems (GPS, GLONASS, Galileo, BeiDou), four each, with a fix.
FixRecord SixteenOfFourSystems();
// What a receiver without a fix reports: its clock and the satellites it sees, quality 0.
FixRecord SearchingReceiver();

// A memory bitmap of width x height (compatible with like, or a plain one) with the picture
// of fix in state drawn on it.
class Picture {
public:
    Picture(int width, int height, const FixRecord &fix, const StatusState &state,
            const WCHAR *status = L"COM1 -> COM7", HDC like = nullptr);
    ~Picture();
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;

    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
    // Pixels of one colour inside r.
    int CountIn(const RECT &r, COLORREF colour) const;
    const StatusLayout &Layout() const { return layout_; }
    RECT Client() const { return {0, 0, width_, height_}; }
    // Saves the picture (its logical pixels) under the build's artefacts folder.
    void Save(const std::string &name) const;

private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_;
    StatusLayout layout_;
};

// The rules of every picture: the plot inside the window and clear of the time box, one bar
// per satellite inside the window and none under the time box, and no two texts (bar
// labels, speed line, position lines, time box) overlapping.
::testing::AssertionResult KeepsTheRules(const StatusLayout &layout, const RECT &client,
                                         const FixRecord &fix);

// The artefacts folder of the build (made on first use) with name appended.
std::string ArtifactPath(const std::string &name);

} // namespace status_pictures
