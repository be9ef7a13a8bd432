// The simulated modem and the alarm unit behind it, as a state machine fed with the bytes a
// client writes and with the passing of (real) time. It produces the bytes to send back,
// each with the time at which it is due, so the program around it only moves bytes and
// sleeps until the next event; the tests of the program drive it through a pseudo-terminal.
//
// Command mode: Hayes AT commands, verbose result codes ("\r\nOK\r\n"), echo of every
// received byte while echo is on. Dialling: the configured outcome after the dial delay;
// any byte received while dialling abandons the call with NO CARRIER, as on a real modem.
// On line: the remote unit answers "JECHO" on the configured try, "GPS1" and "NMEA" with
// "OK", and after "NMEA" streams NMEA cycles. "+++" between two guard times of silence
// returns to command mode with the call kept ("OK"); "ATH" then drops it ("NO CARRIER").
// The client closing the line is what DTR dropping is to a real modem: a dial or a call ends
// and the modem is back in command mode.
#pragma once

#include "tools/nmea_gen/nmea_generator.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace modemsim {

struct ModemOptions {
    bool echo = false;                   // echo at start and after ATZ
    std::string dialOutcome = "CONNECT"; // CONNECT, BUSY, ..., OK, silent, noise
    std::string connectText = "CONNECT 9600";
    int64_t dialDelayMs = 200;
    int64_t noiseEveryMs = 300; // "noise": an unmatched line this often
    std::string noiseText = "RINGING";
    std::string unsolicited;        // unsolicited line, without CR LF
    int64_t unsolicitedEveryMs = 0; // 0: not periodic
    bool unsolicitedBeforeReplies = false;
    size_t splitBytes = 0; // replies in pieces of this many bytes; 0: whole
    int64_t splitDelayMs = 20;
    int64_t guardMs = 250;                  // silence around "+++"; 0: none needed
    std::vector<std::string> errorCommands; // commands answered with ERROR (upper case)
    int jechoTry = 1;                       // the unit answers from this JECHO on; 0: never
    std::string jechoReply = "JECHO";
    double rate = 1.0;        // NMEA cycles per second on line
    bool startOnLine = false; // start as after CONNECT, GPS1 and NMEA
    nmeagen::GeneratorOptions generator;
};

// Dial outcomes that --dial accepts.
bool IsDialOutcome(const std::string &outcome);

class ModemDevice {
public:
    explicit ModemDevice(const ModemOptions &options, int64_t nowMs);

    // Bytes from the client.
    void Receive(const char *data, size_t length, int64_t nowMs);
    // The client closed the line (its last handle on the port): a dial is abandoned and a
    // call hung up, without a word (nobody is there to read it); what was queued goes.
    void LineClosed();
    // Lets timed events happen (dial outcome, guard time, unsolicited lines, NMEA cycles).
    void Advance(int64_t nowMs);
    // The earliest time at which Advance has something to do, or INT64_MAX.
    int64_t NextEventMs() const;
    // Bytes due by nowMs, in order; the caller writes them and returns what it could not
    // write with Unsend.
    std::string TakeDue(int64_t nowMs);
    void Unsend(std::string bytes);
    // Bytes queued and not yet taken (to keep a stream from piling up without a reader).
    size_t Queued() const;

    enum class State { Command, Dialling, OnLine, OnLineCommand };
    State CurrentState() const { return state_; }

private:
    void CommandByte(char c, int64_t now);
    void OnLineByte(char c, int64_t now);
    void ExecuteCommandLine(const std::string &line, int64_t now);
    void UnitLine(const std::string &line, int64_t now);
    void Reply(const std::string &text, int64_t now);
    void Send(const std::string &bytes, int64_t now, bool split);
    void HangUp();

    ModemOptions options_;
    State state_ = State::Command;
    bool echo_;
    std::string commandLine_;
    std::string unitLine_;
    int64_t dialDue_ = 0;
    int64_t nextNoise_ = 0;
    int64_t nextUnsolicited_ = 0;
    // "+++" detection on line.
    int64_t lastOnLineByte_ = 0;
    int plusCount_ = 0;
    int64_t escapeDue_ = 0;
    // The unit.
    int jechoCount_ = 0;
    bool streaming_ = false;
    int64_t nextCycle_ = 0;
    std::unique_ptr<nmeagen::NmeaGenerator> generator_;

    struct Piece {
        int64_t due;
        std::string bytes;
    };
    std::deque<Piece> out_;
};

} // namespace modemsim
