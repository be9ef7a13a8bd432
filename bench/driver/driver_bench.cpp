// Cost of the driver's entry points as the device manager calls them: an 80-byte sentence
// written with 0, 10 and 100 readers open (the write never looks at the readers, so the
// figure should not move), a reader's read of such a sentence, and a read that finds nothing
// (which yields the time slice).
#include <platform/types.h>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Com {
    uintptr_t (*Init)(const wchar_t *, const void *);
    uintptr_t (*Open)(uintptr_t, DWORD, DWORD);
    BOOL (*Close)(uintptr_t);
    DWORD (*Read)(uintptr_t, void *, DWORD);
    DWORD (*Write)(uintptr_t, const void *, DWORD);
};

const Com &Driver() {
    static const Com com = [] {
        void *module = dlopen(ORBIMUX_BIN_DIR "/Tethrix.dll", RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "bench_driver: %s\n", dlerror());
            std::exit(1);
        }
        return Com{
            reinterpret_cast<decltype(Com::Init)>(dlsym(module, "COM_Init")),
            reinterpret_cast<decltype(Com::Open)>(dlsym(module, "COM_Open")),
            reinterpret_cast<decltype(Com::Close)>(dlsym(module, "COM_Close")),
            reinterpret_cast<decltype(Com::Read)>(dlsym(module, "COM_Read")),
            reinterpret_cast<decltype(Com::Write)>(dlsym(module, "COM_Write")),
        };
    }();
    return com;
}

// A writer and `readers` readers open for the life of one benchmark run.
class Port {
public:
    explicit Port(int readers) : device_(Driver().Init(L"Drivers\\Active\\01", nullptr)) {
        writer_ = Driver().Open(device_, 0, 0);
        for (int i = 0; i < readers; ++i) {
            readers_.push_back(Driver().Open(device_, 0, 0));
        }
    }
    ~Port() {
        for (uintptr_t reader : readers_) {
            Driver().Close(reader);
        }
        Driver().Close(writer_);
    }
    uintptr_t Writer() const { return writer_; }
    uintptr_t Reader(size_t i) const { return readers_.at(i); }

private:
    uintptr_t device_;
    uintptr_t writer_ = 0;
    std::vector<uintptr_t> readers_;
};

const char kSentence[81] =
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n..........";

void BM_Write80(benchmark::State &state) {
    Port port(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Driver().Write(port.Writer(), kSentence, 80));
    }
    state.SetBytesProcessed(state.iterations() * 80);
}
BENCHMARK(BM_Write80)->Arg(0)->Arg(10)->Arg(100);

// One sentence written, then read by the one reader: the pair, of which the write alone is
// BM_Write80/1.
void BM_WriteThenRead80(benchmark::State &state) {
    Port port(1);
    char buffer[80];
    for (auto _ : state) {
        Driver().Write(port.Writer(), kSentence, 80);
        benchmark::DoNotOptimize(Driver().Read(port.Reader(0), buffer, sizeof(buffer)));
    }
    state.SetBytesProcessed(state.iterations() * 80);
}
BENCHMARK(BM_WriteThenRead80);
BENCHMARK(BM_Write80)->Arg(1);

void BM_ReadNothingWaiting(benchmark::State &state) {
    Port port(1);
    char buffer[80];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Driver().Read(port.Reader(0), buffer, sizeof(buffer)));
    }
}
BENCHMARK(BM_ReadNothingWaiting);

} // namespace
