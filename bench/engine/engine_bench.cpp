// Sentences per second through the engine's poll (memory source, NullOutput) and through the
// checksum gate and parsers alone, beside a bare byte-by-byte XOR-checksum pass over the same
// lines in the same run. The corpus is generated: one-second receiver cycles (GGA, GSA,
// 3 x GSV, RMC, VTG) with one line in ten carrying a wrong checksum. A counting operator
// new shows that a poll allocates nothing.
#include "engine/mux_engine.h"
#include "engine/nmea.h"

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
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    if (corrupt)
        sum ^= 0x21;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "*%02X\r\n", sum);
    return "$" + body + suffix;
}

struct Corpus {
    std::vector<std::string> lines;
    size_t bytes = 0;
};

const Corpus &TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        std::vector<std::string> bodies;
        char b[256];
        for (int second = 0; second < 600; ++second) {
            int hh = 12 + second / 3600, mm = second / 60 % 60, ss = second % 60;
            double lat = 4807.038 + second * 0.0011, lon = 1131.000 + second * 0.0017;
            std::snprintf(b, sizeof b,
                          "GPGGA,%02d%02d%02d.00,%09.4f,N,%010.4f,E,1,08,0.9,%.1f,M,46.9,M,,",
                          hh, mm, ss, lat, lon, 545.4 + second % 7);
            bodies.push_back(b);
            bodies.push_back("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
            bodies.push_back("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
            bodies.push_back("GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00");
            bodies.push_back("GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00");
            std::snprintf(b, sizeof b,
                          "GPRMC,%02d%02d%02d.00,A,%09.4f,N,%010.4f,E,%05.1f,%05.1f,230394,003.1,W",
                          hh, mm, ss, lat, lon, 22.4 + second % 5, 84.4 + second % 11);
            bodies.push_back(b);
            bodies.push_back("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
        }
        for (size_t i = 0; i < bodies.size(); ++i) {
            c.lines.push_back(Sentence(bodies[i], i % 10 == 3));
            c.bytes += c.lines.back().size();
        }
        return c;
    }();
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

void BM_Poll(benchmark::State &state) {
    const Corpus &corpus = TheCorpus();
    MuxEngine engine;
    engine.output = new NullOutput;
    auto *source = new LoopSource(corpus);
    engine.ReplaceSource(source);
    long cycles = 0;
    long before = allocations.load();
    for (auto _ : state)
        cycles += engine.Poll();
    long allocated = allocations.load() - before;
    if (allocated != 0)
        state.SkipWithError("a poll allocated memory");
    state.SetItemsProcessed(source->handedOut);
    state.counters["allocations"] = double(allocated);
    state.counters["cycles"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareXorPass);
BENCHMARK(BM_GateAndParsers);
BENCHMARK(BM_Poll);

} // namespace
