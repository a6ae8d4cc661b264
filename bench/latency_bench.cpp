// SPDX-License-Identifier: GPL-3.0-or-later
// Where a frame's time goes, from the grab to the bytes a client on loopback has read:
// the capture loop stamps each frame with the host clock at the grab, after detection,
// after gaze, after the analog write and after the network hand-over; a C++ client in a
// thread of its own reads the stream line by line with blocking reads and stamps each
// line. The simulated camera runs paced (500 and 1000 frames per second, 320 x 240 and
// 640 x 480) on pre-rendered frames.
//
// For every case a table of p50, p90, p99, p99.9 and max per stage (microseconds) goes
// to standard output; the counters carry the whole road (grab to client) and the load
// average at the start. A figure needs a few thousand frames: run with
// --benchmark_min_time=10 or more (the default is one second).
//
// Goal on an idle machine: grab to client p99 <= 0.5 ms and p99.9 <= 1 ms at 1000
// frames per second, 320 x 240.
#include "bench/capture_setup.h"
#include "core/app_state.h"
#include "core/capture_loop.h"
#include "core/frame_stamps.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/message_box.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace ocu;

constexpr std::int64_t kWarmupFrames = 1100; // every ring slot once
constexpr std::int64_t kFramesPerIteration = 100;
constexpr std::int64_t kStampCapacity = 400'000;

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = -1.0;
    in >> load;
    return load;
}

// The client: connects to 127.0.0.1, sends "start" and stamps the host clock each time a
// blocking read returns, once for every line that read completed.
class LoopbackLineReader
{
public:
    explicit LoopbackLineReader(std::uint16_t port) : lineTicks(kStampCapacity)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = fd >= 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (connected) {
            static constexpr char kStart[] = "start\n";
            connected = ::send(fd, kStart, sizeof kStart - 1, 0) == sizeof kStart - 1;
        }
        if (connected) {
            thread = std::thread([this] { readLines(); });
        }
    }
    ~LoopbackLineReader() { stop(); }

    bool ok() const { return connected; }
    // Ends the reads; the stamps stay readable.
    void stop()
    {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
        if (thread.joinable()) {
            thread.join();
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::int64_t lines() const { return count.load(); }
    // Host ticks at which line n (0 = the first line streamed) had been read.
    std::int64_t lineRead(std::int64_t n) const { return lineTicks[static_cast<std::size_t>(n)]; }

private:
    void readLines()
    {
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                return;
            }
            const std::int64_t now = platform::performanceCounter();
            std::int64_t n = count.load(std::memory_order_relaxed);
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[static_cast<std::size_t>(i)] == '\n' && n < kStampCapacity) {
                    lineTicks[static_cast<std::size_t>(n++)] = now;
                }
            }
            count.store(n, std::memory_order_release);
        }
    }

    int fd = -1;
    bool connected = false;
    std::vector<std::int64_t> lineTicks;
    std::atomic<std::int64_t> count{0};
    std::thread thread;
};

struct Percentiles
{
    double p50 = 0, p90 = 0, p99 = 0, p999 = 0, max = 0;
};

// Nearest-rank percentiles of durations in ticks, given as microseconds.
Percentiles percentiles(std::vector<std::int64_t> ticks, double ticksPerMicrosecond)
{
    Percentiles p;
    if (ticks.empty()) {
        return p;
    }
    std::sort(ticks.begin(), ticks.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(q * static_cast<double>(ticks.size() - 1) + 0.5);
        return static_cast<double>(ticks[std::min(rank, ticks.size() - 1)]) / ticksPerMicrosecond;
    };
    p.p50 = at(0.50);
    p.p90 = at(0.90);
    p.p99 = at(0.99);
    p.p999 = at(0.999);
    p.max = static_cast<double>(ticks.back()) / ticksPerMicrosecond;
    return p;
}

void BM_FrameLatency(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    const auto rate = static_cast<double>(state.range(2));
    const bool realTime = state.range(3) != 0;
    const double load = loadAverage();

    platform::ConsoleMessageSink messages;
    AppState app(messages, bench::simulatedCameraSystem(true, 64));
    if (!bench::openCentredRegion(app, width, height, rate)) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
    app.aioLibrary = platform::makeSystemAioLibrary();
    app.setDacOutput(std::make_unique<DacOutput>(*app.aioLibrary, app.dac, app.messages));
    openStartupBoard(*app.dacOutput, app.dac);
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app.setNetServer(std::make_unique<NetServer>(app.netClock, app.messages, 0, 0, 0, net));

    FrameStampLog stamps(kStampCapacity);
    attachFrameStampLog(&stamps);
    // Range 3 = 1: as the programs run it, real-time where the process may. On a machine
    // whose few cores the client shares with other work, a real-time capture thread can
    // keep the woken client waiting, which a client on another computer does not see.
    requestRealTimeCapture(realTime);
    app.startCapture();
    LoopbackLineReader client(app.netServer->tcpPort());
    if (!client.ok()) {
        app.stopCapture();
        attachFrameStampLog(nullptr);
        state.SkipWithError("the loopback client could not connect");
        return;
    }
    bench::waitForSequence(app, kWarmupFrames);
    while (!app.netServer->streaming()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::int64_t first = app.publishedSequence() + 1;
    for (auto _ : state) {
        bench::waitForSequence(app, app.publishedSequence() + kFramesPerIteration);
    }
    const std::int64_t last = std::min(app.publishedSequence(), kStampCapacity - 1);
    // Let the last lines arrive before the client stops reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.stopCapture();
    client.stop();
    attachFrameStampLog(nullptr);
    requestRealTimeCapture(false);

    // The n-th line read is the n-th line handed over: lines keep their order and a
    // client that reads keeps its connection.
    static constexpr std::array<const char*, 6> kStages = {
        "grab -> detected",      "detected -> gaze",           "gaze -> analog",
        "analog -> handed over", "handed over -> client read", "grab -> client read"};
    std::array<std::vector<std::int64_t>, kStages.size()> spans;
    std::int64_t line = 0;
    std::int64_t unread = 0;
    for (std::int64_t k = 1; k <= last; ++k) {
        const FrameStageStamps& s = *stamps.row(k);
        const bool sent = s.sent;
        const std::int64_t lineIndex = sent ? line++ : -1;
        if (k < first) {
            continue;
        }
        spans[0].push_back(s.detected - s.grabbed);
        spans[1].push_back(s.gazed - s.detected);
        spans[2].push_back(s.analog - s.gazed);
        spans[3].push_back(s.handedOver - s.analog);
        if (lineIndex >= 0 && lineIndex < client.lines()) {
            const std::int64_t read = client.lineRead(lineIndex);
            spans[4].push_back(read - s.handedOver);
            spans[5].push_back(read - s.grabbed);
        } else {
            ++unread;
        }
    }

    const double ticksPerMicrosecond = static_cast<double>(platform::performanceFrequency()) / 1e6;
    std::printf("\n%d x %d at %.0f fps: %lld frames, %lld lines not read, %llu sent directly, "
                "capture thread %s, load %.2f\n",
                width, height, rate, static_cast<long long>(last - first + 1),
                static_cast<long long>(unread),
                static_cast<unsigned long long>(app.netServer->linesSentDirectly()),
                realTime ? capturePriorityText().c_str() : "not raised further", load);
    std::printf("  %-28s %9s %9s %9s %9s %9s  (us)\n", "stage", "p50", "p90", "p99", "p99.9",
                "max");
    Percentiles total;
    for (std::size_t i = 0; i < kStages.size(); ++i) {
        const Percentiles p = percentiles(spans[i], ticksPerMicrosecond);
        std::printf("  %-28s %9.1f %9.1f %9.1f %9.1f %9.1f\n", kStages[i], p.p50, p.p90, p.p99,
                    p.p999, p.max);
        if (i + 1 == kStages.size()) {
            total = p;
        }
    }
    std::fflush(stdout);
    state.counters["p50_us"] = total.p50;
    state.counters["p99_us"] = total.p99;
    state.counters["p999_us"] = total.p999;
    state.counters["max_us"] = total.max;
    state.counters["frames"] = static_cast<double>(last - first + 1);
    state.counters["load"] = load;
}

BENCHMARK(BM_FrameLatency)
    ->Args({320, 240, 500, 1})
    ->Args({320, 240, 1000, 1})
    ->Args({320, 240, 1000, 0})
    ->Args({640, 480, 500, 1})
    ->Args({640, 480, 1000, 1})
    ->Args({640, 480, 1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
