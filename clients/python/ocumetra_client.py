# SPDX-License-Identifier: GPL-3.0-or-later
"""Client for the Ocumetra tracker's network interface, for experiment scripts.

Standard library only; works on Python 3.9 and later. Copy this one file next to an
experiment, or ``pip install clients/python``.

The tracker offers three endpoints:

* TCP (default port 50001): line commands ``start``, ``stop``, ``hello``,
  ``calibration`` and ``disconnect``; while streaming, one text line per camera frame
  ``"%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\\n"`` with time, x, y, pupil and open ratio.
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
from typing import Deque, List, NamedTuple, Optional, Union

__all__ = [
    "Sample",
    "Tracker",
    "TrackerError",
    "ConnectionLost",
    "NotConnected",
    "MAX_TEXT_MARK_BYTES",
]

__version__ = "1.0.0"

#: The tracker keeps the first 128 bytes of a text marker and drops the rest.
MAX_TEXT_MARK_BYTES = 128

_HELLO_REPLY = b"world"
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
        self._hello = threading.Event()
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
            sample = parse_sample(data[start:end], received)
            if sample is None:
                malformed += 1
            else:
                parsed.append(sample)
            start = end + 1
        if len(data) - start > _MAX_LINE_BYTES:
            # No line feed in sight: not a stream line. Drop it rather than buffer without end.
            malformed += 1
            start = len(data)
        if parsed or malformed:
            with self._lock:
                self._samples.extend(parsed)
                self._received += len(parsed)
                self._malformed += malformed
                if parsed:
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

    def clear(self) -> None:
        """Empties the sample buffer."""
        with self._lock:
            self._samples.clear()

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
