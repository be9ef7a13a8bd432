// The status view: the child that fills the main frame below the command bar. Every paint
// redraws the whole client area from the engine's last closed fix and routing text: a sky
// plot with the satellites in view and a heading mark, one signal bar per satellite, the
// speed with its compass name, longitude and latitude, the UTC time and the routing text.
// It keeps no state between paints and offers no commands. UI thread only.
#pragma once

#include "engine/fix_record.h"

#include <platform/ui/gdi.h>
#include <platform/ui/wnd.h>

class MuxEngine;

// The 16-point compass names, three characters each; entry 16 repeats north.
constexpr int kCompassPointCount = 17;
extern const WCHAR *const CompassPoints[kCompassPointCount];

// Index into CompassPoints for a course in degrees: (16 * course + 180) / 360, so that each
// name covers 22.5 degrees centred on its direction. A course whose index falls outside the
// table (below -33 or above 371 degrees) is first brought into 0..359 by whole turns, so it
// names the direction it points to and never reads past the table.
int CompassIndex(int course);

// Draws the whole status picture into dc over client (plot, then text on top of it).
// statusText may be null (drawn as empty).
void DrawStatus(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText);

class StatusView : public CWnd {
public:
    // Paints what engine holds at each paint; the engine outlives the view.
    explicit StatusView(const MuxEngine &engine);

protected:
    // Drops WS_BORDER and registers the view's class (redraw on resize, window colour).
    BOOL PreCreateWindow(CREATESTRUCTW &cs) override;
    // Double-buffered: draws into a memory bitmap and copies it in one BitBlt.
    void OnPaint() override;

private:
    const MuxEngine &engine_;
};
