// SPDX-License-Identifier: GPL-3.0-or-later
// Per-frame cost of the outputs on the capture thread: DacOutput::writeSample on the
// simulated board and NetServer::sendSample with a streaming loopback client.
//
// Budget: writeSample + sendSample <= 5 us per frame on one core, a small share of the
// 1 ms frame period at 1000 frames per second.
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "output/network/net_line.h"
#include "output/network/net_server.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/kernel/recording_message_sink.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace ocu;

OutputSample gazeSample(std::int64_t frame)
{
    OutputSample s;
    s.pupil.coefYY = 1.0;
    s.imageWidth = 640.0;
    s.imageHeight = 480.0;
    s.cameraTime = frame * 1'000'000;
    s.outMode = frame % 2 == 0 ? 0 : 1;
    s.outX = 300.0 + static_cast<double>(frame % 50);
    s.outY = 200.0 - static_cast<double>(frame % 30);
    s.outPupil = 24.0;
    s.outOpenRatio = 97.5;
    return s;
}

void BM_DacWriteSample(benchmark::State& state)
{
    platform::SimulatedAioBoard board;
    Dac_Parameter params;
    params.IsHalf = state.range(0) != 0;
    testing::RecordingMessageSink messages;
    DacOutput dac(board, params, messages);
    if (!openStartupBoard(dac, params)) {
        state.SkipWithError("no simulated board");
        return;
    }
    std::int64_t frame = 0;
    for (auto _ : state) {
        dac.writeSample(gazeSample(++frame));
        benchmark::DoNotOptimize(dac.codes());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DacWriteSample)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_FormatSampleLine(benchmark::State& state)
{
    std::int64_t frame = 0;
    for (auto _ : state) {
        const OutputSample s = gazeSample(++frame);
        NetLine line = formatSampleLine(cameraSeconds(s.cameraTime, 0), s.outX, s.outY, s.outPupil,
                                        s.outOpenRatio);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatSampleLine)->Unit(benchmark::kNanosecond);

// The extended line and the online fixation and blink events the capture thread adds per
// frame when a client asked for it: a fixation of 200 frames, then a blink of 10, again.
void BM_ExtendedLineAndEvents(benchmark::State& state)
{
    OnlineEventDetector detector;
    OnlineEventRules rules;
    rules.fixationDuration = 0.05;
    std::int64_t frame = 0;
    for (auto _ : state) {
        OutputSample s = gazeSample(++frame);
        s.sequence = frame;
        s.outMode = 0;
        s.outX = 300.0 + static_cast<double>((frame / 210) % 5) * 20.0;
        s.pupil.extentX = frame % 210 < 200 ? 20.0 : 0.0;
        OnlineEventDetector::Events events;
        const std::size_t n = detector.feed(s, 0, rules, events);
        for (std::size_t i = 0; i < n; ++i) {
            NetLine line = formatEventLine(events[i]);
            benchmark::DoNotOptimize(line);
        }
        NetLine line = formatExtendedSampleLine(extendedSampleOf(s, 0, 0));
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtendedLineAndEvents)->Unit(benchmark::kNanosecond);

// A client on 127.0.0.1 that has sent "start" and drains the stream on its own thread.
class DrainingClient
{
public:
    explicit DrainingClient(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = fd >= 0 &&
             ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::send(fd, "start\n", 6, MSG_NOSIGNAL) == 6;
        reader = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                long lines = 0;
                for (ssize_t i = 0; i < got; ++i) {
                    lines += buffer[i] == '\n' ? 1 : 0;
                }
                received += lines;
            }
        });
    }
    ~DrainingClient()
    {
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
    }
    bool ok = false;
    std::atomic<long> received{0}; // complete lines

private:
    int fd = -1;
    std::thread reader;
};

void BM_OutputsPerFrame(benchmark::State& state)
{
    platform::SimulatedAioBoard board;
    Dac_Parameter params;
    testing::RecordingMessageSink messages;
    DacOutput dac(board, params, messages);
    if (!openStartupBoard(dac, params)) {
        state.SkipWithError("no simulated board");
        return;
    }
    KernelNetClock clock;
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    NetServer server(clock, messages, 0, 0, 0, options);
    DrainingClient client(server.tcpPort());
    // The start command is handled on the I/O thread; wait for it, bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.ok && !server.streaming() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (!server.streaming()) {
        state.SkipWithError("the loopback client could not start streaming");
        return;
    }
    // A real camera gives the I/O thread a frame period to send each line. Unpaced, this
    // loop would outrun the socket until the server drops the client as a non-reader, so
    // every 256 frames the clock stops until the client has caught up.
    std::int64_t frame = 0;
    long sent = 0;
    for (auto _ : state) {
        const OutputSample s = gazeSample(++frame);
        dac.writeSample(s);
        sent += server.sendSample(s) ? 1 : 0;
        if (frame % 256 == 0) {
            state.PauseTiming();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (client.received.load() < sent && std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
            state.ResumeTiming();
        }
    }
    if (!server.streaming() || sent != static_cast<long>(state.iterations())) {
        state.SkipWithError("the stream was dropped: the timing is not that of streaming");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputsPerFrame)->Unit(benchmark::kNanosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
