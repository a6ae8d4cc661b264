# SPDX-License-Identifier: GPL-3.0-or-later
"""The reader thread against a scripted server on loopback: what it does with bytes a
tracker could send, split anywhere, and with a connection that goes away."""

from __future__ import annotations

import socket
import threading
import time
from typing import Iterator, List, Tuple

import pytest
from headless_tracker import wait_until

from ocumetra_client import ConnectionLost, Tracker, parse_sample


class ScriptedServer:
    """Accepts one client and hands its socket to the test."""

    def __init__(self) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(10.0)
        self.port = self.listener.getsockname()[1]

    def accept(self) -> socket.socket:
        conn, _ = self.listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn


@pytest.fixture
def server() -> Iterator[ScriptedServer]:
    s = ScriptedServer()
    yield s
    s.listener.close()


def connected_pair(server: ScriptedServer) -> Tuple[Tracker, socket.socket]:
    tracker = Tracker("127.0.0.1", server.port, 9, 9, connect_timeout=10.0)
    return tracker, server.accept()


@pytest.mark.parametrize(
    "line, expected",
    [
        (b"   0.017,  1.25, -3.50, 12.00, 98.40", (0.017, 1.25, -3.5, 12.0, 98.4)),
        (b"1234.500,-99.99,  0.00,  0.00,  0.00", (1234.5, -99.99, 0.0, 0.0, 0.0)),
        (b"   0.017,  1.25, -3.50, 12.00", None),  # a field short
        (b"   0.017,  1.25, -3.50, 12.00, 98.40, 1", None),  # a field too many
        (b"   0.017,  abc, -3.50, 12.00, 98.40", None),
        (b"   0.017,   nan, -3.50, 12.00, 98.40", None),  # not a usable sample
        (b"", None),
    ],
)
def test_parse_sample(line: bytes, expected) -> None:
    sample = parse_sample(line, 7.0)
    if expected is None:
        assert sample is None
    else:
        assert sample is not None
        assert sample[:5] == pytest.approx(expected)
        assert sample.received == 7.0


def test_reader_skips_malformed_lines_and_finds_hello_replies_anywhere(
    server: ScriptedServer,
) -> None:
    tracker, conn = connected_pair(server)
    try:
        # Split at awkward places: inside a number, inside "world", between a line
        # and a reply that follows it directly.
        pieces: List[bytes] = [
            b"   0.000,  1.00,  2.00,  3.00, 4",
            b"0.00\ngarbage line\n   0.00",
            b"2,  1.10,  2.10,  3.10, 40.10\nwo",
            b"rld   0.004,  1.20,  2.20,  3.20, 40.20\n,,,,\n",
            b"\xff\xfe\n   0.006,  1.30,  2.30,  3.30, 40.30\n",
        ]
        answered = threading.Event()

        def ask_hello() -> None:
            if tracker.hello(timeout=5.0):
                answered.set()

        asker = threading.Thread(target=ask_hello)
        asker.start()
        assert conn.recv(64) == b"hello\n"
        for piece in pieces:
            conn.sendall(piece)
            time.sleep(0.01)  # make the pieces arrive as separate reads
        asker.join(10.0)
        assert answered.is_set()

        wait_until(lambda: tracker.samples_received == 4)
        assert tracker.malformed_lines == 3
        samples = tracker.samples_since(0.0)
        assert [s.time for s in samples] == pytest.approx([0.0, 0.002, 0.004, 0.006])
        assert [s.open_ratio for s in samples] == pytest.approx([40.0, 40.1, 40.2, 40.3])
        assert tracker.latest() == samples[-1]
    finally:
        conn.close()
        tracker.close()


def test_endless_line_is_dropped_not_buffered(server: ScriptedServer) -> None:
    tracker, conn = connected_pair(server)
    try:
        conn.sendall(b"1" * 100_000)
        wait_until(lambda: tracker.malformed_lines >= 1)
        conn.sendall(b"\n   0.500,  1.00,  2.00,  3.00, 40.00\n")
        wait_until(lambda: tracker.samples_received == 1)
        assert tracker.latest().time == pytest.approx(0.5)
    finally:
        conn.close()
        tracker.close()


def test_bounded_buffer_keeps_the_newest(server: ScriptedServer) -> None:
    tracker = Tracker("127.0.0.1", server.port, 9, 9, buffer_size=3)
    conn = server.accept()
    try:
        conn.sendall(b"".join(b"%8.3f,  0.00,  0.00,  0.00,  0.00\n" % (i / 1000) for i in range(10)))
        wait_until(lambda: tracker.samples_received == 10)
        assert [s.time for s in tracker.samples_since(0.0)] == pytest.approx([0.007, 0.008, 0.009])
    finally:
        conn.close()
        tracker.close()


def test_lost_connection_is_reported_on_the_next_call(server: ScriptedServer) -> None:
    tracker, conn = connected_pair(server)
    try:
        conn.sendall(b"   0.000,  1.00,  2.00,  3.00, 40.00\n")
        wait_until(lambda: tracker.samples_received == 1)
        # A waiter blocked when the tracker goes away is woken with the error.
        errors: List[BaseException] = []

        def wait() -> None:
            try:
                tracker.wait_for_sample(timeout=10.0)
            except BaseException as error:  # noqa: BLE001 - handed to the test
                errors.append(error)

        waiter = threading.Thread(target=wait)
        waiter.start()
        # Blocked in the wait once it waits on the tracker's arrival condition.
        wait_until(lambda: len(tracker._arrived._waiters) == 1, what="a blocked waiter")
        conn.close()
        waiter.join(10.0)
        assert len(errors) == 1 and isinstance(errors[0], ConnectionLost)
        assert "closed the connection" in str(errors[0])
        for call in (tracker.latest, tracker.start_stream, lambda: tracker.mark(1)):
            with pytest.raises(ConnectionLost):
                call()

        # connect() recovers.
        tracker.connect()
        conn = server.accept()
        conn.sendall(b"   0.100,  1.00,  2.00,  3.00, 40.00\n")
        wait_until(lambda: tracker.samples_received == 2)
        assert tracker.latest().time == pytest.approx(0.1)
    finally:
        conn.close()
        tracker.close()
