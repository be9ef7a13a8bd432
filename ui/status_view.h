// The status view: the child that fills the main frame below the command bar. Every paint
// redraws the whole client area from the engine's last closed fix and routing text: a sky
// plot with the satellites in view and a heading mark, one signal bar per satellite, the
// speed with its compass name, longitude and latitude, the UTC time and the routing text.
// What the stream's state forbids is not drawn as if it were live: without a fix, with a
// stale stream or without a source, the position lines say so instead (status_state.h). The
// picture follows the client's size (status_layout.h). It offers no commands. UI thread only.
#pragma once

#include "engine/fix_record.h"
#include "ui/status_layout.h"
#include "ui/status_state.h"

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

// Texts of the position lines in place of a position (Spanish, two lines).
extern const WCHAR kNoFixLines[];
extern const WCHAR kStaleLinesFormat[]; // with the seconds since the last cycle
extern const WCHAR kNoSourceLines[];

// Draws the whole status picture into dc over client (plot, then text on top of it) for a
// stream in state; statusText may be null (drawn as empty). Without a state the record is
// drawn as a fix.
void DrawStatus(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText,
                const StatusState &state);
void DrawStatus(HDC dc, const RECT &client, const FixRecord &fix, const WCHAR *statusText);
// The geometry DrawStatus uses, text lines included (measured with dc's fonts).
StatusLayout MeasureStatus(HDC dc, const RECT &client, const FixRecord &fix,
                           const WCHAR *statusText, const StatusState &state);

class StatusView : public CWnd {
public:
    // Paints what engine holds at each paint; the engine outlives the view.
    explicit StatusView(const MuxEngine &engine);

    // The stream's state now (the platform's tick); the frame asks at every timer tick and
    // repaints when it changed.
    StatusState Observe();
    // Whether the last paint showed state (the frame repaints when it no longer does).
    bool Shows(const StatusState &state) const { return painted_ && paintedState_ == state; }

protected:
    // Drops WS_BORDER and registers the view's class (redraw on resize, window colour).
    BOOL PreCreateWindow(CREATESTRUCTW &cs) override;
    // Double-buffered: draws into a memory bitmap and copies it in one BitBlt.
    void OnPaint() override;

private:
    const MuxEngine &engine_;
    StreamWatch watch_;
    bool painted_ = false;
    StatusState paintedState_{};
};
