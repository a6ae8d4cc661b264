# SPDX-License-Identifier: GPL-3.0-or-later
"""Client for the Ocumetra tracker's network interface, for experiment scripts.

Standard library only; works on Python 3.9 and later. Copy this one file next to an
experiment, or ``pip install clients/python``.

The tracker offers three endpoints:

* TCP (default port 50001): line commands ``start``, ``stop``, ``hello``,
  ``calibration`` and ``disconnect``; while streaming, one text line per camera frame
  ``"%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\\n"`` with time, x, y, pupil and open ratio.
  ``clock`` answers the tracker clock, ``message`` logs a text with both clocks, and after
  ``extended on`` the stream sends the extended line
  ``S,time,x,y,pupil,openratio,method,mode,frame,counter,pupilfound,pupilmm`` (microsecond time,
  the gaze data file's frame and counter) with fixation and blink event lines between
  the samples (see ``sync_clock()``, ``send_message()`` and ``set_extended()``).
  ``calibrate_targets`` and ``validate_targets`` make the next ``calibration`` lines a
  target calibration or a validation, answered by one result line (see ``calibrate()``
  and ``validate()``).
* UDP (default port 50002): event markers as 4-byte big-endian signed integers.
* UDP (default port 50003): text event markers of at most 128 bytes.

The tracker accepts one TCP client at a time. Markers and calibration commands are
written to the tracker's data files when the tracker stops.

Example::

    from ocumetra_client import Tracker

    with Tracker("127.0.0.1") as tracker:
        tracker.start_stream()
        tracker.mark(1)
        sample = tracker.wait_for_sample(timeout=1.0)
        print(sample.x, sample.y)
"""

from __future__ import annotations

import collections
import math
import socket
import struct
import threading
import time
from typing import Callable, Deque, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

__all__ = [
    "CalibrationResult",
    "ClockReading",
    "ClockSync",
    "Event",
    "estimate_clock",
    "parse_line",
    "Sample",
    "ValidationResult",
    "Tracker",
    "TrackerError",
    "ConnectionLost",
    "NotConnected",
    "MAX_TEXT_MARK_BYTES",
]

__version__ = "1.1.0"

#: The tracker keeps the first 128 bytes of a text marker and drops the rest.
MAX_TEXT_MARK_BYTES = 128

_HELLO_REPLY = b"world"
_CLOCK_REPLY = b"clock "
# Result lines of a target calibration or validation; stream lines never start with a letter.
_RESULT_WORDS = (b"calibration_result ", b"validation_result ", b"targets_cancelled")
# A stream line is about 40 bytes; anything this long without a line feed is not one.
_MAX_LINE_BYTES = 4096


class TrackerError(Exception):
    """Base class of the errors this client raises."""


class NotConnected(TrackerError, ConnectionError):
    """The operation needs a TCP connection and there is none (after ``disconnect()``)."""


class ConnectionLost(TrackerError, ConnectionError):
    """The tracker closed the TCP connection or it broke.

    Raised by the first call after the reader thread noticed the loss, and by every call
    after that until ``connect()`` succeeds again.
    """


class Sample(NamedTuple):
    """One streamed frame.

    Attributes:
        time: seconds since the tracker's first frame, on the camera's clock.
        x, y: gaze output in the unit the tracker is set to (pixels or degrees).
        pupil: pupil size output.
        open_ratio: eye-open ratio output (percent).
        received: local ``time.monotonic()`` when the line arrived in this client.
    """

    time: float
    x: float
    y: float
    pupil: float
    open_ratio: float
    received: float
    # The extended line only (None from the standard line):
    method: Optional[int] = None  # gaze method
    mode: Optional[int] = None  # output unit
    frame: Optional[int] = None  # camera frame id from the first frame (data file's Frame)
    counter: Optional[int] = None  # sequence number (data file's Counter)
    pupil_found: Optional[bool] = None
    pupil_mm: Optional[float] = None  # pupil diameter in mm; None without a pupil scale


class Event(NamedTuple):
    """A fixation or blink found by the tracker while streaming (extended line only).

    Attributes:
        kind: "fixation_start", "fixation_end", "blink_start" or "blink_end".
        start_time: the event's first sample, seconds on the tracker clock.
        end_time, duration: ends only (else None): the fixation's last sample, or the
            first sample with the eye open again after a blink.
        x, y: fixation start: its first sample's position; fixation end: the mean
            position; None for blinks.
        start_counter, end_counter: sequence numbers of those samples (end_counter None
            for starts).
        received: local ``time.monotonic()`` when the line arrived.
    """

    kind: str
    start_time: float
    end_time: Optional[float]
    duration: Optional[float]
    x: Optional[float]
    y: Optional[float]
    start_counter: int
    end_counter: Optional[int]
    received: float


class ClockSync(NamedTuple):
    """The result of ``Tracker.sync_clock``.

    Attributes:
        offset: local ``time.monotonic()`` minus tracker time, seconds, at ``local_time``.
        uncertainty: bound on the offset's error: half the shortest round trip, seconds.
        round_trip: that shortest round trip, seconds.
        drift: change of the offset per local second since the previous sync (None on the
            first); a camera clock may run a little fast or slow against this computer's.
        local_time: local time of the chosen round's middle.
        rounds: rounds that were answered.
    """

    offset: float
    uncertainty: float
    round_trip: float
    drift: Optional[float]
    local_time: float
    rounds: int


_EVENT_KINDS = {
    b"FS": "fixation_start",
    b"FE": "fixation_end",
    b"BS": "blink_start",
    b"BE": "blink_end",
}


class _ClockReply(NamedTuple):
    token: bytes
    tracker_time: float  # seconds
    host_time: float  # seconds
    received: float


class ClockReading(NamedTuple):
    """One answered ``clock`` request.

    Attributes:
        sent, received: local ``time.monotonic()`` right before the request left and when
            the reply arrived.
        tracker_time: the tracker clock (seconds, the time of the samples) when the
            tracker handled the request.
        tracker_host_time: the tracker computer's monotonic clock at that moment (seconds);
            on the tracker's own computer the same clock as ``time.monotonic()``, which
            makes it a check of the estimate there, and of nothing elsewhere.
    """

    sent: float
    tracker_time: float
    tracker_host_time: float
    received: float


def _figure(text: str) -> Optional[float]:
    return None if text == "none" else float(text)


class CalibrationResult(NamedTuple):
    """The tracker's answer to a target calibration.

    ``residuals`` holds, per target in the order shown, the offset in degrees of its
    fixation from the target under the fitted transform, or None when the target got no
    fixation in time (it is then left out of the fit, never filled in).
    """

    ok: bool
    fitted: int
    targets: int
    missing: int
    level: int
    residuals: List[Optional[float]]
    line: str


class ValidationResult(NamedTuple):
    """The tracker's answer to a validation: grade "GOOD", "FAIR" or "POOR", mean and worst
    error over the targets that got a fixation, and each target's error (None: no
    fixation in time, which makes the grade POOR)."""

    grade: str
    mean: float
    worst: float
    unit: str
    targets: int
    missing: int
    errors: List[Optional[float]]
    line: str


def _fields(line: str) -> Dict[str, str]:
    return dict(part.split("=", 1) for part in line.split()[2:] if "=" in part)


def parse_calibration_result(line: str) -> CalibrationResult:
    """Reads a ``calibration_result`` line."""
    words = line.split()
    f = _fields(line)
    return CalibrationResult(
        ok=words[1] == "OK",
        fitted=int(f["fitted"]),
        targets=int(f["targets"]),
        missing=int(f["missing"]),
        level=int(f["level"]),
        residuals=[_figure(r) for r in f["residuals"].split(",") if r],
        line=line,
    )


def parse_validation_result(line: str) -> ValidationResult:
    """Reads a ``validation_result`` line."""
    words = line.split()
    f = _fields(line)
    return ValidationResult(
        grade=words[1],
        mean=float(f["mean"]),
        worst=float(f["worst"]),
        unit=f["unit"],
        targets=int(f["targets"]),
        missing=int(f["missing"]),
        errors=[_figure(e) for e in f["errors"].split(",") if e],
        line=line,
    )


def parse_sample(line: bytes, received: float) -> Optional[Sample]:
    """Parses one stream line (without its line feed); returns None when it is malformed."""
    fields = line.split(b",")
    if len(fields) != 5:
        return None
    try:
        values = [float(f) for f in fields]
    except ValueError:
        return None
    if not all(math.isfinite(v) for v in values):
        return None
    return Sample(values[0], values[1], values[2], values[3], values[4], received)


def _parse_extended_sample(fields: List[bytes], received: float) -> Optional[Sample]:
    # S,time,x,y,pupil,openratio,method,mode,frame,counter,pupilfound,pupilmm[,later fields]
    if len(fields) < 11:
        return None
    try:
        values = [float(f) for f in fields[1:6]]
        method, mode, frame, counter, found = (int(f) for f in fields[6:11])
    except ValueError:
        return None
    if not all(math.isfinite(v) for v in values):
        return None
    t, x, y, pupil, open_ratio = values
    pupil_mm: Optional[float] = None
    if len(fields) >= 12:
        try:
            mm = float(fields[11])
        except ValueError:
            return None
        # 0 when the tracker has no pupil scale or the frame no pupil.
        pupil_mm = mm if math.isfinite(mm) and mm > 0.0 else None
    return Sample(t, x, y, pupil, open_ratio, received, method, mode, frame, counter, found != 0,
                  pupil_mm)


def _parse_event(kind: str, fields: List[bytes], received: float) -> Optional[Event]:
    try:
        if kind == "fixation_start" and len(fields) >= 5:
            return Event(kind, float(fields[1]), None, None, float(fields[2]),
                         float(fields[3]), int(fields[4]), None, received)
        if kind == "fixation_end" and len(fields) >= 8:
            return Event(kind, float(fields[1]), float(fields[2]), float(fields[3]),
                         float(fields[4]), float(fields[5]), int(fields[6]),
                         int(fields[7]), received)
        if kind == "blink_start" and len(fields) >= 3:
            return Event(kind, float(fields[1]), None, None, None, None, int(fields[2]),
                         None, received)
        if kind == "blink_end" and len(fields) >= 6:
            return Event(kind, float(fields[1]), float(fields[2]), float(fields[3]), None,
                         None, int(fields[4]), int(fields[5]), received)
    except ValueError:
        return None
    return None


def parse_line(line: bytes, received: float) -> Union[Sample, Event, None]:
    """Parses one stream line of either form (without its line feed): a Sample, an
    Event, or None when it is malformed. Fields beyond those known are ignored."""
    if line.startswith(b"S,"):
        return _parse_extended_sample(line.split(b","), received)
    if line[2:3] == b"," and line[:2] in _EVENT_KINDS:
        return _parse_event(_EVENT_KINDS[line[:2]], line.split(b","), received)
    return parse_sample(line, received)


def parse_clock_reply(line: bytes, received: float) -> Optional[_ClockReply]:
    """``clock [token] <tracker_us> <host_us>``: the token and the tracker time (s)."""
    words = line.split(b" ")
    if len(words) not in (3, 4) or words[0] != b"clock":
        return None
    try:
        tracker_us = int(words[-2])
        host_us = int(words[-1])
    except ValueError:
        return None
    token = words[1] if len(words) == 4 else b""
    return _ClockReply(token, tracker_us / 1e6, host_us / 1e6, received)


def estimate_clock(rounds: Sequence[Tuple[float, float, float]]) -> Tuple[float, float, float]:
    """The offset local - tracker from request/reply rounds (local send time, tracker
    time in the reply, local receive time), NTP style: the round with the shortest round
    trip, taking the reply as stamped halfway through it. Returns (offset, uncertainty
    bound = half that round trip, round trip), seconds.
    """
    if not rounds:
        raise ValueError("no answered rounds")
    sent, tracker, received = min(rounds, key=lambda r: r[2] - r[0])
    round_trip = received - sent
    return (sent + received) / 2.0 - tracker, round_trip / 2.0, round_trip


class Tracker:
    """A connection to one Ocumetra tracker.

    Connects over TCP when created (retrying for ``connect_timeout`` seconds while the
    tracker is still starting or has not yet reopened its port after a disconnect). A
    background thread reads every stream line into a bounded buffer of the newest
    ``buffer_size`` samples; malformed lines are counted in ``malformed_lines`` and
    skipped.

    Methods may be called from any thread. Use as a context manager, or call
    ``disconnect()`` when done.
    """

    def __init__(
        self,
        host: str = "127.0.0.1",
        tcp_port: int = 50001,
        udp_int_port: int = 50002,
        udp_string_port: int = 50003,
        *,
        connect_timeout: float = 5.0,
        buffer_size: int = 100_000,
    ) -> None:
        if buffer_size < 1:
            raise ValueError("buffer_size must be at least 1")
        self.host = host
        self.tcp_port = tcp_port
        self.udp_int_port = udp_int_port
        self.udp_string_port = udp_string_port
        self.connect_timeout = connect_timeout

        self._lock = threading.Lock()
        self._arrived = threading.Condition(self._lock)
        self._samples: Deque[Sample] = collections.deque(maxlen=buffer_size)
        self._events: Deque[Event] = collections.deque(maxlen=buffer_size)
        self._clock_replies: Dict[bytes, _ClockReply] = {}
        self._clock_token = 0
        self._sync: Optional[ClockSync] = None
        self._hello = threading.Event()
        self._results: Deque[str] = collections.deque(maxlen=16)
        self._send_lock = threading.Lock()
        self._sock: Optional[socket.socket] = None
        self._reader: Optional[threading.Thread] = None
        self._lost: Optional[ConnectionLost] = None
        self._malformed = 0
        self._received = 0
        self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.connect()

    # -- connection ------------------------------------------------------------------

    def connect(self) -> None:
        """Opens the TCP connection (again, after ``disconnect()`` or a lost connection).

        Raises:
            ConnectionError: the tracker did not accept within ``connect_timeout``.
        """
        if self._sock is not None and self._lost is None:
            return
        self._close_socket()
        deadline = time.monotonic() + self.connect_timeout
        last_error: Optional[OSError] = None
        while True:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                sock.connect((self.host, self.tcp_port))
                break
            except OSError as error:
                # Refused while the tracker starts, or while it re-opens its listening
                # port after the previous client left: try again until the deadline.
                sock.close()
                last_error = error
                if time.monotonic() >= deadline:
                    raise ConnectionError(
                        f"cannot connect to the tracker at {self.host}:{self.tcp_port}: {error}"
                    ) from last_error
                time.sleep(0.05)
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self._sock = sock
            self._lost = None
        self._hello.clear()
        self._reader = threading.Thread(
            target=self._read_loop, args=(sock,), name="ocumetra-reader", daemon=True
        )
        self._reader.start()

    def disconnect(self) -> None:
        """Sends ``disconnect``, closes the TCP connection and stops the reader.

        Buffered samples stay readable. Safe to call more than once.
        """
        self._close_socket(say_disconnect=True)

    def close(self) -> None:
        """Disconnects and releases the UDP socket."""
        self.disconnect()
        self._udp.close()

    def __enter__(self) -> "Tracker":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    @property
    def connected(self) -> bool:
        """True while the TCP connection is open and not lost."""
        return self._sock is not None and self._lost is None

    def _close_socket(self, say_disconnect: bool = False) -> None:
        with self._lock:
            # Forget the socket first: the reader then knows that the end of the
            # connection it is about to see was asked for, not a loss.
            sock, self._sock = self._sock, None
            was_lost = self._lost is not None
            self._arrived.notify_all()
        if sock is not None:
            if say_disconnect and not was_lost:
                try:
                    with self._send_lock:
                        sock.sendall(b"disconnect\n")
                except OSError:
                    pass  # already gone: closing is all that is left to do
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        reader, self._reader = self._reader, None
        if reader is not None and reader is not threading.current_thread():
            reader.join(timeout=5.0)

    def _check(self) -> socket.socket:
        """Raises the pending loss, or NotConnected; else returns the socket."""
        with self._lock:
            if self._lost is not None:
                raise self._lost
            if self._sock is None:
                raise NotConnected("not connected to the tracker; call connect()")
            return self._sock

    def _send_line(self, text: str) -> None:
        sock = self._check()
        try:
            with self._send_lock:
                sock.sendall(text.encode("ascii") + b"\n")
        except OSError as error:
            lost = ConnectionLost(f"lost the connection to the tracker: {error}")
            with self._lock:
                if self._lost is None:
                    self._lost = lost
            raise lost from error

    # -- reader thread ---------------------------------------------------------------

    def _read_loop(self, sock: socket.socket) -> None:
        pending = b""
        reason = "the tracker closed the connection"
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received = time.monotonic()
                pending = self._consume(pending + chunk, received)
        except OSError as error:
            reason = f"the connection broke: {error}"
        except Exception as error:  # never let the reader die silently
            reason = f"the reader stopped: {error!r}"
        with self._lock:
            if self._sock is sock and self._lost is None:
                self._lost = ConnectionLost(f"lost the connection to the tracker: {reason}")
            self._arrived.notify_all()

    def _consume(self, data: bytes, received: float) -> bytes:
        """Takes every complete line out of `data`; returns the unfinished rest."""
        parsed: List[Sample] = []
        events: List[Event] = []
        replies: List[_ClockReply] = []
        malformed = 0
        start = 0
        while start < len(data):
            # The hello reply has no line feed and shares the queue with the stream
            # lines, so it can only appear where a line would begin. Stream lines begin
            # with a space, a digit or a sign, never with "w".
            if data.startswith(_HELLO_REPLY, start):
                start += len(_HELLO_REPLY)
                self._hello.set()
                continue
            rest = data[start : start + len(_HELLO_REPLY)]
            if _HELLO_REPLY.startswith(rest) and len(rest) < len(_HELLO_REPLY):
                break  # the start of a reply; wait for the rest
            end = data.find(b"\n", start)
            if end < 0:
                break
            if data.startswith(_RESULT_WORDS, start):
                with self._lock:
                    self._results.append(data[start:end].decode("ascii", "replace"))
                    self._arrived.notify_all()
                start = end + 1
                continue
            line = data[start:end]
            if line.startswith(_CLOCK_REPLY):
                reply = parse_clock_reply(line, received)
                if reply is None:
                    malformed += 1
                else:
                    replies.append(reply)
            else:
                item = parse_line(line, received)
                if item is None:
                    malformed += 1
                elif isinstance(item, Event):
                    events.append(item)
                else:
                    parsed.append(item)
            start = end + 1
        if len(data) - start > _MAX_LINE_BYTES:
            # No line feed in sight: not a stream line. Drop it rather than buffer without end.
            malformed += 1
            start = len(data)
        if parsed or malformed or events or replies:
            with self._lock:
                self._samples.extend(parsed)
                self._events.extend(events)
                self._received += len(parsed)
                self._malformed += malformed
                for reply in replies:
                    self._clock_replies[reply.token] = reply
                if parsed or events or replies:
                    self._arrived.notify_all()
        return data[start:]

    # -- commands --------------------------------------------------------------------

    def hello(self, timeout: float = 2.0) -> bool:
        """Sends ``hello``; True when the tracker answered within `timeout` seconds."""
        self._hello.clear()
        self._send_line("hello")
        answered = self._hello.wait(timeout)
        if not answered:
            self._check()  # a loss while waiting is an error, not a silent False
        return answered

    def start_stream(self) -> None:
        """Asks the tracker to send one sample per camera frame."""
        self._send_line("start")

    def stop_stream(self) -> None:
        """Asks the tracker to stop the stream. Lines already on the way still arrive."""
        self._send_line("stop")

    def send_calibration(self, a: float, b: float, c: float, d: float) -> None:
        """Sends ``calibration a b c d``; the tracker logs the four numbers.

        The tracker writes them to its calibration log (send_time, h, v, s) at exit.
        """
        values = [float(v) for v in (a, b, c, d)]
        if not all(math.isfinite(v) for v in values):
            raise ValueError("calibration values must be finite numbers")
        self._send_line("calibration " + " ".join(repr(v) for v in values))

    # -- calibration and validation driven from here ---------------------------------

    def calibrate(
        self,
        targets: Sequence[Tuple[float, float]],
        *,
        timeout: float = 3.0,
        dwell: float = 1.5,
        show: Optional[Callable[[int, float, float], None]] = None,
        size: float = 1.0,
        result_timeout: Optional[float] = None,
    ) -> CalibrationResult:
        """Runs a target calibration on up to nine targets (h, v) in degrees.

        For each target in turn ``show(index, h, v)`` is called (draw the target there;
        it may also wait for the moment to show it), then the tracker is told with a
        ``calibration`` line and the client waits ``dwell`` seconds. The tracker takes,
        for each line, the first fixation that starts within ``timeout`` seconds after it,
        fills the next object-map row with the target's angles and refits, as for a
        fixation clicked in the time line. Returns the tracker's result line, read.

        Raises:
            TimeoutError: no result within ``result_timeout`` seconds of the last target
                (default: ``timeout`` + 5).
        """
        if not 1 <= len(targets) <= 9:
            raise ValueError("a calibration takes 1 to 9 targets (one object-map row each)")
        line = self._run_targets("calibrate_targets", "calibration_result ", targets, timeout,
                                 dwell, show, size, result_timeout)
        return parse_calibration_result(line)

    def validate(
        self,
        targets: Sequence[Tuple[float, float]],
        *,
        timeout: float = 3.0,
        dwell: float = 1.5,
        show: Optional[Callable[[int, float, float], None]] = None,
        size: float = 1.0,
        result_timeout: Optional[float] = None,
    ) -> ValidationResult:
        """Runs a validation on up to 64 targets (h, v) in degrees, as ``calibrate()``
        shows them; each target's fixation is compared with the target under the
        tracker's current calibration. Returns the grade and the errors."""
        if not 1 <= len(targets) <= 64:
            raise ValueError("a validation takes 1 to 64 targets")
        line = self._run_targets("validate_targets", "validation_result ", targets, timeout,
                                 dwell, show, size, result_timeout)
        return parse_validation_result(line)

    def cancel_targets(self) -> None:
        """Ends a calibration or validation under way; the tracker answers
        ``targets_cancelled`` (also when a new calibration or validation replaces one
        under way)."""
        self._send_line("cancel_targets")

    def _run_targets(
        self,
        command: str,
        word: str,
        targets: Sequence[Tuple[float, float]],
        timeout: float,
        dwell: float,
        show: Optional[Callable[[int, float, float], None]],
        size: float,
        result_timeout: Optional[float],
    ) -> str:
        if not 0.0 < timeout <= 60.0:
            raise ValueError("timeout must lie in (0, 60] seconds")
        points = [(float(h), float(v)) for h, v in targets]
        if not all(math.isfinite(c) for p in points for c in p):
            raise ValueError("target angles must be finite numbers")
        with self._lock:
            self._results.clear()
        self._send_line(f"{command} {len(points)} {timeout!r}")
        for index, (h, v) in enumerate(points):
            if show is not None:
                show(index, h, v)
            self.send_calibration(time.monotonic(), h, v, size)
            if dwell > 0.0:
                time.sleep(dwell)
        deadline = time.monotonic() + (timeout + 5.0 if result_timeout is None else result_timeout)
        with self._lock:
            while True:
                for line in self._results:
                    if line.startswith(word):
                        self._results.remove(line)
                        return line
                if self._lost is not None:
                    raise self._lost
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no {word.strip()} from the tracker in time")
                self._arrived.wait(remaining)

    def set_extended(self, on: bool = True) -> None:
        """Switches the extended stream line on (microsecond time, frame and counter,
        fixation and blink events) or back to the standard line, for this connection."""
        self._send_line("extended on" if on else "extended off")

    # -- clock and messages ----------------------------------------------------------

    def _send_stamped(self, line: bytes, local_time: Optional[float] = None) -> float:
        """Sends `line`; returns the local time taken right before it left."""
        sock = self._check()
        with self._send_lock:
            sent = time.monotonic() if local_time is None else float(local_time)
            try:
                sock.sendall(line.replace(b"{t}", f"{sent:.6f}".encode(), 1))
            except OSError as error:
                lost = ConnectionLost(f"lost the connection to the tracker: {error}")
                with self._lock:
                    if self._lost is None:
                        self._lost = lost
                raise lost from error
        return sent

    def query_clock(self, timeout: float = 1.0) -> Optional[ClockReading]:
        """One ``clock`` request and its reply; None when no reply came within `timeout`
        seconds."""
        with self._lock:
            self._clock_token += 1
            token = str(self._clock_token).encode()
            self._clock_replies.clear()  # late replies of earlier rounds
        sent = self._send_stamped(b"clock " + token + b"\n")
        deadline = sent + timeout
        with self._lock:
            while token not in self._clock_replies:
                if self._lost is not None:
                    raise self._lost
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._arrived.wait(remaining)
            reply = self._clock_replies.pop(token)
        return ClockReading(sent, reply.tracker_time, reply.host_time, reply.received)

    def sync_clock(self, rounds: int = 16, timeout: float = 1.0) -> ClockSync:
        """Measures the offset between this computer's ``time.monotonic()`` and the
        tracker clock (the time of the samples and the gaze data file) over `rounds`
        request/reply rounds, and keeps it for ``to_local`` / ``to_tracker``.

        The offset comes from the round with the shortest round trip; its error is at
        most half that round trip (``uncertainty``). A later call also gives the drift
        since the previous one, which the conversions then follow.

        Raises:
            TrackerError: no round was answered within `timeout` seconds each.
        """
        if rounds < 1:
            raise ValueError("rounds must be at least 1")
        answered = [
            (r.sent, r.tracker_time, r.received)
            for r in (self.query_clock(timeout) for _ in range(rounds))
            if r is not None
        ]
        if not answered:
            raise TrackerError("the tracker did not answer the clock command")
        offset, uncertainty, round_trip = estimate_clock(answered)
        sent, _, received = min(answered, key=lambda r: r[2] - r[0])
        local_time = (sent + received) / 2.0
        previous = self._sync
        drift = None
        if previous is not None and local_time > previous.local_time:
            drift = (offset - previous.offset) / (local_time - previous.local_time)
        self._sync = ClockSync(offset, uncertainty, round_trip, drift, local_time, len(answered))
        return self._sync

    @property
    def clock_sync(self) -> Optional[ClockSync]:
        """The latest ``sync_clock`` result, or None before the first."""
        return self._sync

    def _offset_at(self, local_time: float) -> float:
        sync = self._sync
        if sync is None:
            raise TrackerError("call sync_clock() first")
        return sync.offset + (sync.drift or 0.0) * (local_time - sync.local_time)

    def to_local(self, tracker_time: float) -> float:
        """A tracker time (seconds, as in ``Sample.time``) on this computer's
        ``time.monotonic()`` clock."""
        # The offset moves slowly with the drift: take it at the local time it gives.
        sync = self._sync
        if sync is None:
            raise TrackerError("call sync_clock() first")
        return tracker_time + self._offset_at(tracker_time + sync.offset)

    def to_tracker(self, local_time: float) -> float:
        """A ``time.monotonic()`` value on the tracker clock (seconds)."""
        return local_time - self._offset_at(local_time)

    def send_message(self, text: str, local_time: Optional[float] = None) -> float:
        """Sends a message that the tracker logs in its string-event file (HHMMSSus.csv):
        the data field reads ``message <tracker arrival time> <local send time> <text>``,
        times in seconds. Returns the local send time: ``time.monotonic()`` right before
        sending, or `local_time` when given (say, a stimulus flip time).

        The text may hold any character but a line break; it is sent as UTF-8.
        """
        if "\n" in text or "\r" in text:
            raise ValueError("a message cannot hold a line break")
        if local_time is not None and not math.isfinite(float(local_time)):
            raise ValueError("local_time must be a finite number")
        return self._send_stamped(b"message {t} " + text.encode("utf-8") + b"\n", local_time)

    # -- markers ---------------------------------------------------------------------

    def mark(self, value: int) -> None:
        """Sends an integer event marker (signed 32-bit) to the UDP integer port."""
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"a marker is an int, not {type(value).__name__}")
        if not -(2**31) <= value < 2**31:
            raise ValueError(f"marker {value} does not fit in a signed 32-bit integer")
        self._raise_if_lost()
        self._udp.sendto(struct.pack(">i", value), (self.host, self.udp_int_port))

    def mark_text(self, text: Union[str, bytes]) -> None:
        """Sends a text event marker (UTF-8) to the UDP string port.

        Raises:
            ValueError: the text is longer than 128 bytes in UTF-8; the tracker would
                cut it, so it is refused here instead.
        """
        data = text if isinstance(text, bytes) else text.encode("utf-8")
        if len(data) > MAX_TEXT_MARK_BYTES:
            raise ValueError(
                f"text marker is {len(data)} bytes in UTF-8; the tracker keeps at most "
                f"{MAX_TEXT_MARK_BYTES}, so it was not sent"
            )
        self._raise_if_lost()
        self._udp.sendto(data, (self.host, self.udp_string_port))

    # -- samples ---------------------------------------------------------------------

    def latest(self) -> Optional[Sample]:
        """The newest sample received, or None when none has arrived yet."""
        self._raise_if_lost()
        with self._lock:
            return self._samples[-1] if self._samples else None

    def samples_since(self, t: float) -> List[Sample]:
        """Buffered samples that arrived after local time `t` (a ``time.monotonic()``)."""
        self._raise_if_lost()
        with self._lock:
            out: List[Sample] = []
            for sample in reversed(self._samples):
                if sample.received <= t:
                    break
                out.append(sample)
        out.reverse()
        return out

    def wait_for_sample(self, timeout: float = 1.0) -> Optional[Sample]:
        """Waits for the next sample to arrive; returns it, or None after `timeout` s.

        Only a sample that arrives after the call counts; use ``latest()`` for one that
        is already here.
        """
        deadline = time.monotonic() + timeout
        with self._lock:
            seen = self._received
            while self._received == seen:
                if self._lost is not None:
                    raise self._lost
                if self._sock is None:
                    raise NotConnected("not connected to the tracker; call connect()")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._arrived.wait(remaining)
            return self._samples[-1]

    def get_events(self, clear: bool = True) -> List[Event]:
        """The fixation and blink events received (extended line), in stream order; by
        default they are taken out of the buffer."""
        self._raise_if_lost()
        with self._lock:
            events = list(self._events)
            if clear:
                self._events.clear()
        return events

    def clear(self) -> None:
        """Empties the sample and event buffers."""
        with self._lock:
            self._samples.clear()
            self._events.clear()

    @property
    def malformed_lines(self) -> int:
        """Stream lines that could not be read as a sample and were skipped."""
        with self._lock:
            return self._malformed

    @property
    def samples_received(self) -> int:
        """Samples received since this object was made, including those the buffer dropped."""
        with self._lock:
            return self._received

    def _raise_if_lost(self) -> None:
        with self._lock:
            if self._lost is not None:
                raise self._lost
