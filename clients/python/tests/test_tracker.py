# SPDX-License-Identifier: GPL-3.0-or-later
"""The client against a real ocumetra-headless on the simulated camera, on loopback."""

from __future__ import annotations

import time

import pytest
from headless_tracker import HeadlessTracker, wait_until

from ocumetra_client import ConnectionLost, NotConnected, Tracker


def connect(process: HeadlessTracker) -> Tracker:
    # A generous connect time-out: the first connection waits for the tracker's start-up.
    return Tracker(
        "127.0.0.1",
        process.tcp_port,
        process.udp_int_port,
        process.udp_string_port,
        connect_timeout=30.0,
    )


def test_hello_is_answered(tracker_process: HeadlessTracker) -> None:
    with connect(tracker_process) as tracker:
        assert tracker.hello(timeout=5.0)
        # Twice: the reply carries no line feed, so a reader that waits for one would
        # pass the first time only by luck of the next stream line.
        assert tracker.hello(timeout=5.0)


def test_streams_a_second_then_stops(tracker_process: HeadlessTracker) -> None:
    with connect(tracker_process) as tracker:
        assert tracker.wait_for_sample(timeout=0.3) is None, "no stream before start"
        t0 = time.monotonic()
        tracker.start_stream()
        # hello while streaming: its reply lands between stream lines.
        assert tracker.hello(timeout=5.0)
        # A second at 60 fps; a loaded machine may take longer to deliver them.
        wait_until(lambda: len(tracker.samples_since(t0)) >= 50, timeout=30.0,
                   what="50 samples")
        samples = tracker.samples_since(t0)
        times = [s.time for s in samples]
        assert all(b > a for a, b in zip(times, times[1:])), "camera times must increase"
        received = [s.received for s in samples]
        assert all(b >= a for a, b in zip(received, received[1:]))
        assert all(r > t0 for r in received)
        assert tracker.latest().received >= received[-1]
        assert tracker.malformed_lines == 0
        # The simulated eye is open: a pupil and an open ratio well above zero.
        assert max(s.pupil for s in samples) > 0.0
        assert max(s.open_ratio for s in samples) > 0.0

        tracker.stop_stream()
        # The round trip after stop: every line sent before stop has arrived by the
        # time the reply does, and none follows.
        assert tracker.hello(timeout=5.0)
        after_stop = tracker.samples_received
        assert tracker.wait_for_sample(timeout=0.5) is None
        assert tracker.samples_received == after_stop


def test_reconnects_after_disconnect(tracker_process: HeadlessTracker) -> None:
    tracker = connect(tracker_process)
    try:
        tracker.start_stream()
        assert tracker.wait_for_sample(timeout=5.0) is not None
        tracker.disconnect()
        assert not tracker.connected
        with pytest.raises(NotConnected):
            tracker.start_stream()
        # Samples received before the disconnect stay readable.
        assert tracker.latest() is not None

        tracker.connect()
        assert tracker.connected
        assert tracker.hello(timeout=5.0)
        # The tracker forgets "start" with the old connection.
        assert tracker.wait_for_sample(timeout=0.5) is None
        tracker.start_stream()
        assert tracker.wait_for_sample(timeout=5.0) is not None
    finally:
        tracker.close()


def test_oversized_text_marker_is_refused(tracker_process: HeadlessTracker) -> None:
    with connect(tracker_process) as tracker:
        tracker.mark_text("x" * 128)
        with pytest.raises(ValueError, match="129 bytes"):
            tracker.mark_text("x" * 129)
        # 43 characters but 129 bytes in UTF-8: the limit is on bytes.
        with pytest.raises(ValueError, match="129 bytes"):
            tracker.mark_text("\u2713" * 43)
        with pytest.raises(ValueError):
            tracker.mark(2**31)
        with pytest.raises(TypeError):
            tracker.mark(1.5)  # type: ignore[arg-type]


def test_markers_and_calibration_reach_the_files_written_at_exit(
    own_tracker_process: HeadlessTracker,
) -> None:
    process = own_tracker_process
    tracker = connect(process)
    try:
        tracker.mark(258)
        tracker.mark(-7)
        tracker.mark(2**31 - 1)
        tracker.mark_text("trial,1\nstart")
        tracker.mark_text("na\u00efve \u2713")
        tracker.send_calibration(1.5, 2, 3, -4.25)
        # Same connection, handled in order: once hello is answered the calibration
        # line has been logged.
        assert tracker.hello(timeout=5.0)
        # Each receiver handles its datagrams in order and prints the status of each
        # before the next, so once the last marker's status shows the earlier ones
        # are in the log.
        tracker.mark(99)
        tracker.mark_text("sentinel")
        process.wait_for_output("network udp integer: 127.0.0.1:99")
        process.wait_for_output("network udp string: 127.0.0.1:sentinel")

        assert process.stop() == 0
        # The tracker is gone: the client says so on the next call.
        with pytest.raises(ConnectionLost):
            deadline = time.monotonic() + 5.0
            while time.monotonic() < deadline:
                tracker.latest()
                time.sleep(0.01)
        with pytest.raises(ConnectionLost):
            tracker.start_stream()
    finally:
        tracker.close()

    ints = process.csv_rows("ui.csv")
    assert ints[0] == ["time", "data", "fromAddress", "port"]
    assert [row[1] for row in ints[1:4]] == ["258", "-7", "2147483647"]
    for row in ints[1:]:
        assert row[2:] == ["127.0.0.1", str(process.udp_int_port)]

    texts = process.csv_rows("us.csv")
    assert texts[0] == ["time", "data", "fromAddress", "port"]
    assert [row[1] for row in texts[1:3]] == ["trial,1\nstart", "na\u00efve \u2713"]
    assert texts[1][2:] == ["127.0.0.1", str(process.udp_string_port)]

    calibration = process.csv_rows("cal.csv")
    assert calibration[0] == ["time", "send_time", "h", "v", "s", "fromAddress", "port"]
    assert len(calibration) == 2
    assert [float(v) for v in calibration[1][1:5]] == [1.5, 2.0, 3.0, -4.25]
    assert calibration[1][5:] == ["127.0.0.1", str(process.tcp_port)]
