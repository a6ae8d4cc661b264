// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/net_server.h"

#include "output/network/net_command.h"
#include "output/network/net_line.h"
#include "output/network/stream_clock.h"
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace ocu {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using boost::system::error_code;

namespace {

constexpr std::size_t kIntBytes = 4;
constexpr std::size_t kStringBytes = 128;

// Memory for the handlers that sendSample posts to the I/O thread. Asio would take each
// one from the heap on the capture thread (its own handler cache serves only threads that
// run the I/O context), so the capture thread reuses blocks that the I/O thread gives back.
// Blocks are made up front and only when more are in flight at once than ever before.
class PostPool
{
public:
    static constexpr std::size_t kBlockBytes = 384;
    static constexpr std::size_t kBlockAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

    explicit PostPool(std::size_t prefill)
    {
        for (std::size_t i = 0; i < prefill; ++i) {
            give(::operator new(kBlockBytes), kBlockBytes, kBlockAlign);
        }
    }
    ~PostPool()
    {
        while (freeBlocks != nullptr) {
            Block* next = freeBlocks->next;
            ::operator delete(freeBlocks);
            freeBlocks = next;
        }
    }
    PostPool(const PostPool&) = delete;
    PostPool& operator=(const PostPool&) = delete;

    void* take(std::size_t bytes, std::size_t align)
    {
        if (!fits(bytes, align)) {
            return ::operator new(bytes, std::align_val_t(align));
        }
        {
            std::lock_guard lock(mutex);
            if (freeBlocks != nullptr) {
                Block* block = freeBlocks;
                freeBlocks = block->next;
                return block;
            }
        }
        return ::operator new(kBlockBytes);
    }

    void give(void* memory, std::size_t bytes, std::size_t align) noexcept
    {
        if (!fits(bytes, align)) {
            ::operator delete(memory, std::align_val_t(align));
            return;
        }
        auto* block = ::new (memory) Block{nullptr};
        std::lock_guard lock(mutex);
        block->next = freeBlocks;
        freeBlocks = block;
    }

private:
    struct Block
    {
        Block* next;
    };

    static bool fits(std::size_t bytes, std::size_t align)
    {
        return bytes <= kBlockBytes && align <= kBlockAlign;
    }

    std::mutex mutex; // held for a pointer swap only
    Block* freeBlocks = nullptr;
};

// The allocator bound to posted sample lines: it draws on a PostPool.
template <typename T> class PostAllocator
{
public:
    using value_type = T;

    explicit PostAllocator(PostPool& poolIn) noexcept : pool(&poolIn) {}
    template <typename U> PostAllocator(const PostAllocator<U>& other) noexcept : pool(other.pool)
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(pool->take(n * sizeof(T), alignof(T))); }
    void deallocate(T* memory, std::size_t n) noexcept
    {
        pool->give(memory, n * sizeof(T), alignof(T));
    }

    template <typename U> bool operator==(const PostAllocator<U>& other) const noexcept
    {
        return pool == other.pool;
    }
    template <typename U> bool operator!=(const PostAllocator<U>& other) const noexcept
    {
        return pool != other.pool;
    }

private:
    template <typename U> friend class PostAllocator;
    PostPool* pool;
};

} // namespace

KernelNetClock::KernelNetClock() : frequency(platform::performanceFrequency()) {}

std::int64_t KernelNetClock::now() const
{
    return platform::performanceCounter();
}

// One TCP client. Kept alive by its pending handlers, so a read or write that completes
// after the connection was dropped still finds its socket and buffers.
struct TcpConnection
{
    TcpConnection(asio::io_context& io, std::size_t maxCommandBytes)
        : socket(io), input(maxCommandBytes)
    {
    }

    tcp::socket socket;
    asio::streambuf input;
    std::deque<NetLine> pending; // front is being written while `writing`
    bool writing = false;
    bool closed = false;
    std::string address;
    std::uint64_t id = 0;
};

struct NetServer::Impl
{
    Impl(NetClock& clockIn, platform::MessageSink& messagesIn, NetServerOptions optionsIn);

    // Start-up (GUI thread, before the I/O thread runs).
    bool bindUdp(udp::socket& socket, std::uint16_t& port, const char* what);
    void reportUnbound(const char* what, std::uint16_t port, const error_code& ec,
                       bool retried = false);

    // I/O thread.
    bool openAcceptor(error_code& ec);
    void waitForClient();
    void scheduleListenRetry();
    void retryListening();
    std::string offText() const;
    template <class Event>
    void appendEvent(std::deque<Event>& log, std::uint64_t& droppedCount, Event event,
                     NetStatusPart part, const char* what);
    void onAccept(const std::shared_ptr<TcpConnection>& conn, const error_code& ec);
    void dropConnection();
    void startRead(const std::shared_ptr<TcpConnection>& conn);
    void onLine(const std::shared_ptr<TcpConnection>& conn, const error_code& ec,
                std::size_t length);
    void handleCommand(const std::shared_ptr<TcpConnection>& conn, const std::string& line);
    void deliverLine(std::uint64_t connectionId, NetLine line);
    void pushLine(const std::shared_ptr<TcpConnection>& conn, NetLine line);
    void writeNext(const std::shared_ptr<TcpConnection>& conn);
    void receiveInt();
    void receiveString();

    void showStatus(NetStatusPart part, const std::string& text);
    double hostTime(std::int64_t ticks) const;
    std::int64_t streamTimeAt(std::int64_t ticks) const;
    bool queueReply(const std::shared_ptr<TcpConnection>& conn, std::string text);
    void postLine(std::uint64_t connectionId, const NetLine& line);
    OnlineEventRules eventRules() const;

    NetClock& clock;
    platform::MessageSink& messages;
    const NetServerOptions options;
    asio::ip::address_v4 bindAddress;
    // Before the I/O context: handlers still queued at destruction give their blocks back.
    PostPool postPool{256};

    // Declared first among the Asio members: destroyed last, after every socket.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;

    std::mutex statusMutex; // guards statusSink and is held while a text is shown
    NetStatusSink* statusSink = nullptr;

    // TCP part. `connection` and `acceptor` belong to the I/O thread.
    std::uint16_t tcpPortNumber = 0;
    // Listening or connected; false while the port cannot be bound. I/O thread writes.
    std::atomic<bool> tcpEnabled{false};
    // The id of the connected client, 0 while none; I/O thread writes.
    std::atomic<std::uint64_t> connectedId{0};
    std::unique_ptr<tcp::acceptor> acceptor; // only while waiting for a client
    asio::steady_timer retryTimer;
    std::shared_ptr<TcpConnection> connection;
    std::uint64_t lastConnectionId = 0;
    // The id of the connection that sent "start", 0 while not streaming. Written by the
    // I/O thread, read by the capture thread; lines carry it, so a line made for one
    // client never reaches the next.
    std::atomic<std::uint64_t> streamingConnection{0};
    // Lines handed over by sendSample or queued as replies and not yet written or
    // dropped; bounded by options.maxQueuedLines.
    std::atomic<std::size_t> linesInFlight{0};
    std::atomic<bool> overflowPosted{false};
    // The capture thread's direct path: the connected client's descriptor and id, set and
    // cleared by the I/O thread under the lock (-1 and 0 while none).
    std::mutex directMutex;
    int directFd = -1;
    std::uint64_t directId = 0;
    std::atomic<std::uint64_t> directLines{0};
    // The id of the connection that asked for the extended line, 0 for none: a new client
    // gets today's line until it asks.
    std::atomic<std::uint64_t> extendedConnection{0};
    std::atomic<double> pupilMmPerPixel{0.0};

    // Host and camera stamps of recent frames (capture thread writes, I/O thread reads).
    StreamClock streamClock;
    // Capture thread only.
    OnlineEventDetector eventDetector;
    // The event thresholds, one atomic each: a change may mix old and new values for
    // one frame, which the detector tolerates.
    std::atomic<double> ruleRangePixel{3.0};
    std::atomic<double> ruleRangeAngle{1.0};
    std::atomic<double> ruleDuration{0.5};
    std::atomic<double> ruleBlink{50.0};

    // UDP parts, I/O thread.
    std::uint16_t udpIntPortNumber = 0;
    bool udpIntEnabled = false;
    int udpIntReceiveBuffer = 0;
    udp::socket intSocket;
    std::array<unsigned char, kIntBytes> intBuffer{};
    udp::endpoint intSender;

    std::uint16_t udpStrPortNumber = 0;
    bool udpStrEnabled = false;
    udp::socket strSocket;
    std::array<char, kStringBytes> strBuffer{};
    udp::endpoint strSender;

    std::mutex targetMutex; // guards targetListener and is held while it is called
    NetTargetListener* targetListener = nullptr;

    mutable std::mutex logMutex; // guards the three logs and eventTap
    NetEventTap* eventTap = nullptr;
    std::deque<UdpIntEvent> intLog;
    std::deque<UdpStringEvent> stringLog;
    std::deque<CalibrationEvent> calibrationLog;
    DroppedEvents dropped; // events not kept because their log was full
};

NetServer::Impl::Impl(NetClock& clockIn, platform::MessageSink& messagesIn,
                      NetServerOptions optionsIn)
    : clock(clockIn), messages(messagesIn), options(std::move(optionsIn)),
      work(asio::make_work_guard(io)), retryTimer(io), intSocket(io), strSocket(io)
{
    error_code ec;
    bindAddress = asio::ip::make_address_v4(options.bindAddress, ec);
    if (ec) {
        bindAddress = asio::ip::address_v4::any();
    }
}

void NetServer::Impl::reportUnbound(const char* what, std::uint16_t port, const error_code& ec,
                                    bool retried)
{
    // A UDP port is given up; the TCP port is tried again, so the operator need not
    // restart once the port's holder has ended.
    std::string after = "The tracker runs without it.";
    if (retried) {
        const auto pause = options.retryPause.count();
        after = "The tracker tries it again every " +
                (pause % 1000 == 0 ? std::to_string(pause / 1000) + " s"
                                   : std::to_string(pause) + " ms") +
                " and runs without it until then.";
    }
    messages.show(nullptr, "Network Error",
                  std::string("Cannot open the ") + what + " port " + std::to_string(port) + " (" +
                      ec.message() + ").\n" + after,
                  platform::MessageButtons::Ok);
}

bool NetServer::Impl::bindUdp(udp::socket& socket, std::uint16_t& port, const char* what)
{
    error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) {
        socket.bind(udp::endpoint(bindAddress, port), ec);
    }
    if (!ec) {
        const auto local = socket.local_endpoint(ec);
        if (!ec) {
            port = local.port();
        }
    }
    if (ec) {
        // Closing must not overwrite the error the box reports.
        error_code ignored;
        socket.close(ignored);
        reportUnbound(what, port, ec);
        return false;
    }
    // A larger receive buffer than the system's default, best effort: SO_RCVBUFFORCE
    // passes the system's maximum when the process may, SO_RCVBUF is capped by it.
    const int wanted = options.udpReceiveBufferBytes;
    if (wanted > 0 && ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &wanted,
                                   sizeof wanted) != 0) {
        error_code ignored;
        socket.set_option(asio::socket_base::receive_buffer_size(wanted), ignored);
    }
    return true;
}

bool NetServer::Impl::openAcceptor(error_code& ec)
{
    auto fresh = std::make_unique<tcp::acceptor>(io);
    fresh->open(tcp::v4(), ec);
    if (!ec) {
        fresh->set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        fresh->bind(tcp::endpoint(bindAddress, tcpPortNumber), ec);
    }
    if (!ec) {
        fresh->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec && tcpPortNumber == 0) {
        const auto local = fresh->local_endpoint(ec);
        if (!ec) {
            tcpPortNumber = local.port();
        }
    }
    if (ec) {
        return false;
    }
    acceptor = std::move(fresh);
    auto conn = std::make_shared<TcpConnection>(io, options.maxCommandBytes);
    acceptor->async_accept(conn->socket,
                           [this, conn](const error_code& error) { onAccept(conn, error); });
    return true;
}

void NetServer::Impl::dropConnection()
{
    if (!connection) {
        return;
    }
    {
        // The capture thread sends on the descriptor only while holding the lock.
        std::lock_guard lock(directMutex);
        directFd = -1;
        directId = 0;
    }
    error_code ignored;
    connection->socket.close(ignored);
    connection->closed = true;
    // Its queued lines are dropped; the deque itself goes with the connection once the
    // handlers still holding it have run.
    linesInFlight.fetch_sub(connection->pending.size());
    connection.reset();
    connectedId.store(0);
}

void NetServer::Impl::waitForClient()
{
    streamingConnection.store(0);
    dropConnection();
    acceptor.reset();
    error_code ec;
    if (!openAcceptor(ec)) {
        // Typically another program took the port while our client was connected.
        tcpEnabled.store(false);
        showStatus(NetStatusPart::Tcp, offText());
        scheduleListenRetry();
        return;
    }
    tcpEnabled.store(true);
    // Shown once the listener is in place, so whoever sees the text can connect.
    showStatus(NetStatusPart::Tcp, "Waiting for client (" + std::to_string(tcpPortNumber) + ")");
}

std::string NetServer::Impl::offText() const
{
    return "tcp:" + std::to_string(tcpPortNumber) + " off (retrying)";
}

void NetServer::Impl::scheduleListenRetry()
{
    retryTimer.expires_after(options.retryPause);
    retryTimer.async_wait([this](const error_code& error) {
        if (!error) {
            retryListening();
        }
    });
}

void NetServer::Impl::retryListening()
{
    if (connection || acceptor) {
        return;
    }
    error_code ec;
    if (!openAcceptor(ec)) {
        scheduleListenRetry();
        return;
    }
    tcpEnabled.store(true);
    showStatus(NetStatusPart::Tcp, "Waiting for client (" + std::to_string(tcpPortNumber) + ")");
}

void NetServer::Impl::onAccept(const std::shared_ptr<TcpConnection>& conn, const error_code& ec)
{
    if (ec == asio::error::operation_aborted) {
        return; // the listener was closed on purpose
    }
    // While a client is connected nobody else can connect: the listener goes away.
    acceptor.reset();
    if (ec) {
        // A failing accept (out of descriptors, say) would fail again at once: pause first.
        retryTimer.expires_after(options.retryPause);
        retryTimer.async_wait([this](const error_code& error) {
            if (!error) {
                waitForClient();
            }
        });
        return;
    }
    // Without no-delay or the client's address the connection is treated as failed.
    error_code optionError;
    conn->socket.set_option(tcp::no_delay(true), optionError);
    tcp::endpoint remote;
    if (!optionError) {
        remote = conn->socket.remote_endpoint(optionError);
    }
    if (optionError) {
        error_code ignored;
        conn->socket.close(ignored);
        waitForClient();
        return;
    }
    conn->address = remote.address().to_string();
    conn->id = ++lastConnectionId;
    connection = conn;
    connectedId.store(conn->id);
    {
        std::lock_guard lock(directMutex);
        directFd = conn->socket.native_handle();
        directId = conn->id;
    }
    showStatus(NetStatusPart::Tcp, "Connect: " + conn->address);
    startRead(conn);
}

void NetServer::Impl::startRead(const std::shared_ptr<TcpConnection>& conn)
{
    asio::async_read_until(
        conn->socket, conn->input, '\n',
        [this, conn](const error_code& ec, std::size_t length) { onLine(conn, ec, length); });
}

void NetServer::Impl::onLine(const std::shared_ptr<TcpConnection>& conn, const error_code& ec,
                             std::size_t length)
{
    if (conn != connection) {
        return; // dropped meanwhile (overflow, shutdown)
    }
    // A read error, the client closing, or a line longer than maxCommandBytes.
    if (ec) {
        waitForClient();
        return;
    }
    const auto begin = asio::buffers_begin(conn->input.data());
    std::string line(begin, begin + static_cast<std::ptrdiff_t>(length));
    conn->input.consume(length);
    handleCommand(conn, line);
    if (conn != connection) {
        return; // "disconnect"
    }
    showStatus(NetStatusPart::Tcp, "Connect: " + conn->address);
    startRead(conn);
}

void NetServer::Impl::handleCommand(const std::shared_ptr<TcpConnection>& conn,
                                    const std::string& line)
{
    const NetCommand command = parseCommandLine(line);
    switch (command.kind) {
    case NetCommandKind::None:
        break;
    case NetCommandKind::Disconnect:
        waitForClient();
        break;
    case NetCommandKind::Start:
        streamingConnection.store(conn->id);
        break;
    case NetCommandKind::Stop:
        streamingConnection.store(0);
        break;
    case NetCommandKind::Hello:
        queueReply(conn, "world");
        break;
    case NetCommandKind::Clock: {
        // Read first: the reply should tell the moment the request was handled.
        const std::int64_t ticks = clock.now();
        const std::int64_t trackerNs = streamTimeAt(ticks);
        const std::int64_t hostNs = ticksToNanoseconds(ticks, clock.perfFrequency());
        // Whole microseconds, rounded down also below zero.
        const auto micros = [](std::int64_t ns) {
            return ns >= 0 ? ns / 1000 : -((-ns + 999) / 1000);
        };
        std::string reply = "clock ";
        if (!command.token.empty()) {
            reply += command.token + " ";
        }
        reply += std::to_string(micros(trackerNs)) + " " + std::to_string(micros(hostNs)) + "\n";
        queueReply(conn, std::move(reply));
        break;
    }
    case NetCommandKind::Message: {
        const std::int64_t ticks = clock.now();
        const double trackerSeconds = static_cast<double>(streamTimeAt(ticks)) / 1e9;
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, "message %.6f %.6f", trackerSeconds,
                      command.sendTime);
        std::string data(numbers);
        if (!command.text.empty()) {
            data += " " + command.text;
        }
        appendEvent(stringLog, dropped.udpString,
                    UdpStringEvent{ticks, hostTime(ticks), std::move(data),
                                   std::to_string(tcpPortNumber), conn->address},
                    NetStatusPart::Tcp, "udp string");
        break;
    }
    case NetCommandKind::ExtendedOn:
        extendedConnection.store(conn->id);
        break;
    case NetCommandKind::ExtendedOff:
        extendedConnection.store(0);
        break;
    case NetCommandKind::Calibration: {
        const std::array<double, 4>& values = command.values;
        const std::int64_t ticks = clock.now();
        CalibrationEvent event{ticks,
                               hostTime(ticks),
                               values[0],
                               values[1],
                               values[2],
                               values[3],
                               std::to_string(tcpPortNumber),
                               conn->address};
        appendEvent(calibrationLog, dropped.calibration, std::move(event), NetStatusPart::Tcp,
                    "calibration");
        std::lock_guard lock(targetMutex);
        if (targetListener != nullptr) {
            targetListener->targetLine(values[1], values[2], ticks);
        }
        break;
    }
    case NetCommandKind::CalibrateTargets:
    case NetCommandKind::ValidateTargets: {
        const std::int64_t ticks = clock.now();
        std::lock_guard lock(targetMutex);
        if (targetListener != nullptr) {
            targetListener->beginTargets(command.kind == NetCommandKind::ValidateTargets,
                                         command.targetCount, command.targetTimeout, ticks);
        }
        break;
    }
    case NetCommandKind::CancelTargets: {
        const std::int64_t ticks = clock.now();
        std::lock_guard lock(targetMutex);
        if (targetListener != nullptr) {
            targetListener->cancelTargets(ticks);
        }
        break;
    }
    }
}

bool NetServer::Impl::queueReply(const std::shared_ptr<TcpConnection>& conn, std::string text)
{
    // Replies share the bound of the stream: a client that asks and never reads is
    // dropped like one that never reads its stream.
    bool full = false;
    {
        // Counted and started under the lock: the capture thread's direct send, which
        // needs an empty queue, cannot then write beside this line.
        std::lock_guard lock(directMutex);
        full = linesInFlight.fetch_add(1) >= options.maxQueuedLines;
        if (full) {
            linesInFlight.fetch_sub(1);
        } else {
            pushLine(conn, NetLine(text));
        }
    }
    if (full) {
        waitForClient();
        return false;
    }
    return true;
}

std::int64_t NetServer::Impl::streamTimeAt(std::int64_t ticks) const
{
    const std::int64_t frequency = clock.perfFrequency();
    const std::int64_t hostNs = ticksToNanoseconds(ticks, frequency);
    if (const auto camera = streamClock.cameraTimeAt(hostNs)) {
        return *camera - clock.firstFrameCameraTime();
    }
    return hostNs - ticksToNanoseconds(clock.firstFrameHostTicks(), frequency);
}

OnlineEventRules NetServer::Impl::eventRules() const
{
    return {ruleRangePixel.load(std::memory_order_relaxed),
            ruleRangeAngle.load(std::memory_order_relaxed),
            ruleDuration.load(std::memory_order_relaxed),
            ruleBlink.load(std::memory_order_relaxed)};
}

void NetServer::Impl::deliverLine(std::uint64_t connectionId, NetLine line)
{
    if (!connection || connection->id != connectionId) {
        linesInFlight.fetch_sub(1); // its client has gone: the line is dropped
        return;
    }
    pushLine(connection, std::move(line));
}

void NetServer::Impl::pushLine(const std::shared_ptr<TcpConnection>& conn, NetLine line)
{
    conn->pending.push_back(std::move(line));
    if (!conn->writing) {
        writeNext(conn);
    }
}

void NetServer::Impl::writeNext(const std::shared_ptr<TcpConnection>& conn)
{
    conn->writing = true;
    // A deque keeps its elements in place while others are added behind them, so the
    // front's bytes stay valid until this write completes.
    const std::string_view text = conn->pending.front().view();
    asio::async_write(conn->socket, asio::buffer(text.data(), text.size()),
                      [this, conn](const error_code&, std::size_t) {
                          if (conn->closed) {
                              return; // already counted when the connection was dropped
                          }
                          conn->pending.pop_front();
                          linesInFlight.fetch_sub(1);
                          conn->writing = false;
                          // Send errors are not acted on: the pending read notices a broken
                          // connection. Further writes then fail at once and drain the queue.
                          if (!conn->pending.empty()) {
                              writeNext(conn);
                          }
                      });
}

void NetServer::Impl::receiveInt()
{
    intSocket.async_receive_from(
        asio::buffer(intBuffer), intSender, [this](const error_code& ec, std::size_t length) {
            // A longer datagram is cut to 4 bytes; some systems report that as an error.
            if (ec && ec != asio::error::message_size) {
                return; // this receiver stops; the other endpoints go on
            }
            // A datagram shorter than 4 bytes carries no integer. The buffer would still
            // hold bytes of an earlier datagram, so nothing is logged for it.
            if (length >= kIntBytes) {
                const auto value = static_cast<std::int32_t>(
                    (std::uint32_t{intBuffer[0]} << 24) | (std::uint32_t{intBuffer[1]} << 16) |
                    (std::uint32_t{intBuffer[2]} << 8) | std::uint32_t{intBuffer[3]});
                const std::int64_t ticks = clock.now();
                std::string from = intSender.address().to_string();
                const std::string status = from + ":" + std::to_string(value);
                // Before the status: whoever sees the text finds the event in the log.
                appendEvent(intLog, dropped.udpInt,
                            UdpIntEvent{ticks, hostTime(ticks), value,
                                        std::to_string(udpIntPortNumber), std::move(from)},
                            NetStatusPart::UdpInteger, "udp integer");
                showStatus(NetStatusPart::UdpInteger, status);
            }
            receiveInt();
        });
}

void NetServer::Impl::receiveString()
{
    strSocket.async_receive_from(
        asio::buffer(strBuffer), strSender, [this](const error_code& ec, std::size_t length) {
            if (ec && ec != asio::error::message_size) {
                return;
            }
            const std::int64_t ticks = clock.now();
            std::string data(strBuffer.data(), std::min(length, kStringBytes));
            std::string from = strSender.address().to_string();
            const std::string status = from + ":" + data;
            appendEvent(stringLog, dropped.udpString,
                        UdpStringEvent{ticks, hostTime(ticks), std::move(data),
                                       std::to_string(udpStrPortNumber), std::move(from)},
                        NetStatusPart::UdpString, "udp string");
            showStatus(NetStatusPart::UdpString, status);
            receiveString();
        });
}

namespace {

void tapEvent(NetEventTap& tap, const UdpIntEvent& event)
{
    tap.udpIntEvent(event);
}
void tapEvent(NetEventTap& tap, const UdpStringEvent& event)
{
    tap.udpStringEvent(event);
}
void tapEvent(NetEventTap& tap, const CalibrationEvent& event)
{
    tap.calibrationEvent(event);
}

} // namespace

template <class Event>
void NetServer::Impl::appendEvent(std::deque<Event>& log, std::uint64_t& droppedCount, Event event,
                                  NetStatusPart part, const char* what)
{
    bool firstDrop = false;
    {
        std::lock_guard lock(logMutex);
        if (log.size() < options.maxLogEvents) {
            log.push_back(std::move(event));
            if (eventTap != nullptr) {
                tapEvent(*eventTap, log.back());
            }
            return;
        }
        // The memory bound holds for the log only: a tap (the recording) still gets the
        // event, since it does not keep it in memory.
        if (eventTap != nullptr) {
            tapEvent(*eventTap, event);
        }
        firstDrop = droppedCount++ == 0;
    }
    if (firstDrop) {
        showStatus(part, std::string(what) + " log full (" + std::to_string(options.maxLogEvents) +
                             " events): later events are not kept in memory");
    }
}

void NetServer::Impl::showStatus(NetStatusPart part, const std::string& text)
{
    std::lock_guard lock(statusMutex);
    if (statusSink != nullptr) {
        statusSink->showStatus(part, text);
    }
}

double NetServer::Impl::hostTime(std::int64_t ticks) const
{
    const std::int64_t frequency = clock.perfFrequency();
    if (frequency <= 0) {
        return 0.0;
    }
    return static_cast<double>(ticks - clock.firstFrameHostTicks()) /
           static_cast<double>(frequency);
}

NetServer::NetServer(NetClock& clock, platform::MessageSink& messages, std::uint16_t tcpPort,
                     std::uint16_t udpIntPort, std::uint16_t udpStrPort, NetServerOptions options)
    : impl(std::make_unique<Impl>(clock, messages, std::move(options)))
{
    Impl& s = *impl;
    s.udpIntPortNumber = udpIntPort;
    s.udpStrPortNumber = udpStrPort;
    s.tcpPortNumber = tcpPort;
    s.udpIntEnabled = s.bindUdp(s.intSocket, s.udpIntPortNumber, "UDP integer");
    s.udpStrEnabled = s.bindUdp(s.strSocket, s.udpStrPortNumber, "UDP string");
    if (s.udpIntEnabled) {
        error_code ignored;
        asio::socket_base::receive_buffer_size granted;
        s.intSocket.get_option(granted, ignored);
        s.udpIntReceiveBuffer = granted.value();
        s.receiveInt();
    }
    if (s.udpStrEnabled) {
        s.receiveString();
    }
    error_code ec;
    s.tcpEnabled.store(s.openAcceptor(ec));
    if (!s.tcpEnabled.load()) {
        s.reportUnbound("TCP", tcpPort, ec, true);
        s.scheduleListenRetry();
    }
    s.thread = std::thread([&s] { s.io.run(); });
}

NetServer::~NetServer()
{
    detachStatusBar();
    impl->io.stop();
    impl->thread.join();
}

void NetServer::attachStatusBar(NetStatusSink& sink)
{
    std::lock_guard lock(impl->statusMutex);
    impl->statusSink = &sink;
    sink.showStatus(NetStatusPart::Tcp, impl->tcpEnabled.load()
                                            ? "tcp:" + std::to_string(impl->tcpPortNumber)
                                            : impl->offText());
    sink.showStatus(NetStatusPart::UdpInteger,
                    "udp integer:" + std::to_string(impl->udpIntPortNumber));
    sink.showStatus(NetStatusPart::UdpString,
                    "udp string:" + std::to_string(impl->udpStrPortNumber));
}

void NetServer::detachStatusBar()
{
    std::lock_guard lock(impl->statusMutex);
    impl->statusSink = nullptr;
}

void NetServer::Impl::postLine(std::uint64_t connectionId, const NetLine& line)
{
    // The short way: with nothing queued, the capture thread writes the line itself, so
    // the I/O thread need not wake. The lock keeps the descriptor open meanwhile; when the
    // I/O thread holds it, or the socket would block, the line takes the queue, and from
    // then on every line does until the queue has drained, so lines keep their order.
    {
        std::unique_lock lock(directMutex, std::try_to_lock);
        if (lock.owns_lock() && directId == connectionId && directFd >= 0 &&
            linesInFlight.load() == 0) {
            const std::string_view text = line.view();
            const ssize_t sent =
                ::send(directFd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(text.size())) {
                directLines.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (sent > 0) {
                // The rest is queued before the lock goes, so no later line passes it.
                linesInFlight.fetch_add(1);
                asio::post(io,
                           asio::bind_allocator(PostAllocator<void>(postPool),
                                                [this, connectionId,
                                                 rest = NetLine(text.substr(
                                                     static_cast<std::size_t>(sent)))]() mutable {
                                                    deliverLine(connectionId, std::move(rest));
                                                }));
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // A broken connection: the pending read notices it, as with queued lines.
                return;
            }
        }
    }
    if (linesInFlight.fetch_add(1) >= options.maxQueuedLines) {
        linesInFlight.fetch_sub(1);
        // The client is not reading: drop its connection (once), see NetServerOptions.
        if (!overflowPosted.exchange(true)) {
            asio::post(io, [this, connectionId] {
                overflowPosted.store(false);
                if (connection && connection->id == connectionId) {
                    waitForClient();
                }
            });
        }
        return;
    }
    asio::post(io, asio::bind_allocator(PostAllocator<void>(postPool),
                                        [this, connectionId, line]() mutable {
                                            deliverLine(connectionId, std::move(line));
                                        }));
}

bool NetServer::sendSample(const OutputSample& sample)
{
    Impl& s = *impl;
    const std::int64_t firstCameraTime = s.clock.firstFrameCameraTime();
    s.streamClock.observe(ticksToNanoseconds(sample.hostTicks, s.clock.perfFrequency()),
                          sample.cameraTime);
    // The events are followed whether or not anyone listens, so a client that switches
    // the extended line on finds them in step with the samples.
    OnlineEventDetector::Events events;
    const std::size_t eventCount =
        s.eventDetector.feed(sample, firstCameraTime, s.eventRules(), events);

    const std::uint64_t connectionId = s.streamingConnection.load();
    if (connectionId == 0) {
        return false;
    }
    if (s.extendedConnection.load() == connectionId) {
        for (std::size_t i = 0; i < eventCount; ++i) {
            s.postLine(connectionId, formatEventLine(events[i]));
        }
        s.postLine(connectionId, formatExtendedSampleLine(extendedSampleOf(
                                     sample, firstCameraTime, s.clock.firstFrameCameraId(),
                                     s.pupilMmPerPixel.load(std::memory_order_relaxed))));
        return true;
    }
    const double time = cameraSeconds(sample.cameraTime, firstCameraTime);
    s.postLine(connectionId, formatSampleLine(time, sample.outX, sample.outY, sample.outPupil,
                                              sample.outOpenRatio));
    return true;
}

void NetServer::setPupilScale(double mmPerPixel)
{
    impl->pupilMmPerPixel.store(mmPerPixel > 0.0 ? mmPerPixel : 0.0, std::memory_order_relaxed);
}

void NetServer::setEventRules(const OnlineEventRules& rules)
{
    impl->ruleRangePixel.store(rules.fixationRangePixel, std::memory_order_relaxed);
    impl->ruleRangeAngle.store(rules.fixationRangeAngle, std::memory_order_relaxed);
    impl->ruleDuration.store(rules.fixationDuration, std::memory_order_relaxed);
    impl->ruleBlink.store(rules.blinkThreshold, std::memory_order_relaxed);
}

std::int64_t NetServer::streamTimeNow() const
{
    return impl->streamTimeAt(impl->clock.now());
}

void NetServer::setTargetListener(NetTargetListener* listener)
{
    std::lock_guard lock(impl->targetMutex);
    impl->targetListener = listener;
}

void NetServer::sendReply(std::string line)
{
    asio::post(impl->io, [this, text = std::move(line)]() mutable {
        if (impl->connection) {
            impl->queueReply(impl->connection, std::move(text));
        }
    });
}

void NetServer::setEventTap(NetEventTap* tap)
{
    std::lock_guard lock(impl->logMutex);
    impl->eventTap = tap;
    if (tap == nullptr) {
        return;
    }
    for (const UdpIntEvent& e : impl->intLog) {
        tap->udpIntEvent(e);
    }
    for (const UdpStringEvent& e : impl->stringLog) {
        tap->udpStringEvent(e);
    }
    for (const CalibrationEvent& e : impl->calibrationLog) {
        tap->calibrationEvent(e);
    }
}

std::deque<UdpIntEvent> NetServer::udpIntEvents() const
{
    std::lock_guard lock(impl->logMutex);
    return impl->intLog;
}

std::deque<UdpStringEvent> NetServer::udpStringEvents() const
{
    std::lock_guard lock(impl->logMutex);
    return impl->stringLog;
}

std::deque<CalibrationEvent> NetServer::calibrationEvents() const
{
    std::lock_guard lock(impl->logMutex);
    return impl->calibrationLog;
}

DroppedEvents NetServer::droppedEvents() const
{
    std::lock_guard lock(impl->logMutex);
    return impl->dropped;
}

std::uint16_t NetServer::tcpPort() const
{
    return impl->tcpPortNumber;
}
std::uint16_t NetServer::udpIntPort() const
{
    return impl->udpIntPortNumber;
}
std::uint16_t NetServer::udpStrPort() const
{
    return impl->udpStrPortNumber;
}
bool NetServer::tcpAvailable() const
{
    return impl->tcpEnabled.load();
}
bool NetServer::udpIntAvailable() const
{
    return impl->udpIntEnabled;
}
std::uint64_t NetServer::linesSentDirectly() const
{
    return impl->directLines.load(std::memory_order_relaxed);
}

bool NetServer::streaming() const
{
    return impl->streamingConnection.load() != 0;
}

TcpState NetServer::tcpState() const
{
    if (impl->streamingConnection.load() != 0) {
        return TcpState::Streaming;
    }
    if (impl->connectedId.load() != 0) {
        return TcpState::Connected;
    }
    return impl->tcpEnabled.load() ? TcpState::Waiting : TcpState::Off;
}

int NetServer::udpReceiveBufferBytes() const
{
    return impl->udpIntReceiveBuffer;
}

std::string udpReceiveBufferText(int asked, int granted)
{
    std::string text = "UDP receive buffers: " + std::to_string(granted) + " bytes";
    if (granted >= asked) {
        return text;
    }
    return text + " of the " + std::to_string(asked) +
           " asked for; a burst of events may be lost. Raise the system's limit with "
           "\"sysctl -w net.core.rmem_max=" +
           std::to_string(asked) + "\" or run the tracker with CAP_NET_ADMIN.";
}

} // namespace ocu
