// The multiplexer engine: owns the input source, the output port and the NMEA log, collects
// the text of each fix cycle and builds the fix records. Its layout is the plug-in contract
// (MuxEngineLayout in the SDK header) and is pinned below. Single user-interface thread:
// Poll runs from the frame's timer, the rest from commands; nothing is locked.
#pragma once

#include "support/cycle_end.h"
#include "engine/fix_record.h"
#include "engine/nmea.h"
#include "engine/repeat_filter.h"
#include "engine/nmea_source.h"
#include "engine/port_output.h"
#include "engine/wide_string.h"

#include <cstddef>

constexpr int kLogNameSize = 512;
// The most that one write into the output port carries when a poll's sentences go in one
// write (a quarter of the driver's ring): a poll with more, a backlog of several cycles,
// writes them in pieces of whole sentences, none larger than this.
constexpr size_t kPortBatchSize = 16384;

class MuxEngine {
public:
    // The checksum-valid lines of the current cycle, as received, NUL-terminated.
    char cycleText[MUX_CYCLE_TEXT_SIZE];
    // Folder prefix of log file names (a plain prefix: no separator is added).
    WideString logFolder;
    // The open log file, or INVALID_HANDLE_VALUE.
    HANDLE logFile;
    // Current input source (owned), or null.
    NmeaSource *source;
    // Output port (owned), or null before start-up and after shutdown.
    PortOutput *output;
    // 1 while the main window is shown; kept by the main frame, never read by the engine.
    int32_t windowVisible;
    uint32_t reserved;
    // Record of the last closed cycle (what the status view paints).
    FixRecord lastFix;
    // Record being filled during the current cycle.
    FixRecord workingFix;
    // Routing text: which input feeds which output port.
    WideString statusText;

    // Below the plug-in layout: the engine's own state, which plug-ins never see. (Public
    // like the fields above, so that the class keeps a standard layout for offsetof.)
    bool anyTalker_ = false;
    // The time of the GGA taken in the current cycle and the RMC that closed the previous
    // one: receivers that report one fix under several talkers repeat them, and the
    // any-talker reading takes each fix once.
    FixTimeField ggaTime_;
    RmcStamp lastRmc_;
    // Which sentence ends the receiver's cycle, learnt from the time fields.
    CycleEndLearner cycleEnd_;
    // Whether the receiver sends its RMC before or after the GGA of the same time: learnt
    // whenever one of them follows the other of its time.
    enum class RmcOrder : uint8_t { Unknown, Last, First };
    RmcOrder rmcOrder_ = RmcOrder::Unknown;
    // Times of day (ms) of the last GGA and RMC, -1 for none; whether the current cycle has
    // had a GGA.
    int32_t ggaTimeMs_ = -1;
    int32_t rmcTimeMs_ = -1;
    bool ggaInCycle_ = false;
    // An RMC that begins its cycle waits in heldRmc_ (its time, speed and course) until the
    // cycle ends: after the learnt last line, or at the latest before the next cycle's first
    // line. The GGA that follows it would otherwise clear what it brought.
    bool rmcHeld_ = false;
    bool heldRmcVoid_ = false;
    FixRecord heldRmc_;
    // Cycles closed since the engine was made (wrapping): the status screen tells a stream
    // that still closes cycles from one that stopped.
    uint32_t cyclesClosed_ = 0;
    // The RMC that closed the cycle of lastFix said its data were void.
    bool lastFixVoid_ = false;
    // Waking on data (profile value WakeOnData): the source calls wakeCallback_ when bytes
    // arrive, a poll that finds none makes no call, and a poll's sentences reach the output
    // port in one write, gathered in portBatch_.
    bool wakeOnData_ = false;
    PLATFORM_WAKE_CALLBACK wakeCallback_ = nullptr;
    void *wakeContext_ = nullptr;
    size_t portBatchLength_ = 0;
    char portBatch_[kPortBatchSize];

    MuxEngine();
    // Closes the log file; deletes a source or output still owned.
    ~MuxEngine();
    MuxEngine(const MuxEngine &) = delete;
    MuxEngine &operator=(const MuxEngine &) = delete;

    // Cycles that one poll closes at most: a 10 Hz receiver fills three a tick, and a backlog
    // (a source that was slow to deliver) is taken in steps of this many, so that the window
    // still gets its turn between them.
    static constexpr int kMaxCyclesPerPoll = 16;

    // One timer tick: reads lines until no complete line is left, closing cycles,
    // kMaxCyclesPerPoll at most; the lines after the last cycle it closed stay in the source.
    // A receiver that sends its RMC after the GGA of the same time has its cycle closed on
    // the RMC; one that sends it first has it closed after the learnt last line of the cycle,
    // or at the latest before the next cycle's first line. True when the status view must be
    // repainted.
    bool Poll();
    // The reading of every constellation's talker (profile value AnyTalker); off by default:
    // only the GPS talker's sentences are parsed. Takes effect with the next line.
    void SetAnyTalker(bool on) { anyTalker_ = on; }
    bool AnyTalker() const { return anyTalker_; }
    // Waking on data; off by default (the timer's poll alone, one write per sentence). On,
    // the source is watched from the next poll and callback (called on another thread)
    // asks for a poll as soon as it has bytes; the caller then runs Poll on this thread.
    void SetWakeOnData(bool on, PLATFORM_WAKE_CALLBACK callback, void *context);
    bool WakeOnData() const { return wakeOnData_; }
    // Whether a waiter watches the current source, so that polls on the timer find nothing
    // the waiter would not have asked for.
    bool WaitsOnSource() const { return wakeOnData_ && source && source->Waiting(); }
    // Takes the result of the source selection: the new source (owned from now on; may be
    // null), its display name for the routing text, and whether a log is wanted.
    void ApplySelection(NmeaSource *newSource, const WCHAR *displayName, bool loggingWanted);
    // Closes the log; when on, opens a new one named after the current UTC minute.
    void SetLogging(bool on);
    // Closes any log still open, then opens the file for appending (creating it when it does
    // not exist), shared for reading only; a last line without its line end gets "\r\n".
    // False when it cannot be opened or the name does not fit kLogNameSize.
    bool OpenLogFile(const WCHAR *name);
    // Stores the new source, then deletes the previous one. True when the new one is non-null.
    bool ReplaceSource(NmeaSource *newSource);
    bool IsLogOpen() const { return logFile != INVALID_HANDLE_VALUE; }
    // n of the output port's COMn:, 0 without an output port; the routing text shows it.
    int32_t OutputPort() const { return output ? output->portIndex : 0; }
    uint32_t CyclesClosed() const { return cyclesClosed_; }
    bool LastFixVoid() const { return lastFixVoid_; }

private:
    // The any-talker reading of one checksum-valid line; the number of cycles it closed.
    int TakeAnyTalkerLine(char *line, size_t length);
    // A GGA of the current cycle (time: its time of day or -1); true when it was parsed.
    bool TakeGga(char *line, size_t length, int32_t time, bool anyTalker);
    // A new RMC: closes the cycle on it when the receiver's RMC comes last, holds it
    // otherwise. The number of cycles closed.
    int TakeRmc(char *line, size_t length, int32_t time, bool anyTalker);
    // Closes the cycle of the held RMC, if one is held; the number of cycles closed.
    int CloseHeldCycle();
    // Publishes the working record and notifies; empties the cycle. isVoid: the RMC of the
    // cycle reported void data.
    void CloseCycle(bool isVoid);
    // The sentence for the output port: written now, or gathered for the poll's one write.
    void ToPort(const char *line, size_t length);
    void FlushPort();
    // The poll is over; watched, the source waits again (drained) or another poll is asked
    // for (lines left in the source).
    bool EndPoll(bool result, bool drained);
    void StartAfresh();
    void CloseLogFile();
    void StopLogAfterFailedWrite();
};

#define MUX_ENGINE_SAME_OFFSET(field)                                                              \
    static_assert(offsetof(MuxEngine, field) == offsetof(MuxEngineLayout, field), #field)
MUX_ENGINE_SAME_OFFSET(cycleText);
MUX_ENGINE_SAME_OFFSET(logFolder);
MUX_ENGINE_SAME_OFFSET(logFile);
MUX_ENGINE_SAME_OFFSET(source);
MUX_ENGINE_SAME_OFFSET(output);
MUX_ENGINE_SAME_OFFSET(windowVisible);
MUX_ENGINE_SAME_OFFSET(reserved);
MUX_ENGINE_SAME_OFFSET(lastFix);
MUX_ENGINE_SAME_OFFSET(workingFix);
MUX_ENGINE_SAME_OFFSET(statusText);
#undef MUX_ENGINE_SAME_OFFSET
// The engine's own state follows the layout; plug-ins read only what lies within it.
static_assert(sizeof(MuxEngine) >= sizeof(MuxEngineLayout));

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(MuxEngine, logFolder) == 4096);
static_assert(offsetof(MuxEngine, logFile) == 4104);
static_assert(offsetof(MuxEngine, source) == 4112);
static_assert(offsetof(MuxEngine, output) == 4120);
static_assert(offsetof(MuxEngine, windowVisible) == 4128);
static_assert(offsetof(MuxEngine, reserved) == 4132);
static_assert(offsetof(MuxEngine, lastFix) == 4136);
static_assert(offsetof(MuxEngine, workingFix) == 4240);
static_assert(offsetof(MuxEngine, statusText) == 4344);
#else
static_assert(offsetof(MuxEngine, logFolder) == 4096);
static_assert(offsetof(MuxEngine, logFile) == 4100);
static_assert(offsetof(MuxEngine, source) == 4104);
static_assert(offsetof(MuxEngine, output) == 4108);
static_assert(offsetof(MuxEngine, windowVisible) == 4112);
static_assert(offsetof(MuxEngine, reserved) == 4116);
static_assert(offsetof(MuxEngine, lastFix) == 4120);
static_assert(offsetof(MuxEngine, workingFix) == 4224);
static_assert(offsetof(MuxEngine, statusText) == 4328);
#endif
