// SPDX-License-Identifier: GPL-3.0-or-later
// The network server: TCP line commands and the per-frame stream, and two UDP event
// receivers whose events are logged with host times.
#pragma once

#include "gaze/output_sample.h"
#include "output/network/net_events.h"
#include "output/network/online_events.h"
#include "platform/kernel/message_box.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace ocu {

// The clocks the server reads: the host performance counter, and the first frame's host
// ticks and camera time (written once by the capture thread, read here from any thread).
class NetClock
{
public:
    virtual ~NetClock() = default;
    virtual std::int64_t now() const = 0; // host performance-counter ticks
    virtual std::int64_t firstFrameHostTicks() const = 0;
    virtual std::int64_t perfFrequency() const = 0;        // ticks per second
    virtual std::int64_t firstFrameCameraTime() const = 0; // nanoseconds
    // The first frame's camera frame id, the origin of the extended line's frame field.
    virtual std::int64_t firstFrameCameraId() const { return 0; }
};

// The kernel's performance counter with no first frame (both first-frame stamps 0): for
// benchmarks and tools that run the server without a capture loop. AppState is the
// program's clock.
class KernelNetClock final : public NetClock
{
public:
    KernelNetClock();
    std::int64_t now() const override;
    std::int64_t firstFrameHostTicks() const override { return 0; }
    std::int64_t perfFrequency() const override { return frequency; }
    std::int64_t firstFrameCameraTime() const override { return 0; }

private:
    std::int64_t frequency;
};

// The three parts of the network status, in the order the status bar shows them.
enum class NetStatusPart : int {
    Tcp = 0,
    UdpInteger = 1,
    UdpString = 2,
};

// Where the server's status texts go: the main window's status bar, or the headless
// runner's console, one text per NetStatusPart. Texts are UTF-8 and may carry a peer's bytes
// unchanged (a UDP string), so a sink that prints to a terminal escapes control characters. Called
// on the I/O thread (and once per part on the thread that attaches): an implementation must not
// wait for the thread that destroys the server, so a GUI posts the text to its own thread instead
// of blocking on it.
class NetStatusSink
{
public:
    virtual ~NetStatusSink() = default;
    virtual void showStatus(NetStatusPart part, const std::string& utf8) = 0;
};

// Receives every logged event right after it was appended to its log, on the I/O thread
// with the log lock held: an implementation copies the event and returns at once, and
// takes no lock that is held while the server's logs are read. Events that a full log
// no longer keeps (NetServerOptions::maxLogEvents) still reach the tap.
class NetEventTap
{
public:
    virtual ~NetEventTap() = default;
    virtual void udpIntEvent(const UdpIntEvent& event) = 0;
    virtual void udpStringEvent(const UdpStringEvent& event) = 0;
    virtual void calibrationEvent(const CalibrationEvent& event) = 0;
};

// Receives the commands that drive a target calibration or validation, and every
// "calibration" line, with the host ticks of their arrival. Called on the I/O thread: an
// implementation queues the request and returns at once.
class NetTargetListener
{
public:
    virtual ~NetTargetListener() = default;
    // "calibrate_targets" (validation false) or "validate_targets": the next `count`
    // target lines; timeoutSeconds 0 when the line gave none.
    virtual void beginTargets(bool validation, int count, double timeoutSeconds,
                              std::int64_t arrivalTicks) = 0;
    // A "calibration t h v s" line: the target at (h, v) degrees.
    virtual void targetLine(double h, double v, std::int64_t arrivalTicks) = 0;
    virtual void cancelTargets(std::int64_t arrivalTicks) = 0;
};

struct NetServerOptions
{
    // All local IPv4 addresses; tests may bind to "127.0.0.1" instead.
    std::string bindAddress = "0.0.0.0";
    // Pause before another attempt when the listening socket cannot be re-created.
    std::chrono::milliseconds retryPause{1000};
    // Lines handed over but not yet sent. A client that stops reading fills the socket's
    // buffer and then this queue; when it is full the server closes that connection (so
    // the client sees the break) rather than silently leaving gaps in the stream.
    std::size_t maxQueuedLines = 4096;
    // Longest command line; a client sending more without a line feed is disconnected.
    std::size_t maxCommandBytes = 64 * 1024;
    // Events kept in each of the three logs. The logs live for the whole run, so a peer
    // that floods a port must not be able to take all memory: once a log holds this
    // many events, further ones of that log are counted (droppedEvents) and not kept;
    // the first drop is shown once in the endpoint's status part.
    std::size_t maxLogEvents = 1'000'000;
    // Receive buffer asked of the system for each UDP socket, so that a burst of events
    // is not lost in the kernel while the I/O thread is busy. Best effort: the system
    // may grant less (see udpReceiveBufferBytes).
    int udpReceiveBufferBytes = 4 * 1024 * 1024;
};

// The TCP endpoint as the status line shows it.
enum class TcpState {
    Off,       // no listening socket: the port could not be bound; retried every retryPause
    Waiting,   // listening, no client
    Connected, // a client is connected, not streaming
    Streaming, // the client has sent "start"
};

// Events of each log that were not kept because the log was full.
struct DroppedEvents
{
    std::uint64_t udpInt = 0;
    std::uint64_t udpString = 0;
    std::uint64_t calibration = 0;
};

// The network server. Owned by AppState; created by start-up after the capture thread
// has started, destroyed at program exit. One I/O thread, owned here, runs every socket
// operation, command and log append; sendSample is the capture thread's only entry.
class NetServer
{
public:
    // Binds both UDP ports and the TCP port (port 0 lets the system choose; the chosen
    // port is then used throughout), starts the receivers and the wait for a TCP client,
    // then the I/O thread. A port that cannot be bound is named in a message box on
    // `messages` and that endpoint stays off; the others work. A TCP port that cannot be
    // bound is tried again every retryPause until it can (it may be held by a program
    // that is about to end). GUI thread.
    NetServer(NetClock& clock, platform::MessageSink& messages, std::uint16_t tcpPort,
              std::uint16_t udpIntPort, std::uint16_t udpStrPort, NetServerOptions options = {});
    // Forgets the status sink, stops the I/O thread and joins it, closes the sockets.
    // Not from the I/O thread.
    ~NetServer();

    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Shows "tcp:%d", "udp integer:%d" and "udp string:%d" and from then on every status
    // text. `sink` must stay alive until detachStatusBar or destruction. GUI thread.
    void attachStatusBar(NetStatusSink& sink);
    void detachStatusBar();

    // Capture thread, once per frame: while a client has started streaming, formats the
    // sample's line and hands it to the I/O thread. Returns whether streaming is on.
    // Never waits for the network.
    bool sendSample(const OutputSample& sample);
    // Lines that sendSample wrote to the socket itself: with nothing queued it sends
    // without blocking and without waking the I/O thread; a line that would block, and
    // every line after it until the queue has drained, goes through the I/O thread.
    std::uint64_t linesSentDirectly() const;

    // The thresholds of the online fixation and blink events (extended stream line); the
    // settings' defaults until called. Any thread; used from the next frame on.
    void setEventRules(const OnlineEventRules& rules);
    // The pupil scale (mm per image pixel, 0: none) of the extended line's pupilmm field.
    // Any thread; used from the next frame on.
    void setPupilScale(double mmPerPixel);

    // The stream clock now: the camera time of the time column (nanoseconds since the first
    // frame) at this moment, estimated from recent frames (see StreamClock); the host
    // time since the first frame before any frame was handed over. Any thread.
    std::int64_t streamTimeNow() const;

    // Hands every event of the logs to `tap`: first those already logged, in order, then
    // each new one as it is logged, so the tap sees each event exactly once. Null detaches;
    // after the call returns the previous tap is no longer called. Any thread but the I/O
    // thread.
    void setEventTap(NetEventTap* tap);

    // Where the target commands go; null detaches. After the call returns the previous
    // listener is no longer called. Any thread but the I/O thread.
    void setTargetListener(NetTargetListener* listener);
    // Queues `line` (its line feed included) for the client connected when the I/O thread
    // takes it, behind the stream lines already queued; dropped while none is connected.
    // Any thread.
    void sendReply(std::string line);

    // Copies of the logs, in arrival order; any thread. Each log holds at most
    // NetServerOptions::maxLogEvents events (one million by default): later events are
    // not kept, only counted in droppedEvents.
    std::deque<UdpIntEvent> udpIntEvents() const;
    std::deque<UdpStringEvent> udpStringEvents() const;
    std::deque<CalibrationEvent> calibrationEvents() const;
    DroppedEvents droppedEvents() const;

    // The ports in use, and whether each endpoint is bound now (TCP: listening or
    // connected; it turns true when a retry succeeds). Any thread.
    std::uint16_t tcpPort() const;
    std::uint16_t udpIntPort() const;
    std::uint16_t udpStrPort() const;
    bool tcpAvailable() const;
    bool udpIntAvailable() const;
    bool streaming() const;
    TcpState tcpState() const;
    // The receive buffer the system granted the UDP integer socket, in bytes (0 when
    // the port is off).
    int udpReceiveBufferBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The start-up line about the UDP receive buffers: `asked` bytes asked for each socket
// (NetServerOptions::udpReceiveBufferBytes), `granted` what the system gave
// (NetServer::udpReceiveBufferBytes). When less was granted it names the system limit,
// which only a process with CAP_NET_ADMIN may pass.
std::string udpReceiveBufferText(int asked, int granted);

} // namespace ocu
