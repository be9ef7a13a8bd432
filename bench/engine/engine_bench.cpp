// Sentences per second through the engine's poll (memory source, NullOutput) and through the
// checksum gate and parsers alone, beside a bare byte-by-byte XOR-checksum pass over the same
// lines in the same run. The corpus is generated: one-second receiver cycles (GGA, GSA,
// 3 x GSV, RMC, VTG) with one line in ten carrying a wrong checksum; the poll also runs with
// every talker read, on it and on a corpus of a four-constellation receiver. A counting
// operator new shows that a poll allocates nothing.
#include "engine/mux_engine.h"
#include "engine/nmea.h"
#include "tools/nmea_gen/nmea_checksum.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<long> allocations{0};

} // namespace

void *operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

std::string Sentence(const std::string &body, bool corrupt) {
    return nmeagen::Frame(body, "\r\n", corrupt ? 0x21 : 0);
}

struct Corpus {
    std::vector<std::string> lines;
    size_t bytes = 0;
};

// The moment of one receiver second, for the sentences that carry it.
struct Second {
    int hh, mm, ss;
    double lat, lon;
};

// 600 seconds of a receiver, each second's bodies from cycle(); one line in ten corrupted.
Corpus Generate(void (*cycle)(const Second &, int, std::vector<std::string> &)) {
    Corpus c;
    std::vector<std::string> bodies;
    for (int second = 0; second < 600; ++second)
        cycle({12 + second / 3600, second / 60 % 60, second % 60, 4807.038 + second * 0.0011,
               1131.000 + second * 0.0017},
              second, bodies);
    for (size_t i = 0; i < bodies.size(); ++i) {
        c.lines.push_back(Sentence(bodies[i], i % 10 == 3));
        c.bytes += c.lines.back().size();
    }
    return c;
}

const Corpus &TheCorpus() {
    static const Corpus corpus =
        Generate([](const Second &t, int second, std::vector<std::string> &bodies) {
            char b[256];
            std::snprintf(b, sizeof b,
                          "GPGGA,%02d%02d%02d.00,%09.4f,N,%010.4f,E,1,08,0.9,%.1f,M,46.9,M,,", t.hh,
                          t.mm, t.ss, t.lat, t.lon, 545.4 + second % 7);
            bodies.push_back(b);
            bodies.push_back("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
            bodies.push_back("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
            bodies.push_back("GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00");
            bodies.push_back("GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00");
            std::snprintf(b, sizeof b,
                          "GPRMC,%02d%02d%02d.00,A,%09.4f,N,%010.4f,E,%05.1f,%05.1f,230394,003.1,W",
                          t.hh, t.mm, t.ss, t.lat, t.lon, 22.4 + second % 5, 84.4 + second % 11);
            bodies.push_back(b);
            bodies.push_back("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
        });
    return corpus;
}

// The same 600 seconds from a receiver of four constellations in NMEA 4.10 form (signal
// identifiers after the satellite groups), read with every talker: GNRMC, GNVTG, GNGGA,
// 2 x GNGSA, 3 x GPGSV, 3 x GLGSV, 2 x GAGSV, 2 x GBGSV, GNGLL.
const Corpus &MultiConstellationCorpus() {
    static const Corpus corpus =
        Generate([](const Second &t, int second, std::vector<std::string> &bodies) {
            char b[256];
            std::snprintf(b, sizeof b,
                          "GNRMC,%02d%02d%02d.00,A,%010.5f,N,%011.5f,E,%05.3f,%05.1f,230394,,,A,V",
                          t.hh, t.mm, t.ss, t.lat, t.lon, 22.4 + second % 5, 84.4 + second % 11);
            bodies.push_back(b);
            bodies.push_back("GNVTG,054.7,T,034.4,M,005.5,N,010.2,K,A");
            std::snprintf(b, sizeof b,
                          "GNGGA,%02d%02d%02d.00,%010.5f,N,%011.5f,E,1,12,0.54,%.1f,M,46.9,M,,",
                          t.hh, t.mm, t.ss, t.lat, t.lon, 545.4 + second % 7);
            bodies.push_back(b);
            bodies.push_back("GNGSA,A,3,29,20,18,16,51,13,44,26,,,,,0.99,0.54,0.83,1");
            bodies.push_back("GNGSA,A,3,82,73,74,67,81,83,68,,,,,,0.99,0.54,0.83,2");
            bodies.push_back("GPGSV,3,1,10,05,01,047,,10,29,224,,13,22,062,23,15,40,094,,1");
            bodies.push_back("GPGSV,3,2,10,16,25,306,30,18,68,358,39,20,63,235,37,21,35,292,,1");
            bodies.push_back("GPGSV,3,3,10,29,46,133,43,46,45,191,43,1");
            bodies.push_back("GLGSV,3,1,10,66,09,027,,67,56,054,40,68,55,168,44,69,08,194,21,1");
            bodies.push_back("GLGSV,3,2,10,73,13,282,27,74,10,318,13,81,09,110,16,82,51,077,39,1");
            bodies.push_back("GLGSV,3,3,10,83,52,346,29,84,05,307,,1");
            bodies.push_back("GAGSV,2,1,07,03,44,149,40,05,42,071,39,08,08,190,,09,06,034,,7");
            bodies.push_back("GAGSV,2,2,07,13,11,292,,15,56,322,39,21,10,318,,7");
            bodies.push_back("GBGSV,2,1,07,04,01,262,,07,03,328,,27,78,059,44,28,29,115,34,1");
            bodies.push_back("GBGSV,2,2,07,30,37,312,36,32,45,196,44,33,20,043,27,1");
            std::snprintf(b, sizeof b, "GNGLL,%010.5f,N,%011.5f,E,%02d%02d%02d.00,A,A", t.lat,
                          t.lon, t.hh, t.mm, t.ss);
            bodies.push_back(b);
        });
    return corpus;
}

// Hands out the corpus lines round and round, as a source copying from its buffer would.
class LoopSource : public NmeaSource {
public:
    explicit LoopSource(const Corpus &corpus) : corpus_(corpus) {}
    bool ReadLine(char *line) override {
        const std::string &l = corpus_.lines[next_];
        std::memcpy(line, l.data(), l.size() + 1);
        if (++next_ == corpus_.lines.size())
            next_ = 0;
        ++handedOut;
        return true;
    }
    long handedOut = 0;

private:
    const Corpus &corpus_;
    size_t next_ = 0;
};

bool BareXor(const char *line) {
    if (line[0] != '$')
        return false;
    const char *p = line + 1;
    unsigned sum = 0;
    while (*p && *p != '*')
        sum ^= static_cast<unsigned char>(*p++);
    if (*p != '*')
        return false;
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    return sum == unsigned(hex(p[1]) * 16 + hex(p[2]));
}

void BM_BareXorPass(benchmark::State &state) {
    const Corpus &corpus = TheCorpus();
    long valid = 0;
    for (auto _ : state) {
        for (const std::string &line : corpus.lines)
            valid += BareXor(line.c_str());
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations() * long(corpus.lines.size()));
    state.SetBytesProcessed(state.iterations() * long(corpus.bytes));
}

void BM_GateAndParsers(benchmark::State &state) {
    const Corpus &corpus = TheCorpus();
    FixRecord record{};
    char line[kNmeaLineSize];
    for (auto _ : state) {
        for (const std::string &l : corpus.lines) {
            std::memcpy(line, l.data(), l.size() + 1);
            if (!IsChecksumValid(line))
                continue;
            if (!ParseGsv(&record, line) && !ParseGga(&record, line) && ParseRmc(&record, line))
                record.satelliteCount = 0;
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations() * long(corpus.lines.size()));
    state.SetBytesProcessed(state.iterations() * long(corpus.bytes));
}

// The poll never runs out of lines here, so each closes its full bound of cycles.
void BM_Poll(benchmark::State &state, const Corpus &(*corpusOf)(), bool anyTalker) {
    const Corpus &corpus = corpusOf();
    MuxEngine engine;
    engine.SetAnyTalker(anyTalker);
    engine.output = new NullOutput;
    auto *source = new LoopSource(corpus);
    engine.ReplaceSource(source);
    long polls = 0;
    long before = allocations.load();
    for (auto _ : state)
        polls += engine.Poll();
    long allocated = allocations.load() - before;
    if (allocated != 0)
        state.SkipWithError("a poll allocated memory");
    state.SetItemsProcessed(source->handedOut);
    state.counters["allocations"] = double(allocated);
    state.counters["cycles"] = benchmark::Counter(double(polls * MuxEngine::kMaxCyclesPerPoll),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareXorPass);
BENCHMARK(BM_GateAndParsers);
BENCHMARK_CAPTURE(BM_Poll, gps, &TheCorpus, false);
BENCHMARK_CAPTURE(BM_Poll, gps_any_talker, &TheCorpus, true);
BENCHMARK_CAPTURE(BM_Poll, multi_constellation_any_talker, &MultiConstellationCorpus, true);

} // namespace
