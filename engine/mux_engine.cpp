// The engine's poll: what it is up against.
//
// A 300 ms window timer drives Poll on the user-interface thread, so a poll must never wait
// and never allocate. Sources hand out one complete line per call, or an empty line when
// none is complete yet; a receiver's one-second burst (GGA, GSA, GSV..., RMC) therefore
// arrives spread over several polls, and a poll may also find several cycles queued. The
// policy:
//   - every line passes the checksum gate first; garbage, "#" comments, truncated or
//     corrupted sentences are dropped silently and reach nothing;
//   - a valid sentence that reached us without its line end gets one, so that log, port
//     and cycle text never hold two sentences glued together;
//   - a failed or short log write turns logging off (a line on standard error and a note in
//     the routing text say why); nothing more is appended after the cut line;
//   - a valid line goes, in this order, to the log, to the output port, into the cycle text
//     and then to the parsers, which split it in place (so they come last);
//   - an RMC sentence closes the cycle, even one the parser rejects: it publishes the working
//     record as the last fix and notifies connections (only with a fix) and plug-ins
//     (always), each cycle's notifications complete before the next line is read;
//   - a poll goes on until no complete line is left, so a receiver at 5 or 10 Hz is followed
//     with no backlog, but it closes kMaxCyclesPerPoll cycles at most: a backlog of queued
//     cycles is worked off over several ticks and the window stays responsive;
//   - only the GPS talker is parsed unless the any-talker reading is on. Then GGA, GSV and
//     RMC of every two-letter talker are parsed, and a fix that the receiver reports under
//     several talkers is taken once: an RMC closes the cycle unless it comes from another
//     talker than the RMC that closed the previous cycle with the same time field ($GPRMC
//     then $GNRMC of one second), and in a cycle a GGA with the time field of the GGA already
//     taken is not parsed ($GPGGA then $GLGGA). Such repeats are still logged, forwarded and
//     collected like every valid line;
//   - the cycle text is bounded: a line that would overflow it restarts it, so a very long
//     cycle keeps only its most recent lines;
//   - a stopped source is dropped by the next poll, which clears both records and the cycle
//     text, as a new selection does.
#include "engine/mux_engine.h"

#include "engine/nmea.h"
#include "engine/output_connection.h"
#include "engine/take_line.h"
#include "plugins/host/plugin_list.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// memcpy through the C library. Knowing that a line is shorter than 256 bytes, the compiler
// would otherwise inline a "rep movs", several times slower for copies this short.
inline void CopyBytes(char *to, const char *from, size_t count) {
    asm("" : "+r"(count));
    std::memcpy(to, from, count);
}

} // namespace

MuxEngine::MuxEngine()
    : cycleText{}, logFile(INVALID_HANDLE_VALUE), source(nullptr), output(nullptr),
      windowVisible(0), reserved(0), lastFix{}, workingFix{}, heldRmc_{} {}

MuxEngine::~MuxEngine() {
    CloseLogFile();
    delete source;
    delete output;
}

bool MuxEngine::Poll() {
    if (!source)
        return false;
    if (!source->alive) {
        ReplaceSource(nullptr);
        StartAfresh();
        statusText.Format(L"NULL -> COM%d", OutputPort());
        return true;
    }
    if (wakeOnData_ != source->Watched()) {
        if (wakeOnData_)
            source->Watch(wakeCallback_, wakeContext_);
        else
            source->Unwatch();
    }
    if (!source->BeginPoll())
        return false; // watched and nothing arrived: no call at all

    char line[kNmeaLineSize];
    line[0] = '\0';
    if (!source->ReadLine(line))
        return false;
    size_t cycleLength = std::strlen(cycleText);
    int closed = 0;
    while (line[0]) {
        line[kNmeaLineSize - 1] = '\0';
        size_t length = std::strlen(line);
        if (IsChecksumValid(line, length) && EndSentenceLine(line, length, kNmeaLineSize)) {
            if (logFile != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                if (!WriteFile(logFile, line, DWORD(length), &written, nullptr) ||
                    written != length)
                    StopLogAfterFailedWrite();
            }
            ToPort(line, length);

            // The line may begin the next cycle, which ends a held one before it.
            const unsigned marks = cycleEnd_.Take(line, length);
            if (marks & CycleEndLearner::kEndsBefore) {
                if (int n = CloseHeldCycle()) {
                    closed += n;
                    cycleLength = 0;
                }
            }
            if (cycleLength + length > MUX_CYCLE_TEXT_SIZE - 1)
                cycleLength = 0;
            CopyBytes(cycleText + cycleLength, line, length + 1);
            cycleLength += length;

            int closes = 0;
            if (anyTalker_) {
                closes = TakeAnyTalkerLine(line, length);
            } else if (HasPrefix(line, "$GPGSV,")) {
                ParseGsv(&workingFix, line, length);
            } else if (HasPrefix(line, "$GPGGA,")) {
                TakeGga(line, length, CycleEndLearner::TimeOf(line, length), false);
            } else if (HasPrefix(line, "$GPRMC,")) {
                closes = TakeRmc(line, length, CycleEndLearner::TimeOf(line, length), false);
            }
            if (marks & CycleEndLearner::kEndsAfter)
                closes += CloseHeldCycle();
            if (closes) {
                cycleLength = 0;
                closed += closes;
            }
            if (closed >= kMaxCyclesPerPoll)
                return EndPoll(true, false);
        }
        if (!source->ReadLine(line))
            return EndPoll(closed != 0, true);
    }
    return EndPoll(closed != 0, true);
}

void MuxEngine::SetWakeOnData(bool on, PLATFORM_WAKE_CALLBACK callback, void *context) {
    wakeCallback_ = callback;
    wakeContext_ = context;
    wakeOnData_ = on && callback;
    // The source follows at the next poll; turned off, it stops waiting now.
    if (!wakeOnData_ && source && source->Watched())
        source->Unwatch();
}

void MuxEngine::ToPort(const char *line, size_t length) {
    if (!output)
        return;
    if (!source || !source->Watched()) {
        output->WriteSentence(line);
        return;
    }
    if (portBatchLength_ + length >= kPortBatchSize)
        FlushPort();
    if (length >= kPortBatchSize) {
        output->WriteSentence(line);
        return;
    }
    std::memcpy(portBatch_ + portBatchLength_, line, length);
    portBatchLength_ += length;
}

void MuxEngine::FlushPort() {
    if (portBatchLength_ == 0)
        return;
    portBatch_[portBatchLength_] = '\0';
    portBatchLength_ = 0;
    if (output)
        output->WriteSentence(portBatch_);
}

bool MuxEngine::EndPoll(bool result, bool drained) {
    FlushPort();
    if (source && source->Watched()) {
        if (drained)
            source->Drained();
        else if (wakeCallback_)
            wakeCallback_(wakeContext_); // lines are left: the next poll comes at once
    }
    return result;
}

int MuxEngine::TakeAnyTalkerLine(char *line, size_t length) {
    switch (TalkerSentenceType(line, length)) {
    case NmeaType::Gsv:
        ParseGsvAnyTalker(&workingFix, line, length);
        return 0;
    case NmeaType::Gga: {
        FixTimeField time;
        time.Read(line, length);
        if (time == ggaTime_)
            return 0; // the cycle's fix again, under another talker
        if (TakeGga(line, length, CycleEndLearner::TimeOf(line, length), true))
            ggaTime_ = time;
        return 0;
    }
    case NmeaType::Rmc:
        if (!lastRmc_.TakeIfNew(line, length))
            return 0; // the previous cycle's fix again, under another talker
        return TakeRmc(line, length, CycleEndLearner::TimeOf(line, length), true);
    case NmeaType::Other:
        return 0;
    }
    return 0;
}

bool MuxEngine::TakeGga(char *line, size_t length, int32_t time, bool anyTalker) {
    // The order is learnt from every GGA with a time, also one without a position (a
    // receiver still searching), which the parser rejects.
    if (time >= 0) {
        if (time == rmcTimeMs_)
            rmcOrder_ = RmcOrder::First;
        ggaTimeMs_ = time;
    }
    ggaInCycle_ = true;
    return anyTalker ? ParseGgaAnyTalker(&workingFix, line, length)
                     : ParseGga(&workingFix, line, length);
}

int MuxEngine::TakeRmc(char *line, size_t length, int32_t time, bool anyTalker) {
    if (time >= 0) {
        if (time == ggaTimeMs_)
            rmcOrder_ = RmcOrder::Last;
        rmcTimeMs_ = time;
    }
    // The RMC ends its cycle when the receiver sends it last, or, while the order is not
    // known yet, when a GGA came before it in the cycle.
    if (rmcOrder_ == RmcOrder::Last || (rmcOrder_ == RmcOrder::Unknown && ggaInCycle_)) {
        int closed = CloseHeldCycle();
        // Read before the parser splits the line.
        const bool isVoid = IsRmcVoid(line, length);
        if (anyTalker)
            ParseRmcAnyTalker(&workingFix, line, length);
        else
            ParseRmc(&workingFix, line, length);
        CloseCycle(isVoid);
        return closed + 1;
    }
    // Otherwise it begins its cycle (or is all of it): held until the cycle ends. A second
    // RMC in one cycle ends the first one's.
    int closed = CloseHeldCycle();
    heldRmcVoid_ = IsRmcVoid(line, length);
    std::memset(&heldRmc_, 0, sizeof heldRmc_);
    if (anyTalker)
        ParseRmcAnyTalker(&heldRmc_, line, length);
    else
        ParseRmc(&heldRmc_, line, length);
    rmcHeld_ = true;
    return closed;
}

int MuxEngine::CloseHeldCycle() {
    if (!rmcHeld_)
        return 0;
    workingFix.fixTime = heldRmc_.fixTime;
    workingFix.speed = heldRmc_.speed;
    workingFix.course = heldRmc_.course;
    CloseCycle(heldRmcVoid_);
    return 1;
}

void MuxEngine::CloseCycle(bool isVoid) {
    // Receivers send GSV only every few seconds (or before GGA, which clears it): keep the
    // previous sky until a cycle brings satellites of its own.
    if (workingFix.satelliteCount == 0 && lastFix.satelliteCount != 0) {
        int count = std::clamp<int>(lastFix.satelliteCount, 0, FIX_MAX_SATELLITES);
        std::memcpy(workingFix.satellites, lastFix.satellites, count * sizeof(SatelliteEntry));
        workingFix.satelliteCount = int16_t(count);
    }
    std::memcpy(&lastFix, &workingFix, sizeof lastFix);
    lastFixVoid_ = isVoid;
    ++cyclesClosed_;

    if (workingFix.fixQuality != 0) {
        NotifyFix(&workingFix);
        NotifyCycle(this);
    }
    NotifyPlugins(this, &workingFix);

    cycleText[0] = '\0';
    std::memset(&workingFix, 0, sizeof workingFix);
    ggaTime_ = FixTimeField();
    ggaInCycle_ = false;
    rmcHeld_ = false;
}

void MuxEngine::ApplySelection(NmeaSource *newSource, const WCHAR *displayName,
                               bool loggingWanted) {
    ReplaceSource(newSource);
    statusText.Format(L"%ls -> COM%d", displayName ? displayName : L"", OutputPort());
    StartAfresh();
    if (loggingWanted != IsLogOpen())
        SetLogging(loggingWanted);
}

// A new source starts with no fix and an empty cycle: lines of the previous receiver must
// not reach the next datagram or the plug-ins mixed with those of the new one, nor its last
// fix times decide what the new one's repeat.
void MuxEngine::StartAfresh() {
    cycleText[0] = '\0';
    std::memset(&workingFix, 0, sizeof workingFix);
    std::memset(&lastFix, 0, sizeof lastFix);
    lastFixVoid_ = false;
    ggaTime_ = FixTimeField();
    lastRmc_.Clear();
    cycleEnd_.Reset();
    rmcOrder_ = RmcOrder::Unknown;
    rmcHeld_ = false;
    ggaInCycle_ = false;
    ggaTimeMs_ = -1;
    rmcTimeMs_ = -1;
}

void MuxEngine::SetLogging(bool on) {
    CloseLogFile();
    if (!on)
        return;
    SYSTEMTIME now;
    GetSystemTime(&now);
    WCHAR name[kLogNameSize];
    // A folder too long for the buffer makes swprintf fail: the log is refused rather than
    // opened under a cut name, which could be another file's.
    int length =
        swprintf(name, kLogNameSize, L"%lsGPS%2.2d%2.2d%2.2d%2.2d%2.2d.LOG", logFolder.c_str(),
                 now.wYear % 100, now.wMonth, now.wDay, now.wHour, now.wMinute);
    if (length < 0)
        return;
    OpenLogFile(name);
}

bool MuxEngine::OpenLogFile(const WCHAR *name) {
    CloseLogFile();
    if (!name || wcsnlen(name, kLogNameSize) >= size_t(kLogNameSize))
        return false;
    // An existing file of the same name (logging switched on again, or the program started
    // again, within the same minute) is appended to, never truncated.
    logFile = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logFile == INVALID_HANDLE_VALUE)
        return false;
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD end = SetFilePointer(logFile, 0, &high, FILE_END);
    if (end == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        CloseLogFile();
        return false;
    }
    // A file whose last line was cut (a write that failed on a full disk) gets the line end
    // it lacks, so that the first line appended is not glued to the cut one.
    if (end != 0 || high != 0) {
        char last = '\n';
        DWORD got = 0, written = 0;
        LONG back = -1;
        if (SetFilePointer(logFile, -1, &back, FILE_END) == INVALID_SET_FILE_POINTER &&
            GetLastError() != NO_ERROR) {
            CloseLogFile();
            return false;
        }
        if (!ReadFile(logFile, &last, 1, &got, nullptr) || got != 1 ||
            (last != '\n' && (!WriteFile(logFile, "\r\n", 2, &written, nullptr) || written != 2))) {
            CloseLogFile();
            return false;
        }
    }
    return true;
}

// The write's result is the only sign of a full disk or a lost medium: the log is closed, so
// that no later line is glued to the one cut short, and the program says why.
void MuxEngine::StopLogAfterFailedWrite() {
    const DWORD error = GetLastError();
    CloseLogFile();
    const bool full = error == ERROR_DISK_FULL || error == NO_ERROR;
    if (full)
        std::fprintf(stderr, "orbimux: the NMEA log could not be written (disk full); "
                             "logging is off\n");
    else
        std::fprintf(stderr,
                     "orbimux: the NMEA log could not be written (error %u); logging "
                     "is off\n",
                     unsigned(error));
    WCHAR routing[kLogNameSize];
    std::swprintf(routing, kLogNameSize, L"%ls", statusText.c_str());
    if (full)
        statusText.Format(L"%ls (LOG desactivado: disco lleno)", routing);
    else
        statusText.Format(L"%ls (LOG desactivado: error %u)", routing, unsigned(error));
}

void MuxEngine::CloseLogFile() {
    if (logFile != INVALID_HANDLE_VALUE)
        CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
}

bool MuxEngine::ReplaceSource(NmeaSource *newSource) {
    NmeaSource *previous = source;
    source = newSource;
    if (previous && previous != newSource)
        delete previous;
    return newSource != nullptr;
}
