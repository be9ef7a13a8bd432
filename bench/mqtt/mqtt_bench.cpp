// bench_mqtt [--devices N] [--seconds S]: N simulated devices (default 50), each a process of
// its own with its own device root and one qzmqtt.dll loaded as the host loads it, handing the
// plug-in one fix a second (OnFix, as the engine does) for S seconds (default 30), into one
// broker (the system's mosquitto on a free loopback port) read by one subscriber of
// "orbimux/+/fix". The devices start their seconds spread over the second.
//
// It prints the end-to-end latency (median, p99) from the moment a device calls OnFix to the
// subscriber's receipt of that fix, and the CPU time per published fix of the devices'
// processes (every thread, from just before their first fix to after their last) and of the
// broker. A fix carries its sequence number in the altitude; each device writes the real time
// of each OnFix into a file, matched afterwards with the arrival times.
#include <orbimux_plugin.h>
#include <platform/modules.h>
#include <platform/profile.h>
#include <platform/timing.h>

#include "fixtures/mqtt/broker.h"
#include "fixtures/mqtt/subscriber.h"
#include "fixtures/host_probes.h"
#include "fixtures/process.h"
#include "tools/nmea_gen/nmea_checksum.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

[[noreturn]] void Die(const std::string &message) {
    std::fprintf(stderr, "bench_mqtt: %s\n", message.c_str());
    std::exit(1);
}

long long MicrosNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               SystemClock::now().time_since_epoch())
        .count();
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A GGA of the device's position with the sequence number as its altitude, as the cycle text.
void CycleGga(MuxEngineLayout *engine, int index, int seq) {
    char body[128];
    std::snprintf(body, sizeof body, "GPGGA,120000,40%07.4f,N,00342.000,W,1,08,1.0,%d,M,,M,,",
                  index * 0.06, seq);
    std::snprintf(engine->cycleText, sizeof engine->cycleText, "%s", nmeagen::Frame(body).c_str());
}

// One device: loads the plug-in, waits for its link, then one fix a second.
int RunDevice(int index, int devices, uint16_t port, int seconds, const std::string &out) {
    std::wstring prefix = L"orbimux/dev" + std::to_wstring(index);
    ProfileSetRegistryKey(L"Valdor Software");
    ProfileSetApplicationName(L"Orbimux");
    ProfileWriteString(L"mqtt", L"Host", L"127.0.0.1");
    ProfileWriteInt(L"mqtt", L"Port", port);
    ProfileWriteString(L"mqtt", L"Prefix", prefix.c_str());
    ProfileWriteString(L"mqtt", L"ClientId", (L"bench-" + std::to_wstring(index)).c_str());
    ProfileWriteInt(L"mqtt", L"Qos", 1);
    ProfileWriteInt(L"mqtt", L"Discovery", 0); // one message per fix, as the figures have it

    HMODULE module = LoadLibraryW(L"qzmqtt.dll");
    if (!module)
        return 2;
    auto entry =
        reinterpret_cast<DllGetClassObjectProc>(GetProcAddressW(module, L"DllGetClassObject"));
    PluginNode *node = nullptr;
    if (!entry || entry(module, nullptr, &node) != 0 || !node)
        return 3;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the link connects meanwhile

    // Each device's second starts at its own offset, spreading the fleet over the second.
    long long offsetUs = 1000000LL * index / devices;
    long long start = (MicrosNow() / 1000000 + 1) * 1000000 + offsetUs;
    std::vector<long long> sent;
    static MuxEngineLayout engine{};
    double cpuBefore = CpuSeconds(RUSAGE_SELF);
    for (int seq = 0; seq < seconds; ++seq) {
        long long due = start + 1000000LL * seq;
        long long now = MicrosNow();
        if (due > now)
            std::this_thread::sleep_for(std::chrono::microseconds(due - now));
        FixRecord fix{};
        fix.latitude = 40.0 + index * 0.06 / 60.0;
        fix.longitude = -3.7;
        SYSTEMTIME utc;
        GetSystemTime(&utc);
        SystemTimeToFileTime(&utc, &fix.fixTime);
        fix.altitude = static_cast<int16_t>(seq);
        fix.fixQuality = 1;
        fix.satellitesUsed = 8;
        fix.hdop = 1;
        // The cycle's GGA, as the engine hands it over before the fix: the plug-in publishes
        // only the fields a sentence of the cycle gave.
        CycleGga(&engine, index, seq);
        sent.push_back(MicrosNow());
        node->table->OnCycle(node, reinterpret_cast<const MuxEngine *>(&engine));
        node->table->OnFix(node, &fix);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the last fix leaves meanwhile
    double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    node->table->Unload(node);
    std::ofstream file(out);
    file << cpu << "\n";
    for (size_t seq = 0; seq < sent.size(); ++seq)
        file << seq << " " << sent[seq] << "\n";
    return 0;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main(int argc, char **argv) {
    int devices = 50, seconds = 30, device = -1, port = 0;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--devices")
            devices = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (option == "--device")
            device = std::atoi(argv[i + 1]);
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--out")
            out = argv[i + 1];
        else
            Die("unknown option " + option);
    }
    if (device >= 0)
        return RunDevice(device, devices, static_cast<uint16_t>(port), seconds, out);
    if (devices < 1 || seconds < 1)
        Die("--devices and --seconds need a positive number");

    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-mqtt-XXXXXX";
    if (!mkdtemp(folder.data()))
        Die("no temporary folder");
    fixtures::Broker broker(folder);
    if (!broker.Running())
        Die("the broker did not start: " + broker.Log());
    fixtures::Subscriber subscriber(broker.Port(), "orbimux/+/fix");
    if (!subscriber.WaitSubscribed())
        Die("the subscriber did not subscribe");

    double brokerBefore = fixtures::CpuSeconds(broker.Pid());
    std::vector<std::unique_ptr<fixtures::Process>> fleet;
    for (int i = 0; i < devices; ++i) {
        std::string root = folder + "/device" + std::to_string(i);
        fs::create_directories(root);
        fixtures::ProcessOptions options;
        options.env = {{"ORBIMUX_DEVICE_ROOT", root},
                       {"ORBIMUX_MODULE_PATH", ORBIMUX_EXAMPLES_DIR}};
        fleet.push_back(std::make_unique<fixtures::Process>(
            "/proc/self/exe",
            std::vector<std::string>{"--device", std::to_string(i), "--devices",
                                     std::to_string(devices), "--port",
                                     std::to_string(broker.Port()), "--seconds",
                                     std::to_string(seconds), "--out", root + "/sent.txt"},
            options));
    }
    int failed = 0;
    for (auto &process : fleet)
        failed += process->Wait((seconds + 60) * 1000) != 0;
    double brokerCpu = fixtures::CpuSeconds(broker.Pid()) - brokerBefore;
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Arrivals by (device, sequence number).
    std::map<std::pair<int, int>, long long> arrived;
    size_t duplicates = 0;
    for (const fixtures::MqttMessage &m : subscriber.Messages()) {
        int index = std::atoi(m.topic.c_str() + strlen("orbimux/dev"));
        const char *alt = strstr(m.payload.c_str(), "\"alt\":");
        if (!alt)
            continue;
        auto key = std::make_pair(index, std::atoi(alt + 6));
        long long at =
            std::chrono::duration_cast<std::chrono::microseconds>(m.arrived.time_since_epoch())
                .count();
        if (!arrived.emplace(key, at).second)
            duplicates++;
    }
    std::vector<double> latencies;
    double deviceCpu = 0;
    size_t sentCount = 0;
    for (int i = 0; i < devices; ++i) {
        std::ifstream in(folder + "/device" + std::to_string(i) + "/sent.txt");
        double cpu = 0;
        in >> cpu;
        deviceCpu += cpu;
        int seq;
        long long at;
        while (in >> seq >> at) {
            sentCount++;
            auto found = arrived.find({i, seq});
            if (found != arrived.end())
                latencies.push_back((found->second - at) / 1000.0);
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    std::printf("%d devices at 1 Hz for %d s (QoS 1, one broker, one subscriber)\n", devices,
                seconds);
    std::printf("fixes sent %zu, received %zu, duplicates %zu, failed devices %d\n", sentCount,
                latencies.size(), duplicates, failed);
    std::printf("latency OnFix -> subscriber: median %.3f ms, p99 %.3f ms\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.99));
    double perFix = sentCount ? 1e6 / sentCount : 0;
    std::printf("CPU per published fix: device process %.1f us, broker %.1f us\n",
                deviceCpu * perFix, brokerCpu * perFix);
    return failed || latencies.size() != sentCount ? 1 : 0;
}
