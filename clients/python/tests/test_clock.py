# SPDX-License-Identifier: GPL-3.0-or-later
"""One clock with the tracker: the clock command, sync_clock, messages and the extended
line, against a real ocumetra-headless on loopback."""

from __future__ import annotations

import time
from typing import Dict, List

import pytest
from headless_tracker import HeadlessTracker

from ocumetra_client import (
    ClockReading,
    Event,
    Sample,
    Tracker,
    TrackerError,
    estimate_clock,
    parse_clock_reply,
    parse_line,
)


def connect(process: HeadlessTracker) -> Tracker:
    return Tracker(
        "127.0.0.1",
        process.tcp_port,
        process.udp_int_port,
        process.udp_string_port,
        connect_timeout=30.0,
    )


def test_estimate_takes_the_shortest_round_trip() -> None:
    # (sent, tracker, received): the second round is the shortest (2 ms).
    rounds = [(10.0, 5.0, 10.010), (20.0, 15.0015, 20.002), (30.0, 25.0, 30.004)]
    offset, uncertainty, round_trip = estimate_clock(rounds)
    assert round_trip == pytest.approx(0.002)
    assert uncertainty == pytest.approx(0.001)
    assert offset == pytest.approx(20.001 - 15.0015)
    with pytest.raises(ValueError):
        estimate_clock([])


@pytest.mark.parametrize(
    "line, expected",
    [
        (b"clock 17 1500000 3500000", (b"17", 1.5, 3.5)),
        (b"clock -250 99", (b"", -0.00025, 0.000099)),
        (b"clock 17 x 3500000", None),
        (b"clock", None),
        (b"clocks 1 2", None),
    ],
)
def test_clock_replies_are_read(line: bytes, expected) -> None:
    reply = parse_clock_reply(line, 1.0)
    if expected is None:
        assert reply is None
    else:
        assert (reply.token, reply.tracker_time, reply.host_time) == pytest.approx(expected)


@pytest.mark.parametrize(
    "line, expected",
    [
        (b"S,0.016667,320.5,-2,25,97.5,1,2,3,4,1", Sample(0.016667, 320.5, -2, 25, 97.5, 0.0, 1, 2, 3, 4, True)),
        (b"S,0.016667,320.5,-2,25,97.5,1,2,3,4,1,3.625", Sample(0.016667, 320.5, -2, 25, 97.5, 0.0, 1, 2, 3, 4, True, 3.625)),
        (b"S,0.016667,320.5,-2,25,97.5,1,2,3,4,0,0.000000,7.25", Sample(0.016667, 320.5, -2, 25, 97.5, 0.0, 1, 2, 3, 4, False)),
        (b"S,0.016667,320.5,-2,25,97.5,1,2,3,4,1,mm", None),
        (b"S,0.016667,320.5,-2,25,97.5,1,2,3,4", None),
        (b"FS,1.5,10,20,90", Event("fixation_start", 1.5, None, None, 10, 20, 90, None, 0.0)),
        (b"FE,1.5,2.5,1,10,20,90,150", Event("fixation_end", 1.5, 2.5, 1, 10, 20, 90, 150, 0.0)),
        (b"BS,3,200", Event("blink_start", 3, None, None, None, None, 200, None, 0.0)),
        (b"BE,3,3.2,0.2,200,212", Event("blink_end", 3, 3.2, 0.2, None, None, 200, 212, 0.0)),
        (b"BE,3,3.2", None),
        (b"FX,1,2", None),
        (b"   0.017,  1.25, -3.50, 12.00, 98.40", Sample(0.017, 1.25, -3.5, 12.0, 98.4, 0.0)),
    ],
)
def test_both_line_forms_are_read(line: bytes, expected) -> None:
    assert parse_line(line, 0.0) == expected


def test_sync_clock_agrees_with_the_tracker_clock(tracker_process: HeadlessTracker) -> None:
    with connect(tracker_process) as tracker:
        with pytest.raises(TrackerError):
            tracker.to_tracker(time.monotonic())  # no sync yet
        tracker.start_stream()  # the clock follows the frames' stamps
        assert tracker.wait_for_sample(timeout=5.0) is not None
        # The first frames of a run come late (start-up); the tracker's clock settles
        # once they have left its one-second window.
        time.sleep(1.5)

        # Each reply also carries the tracker computer's monotonic clock, which on this
        # computer is time.monotonic(): the true offset at the moment of each reply.
        readings: List[ClockReading] = [tracker.query_clock(timeout=2.0) for _ in range(32)]
        assert all(r is not None for r in readings)
        offset, uncertainty, round_trip = estimate_clock(
            [(r.sent, r.tracker_time, r.received) for r in readings]
        )
        chosen = min(readings, key=lambda r: r.received - r.sent)
        true_offset = chosen.tracker_host_time - chosen.tracker_time
        # The replies carry whole microseconds: 2 us of rounding on top of the bound.
        assert abs(offset - true_offset) <= uncertainty + 2e-6
        assert chosen.sent <= chosen.tracker_host_time <= chosen.received + 1e-6

        sync = tracker.sync_clock(rounds=32)
        check = tracker.query_clock()
        assert abs(sync.offset - (check.tracker_host_time - check.tracker_time)) < 0.2e-3
        assert sync.uncertainty == pytest.approx(sync.round_trip / 2)
        assert sync.drift is None and sync.rounds == 32
        local = time.monotonic()
        assert tracker.to_local(tracker.to_tracker(local)) == pytest.approx(local, abs=1e-9)

        time.sleep(1.0)
        again = tracker.sync_clock(rounds=16)
        # Camera and host clock are one clock on the simulated camera: no drift to speak of.
        assert again.drift is not None and abs(again.drift) < 1e-3


def test_extended_line_matches_the_gaze_data_file(own_tracker_process: HeadlessTracker) -> None:
    process = own_tracker_process
    tracker = connect(process)
    try:
        tracker.start_stream()
        first = tracker.wait_for_sample(timeout=10.0)
        assert first is not None and first.counter is None, "today's line until asked"
        tracker.set_extended(True)
        time.sleep(3.0)
        sync = tracker.sync_clock(rounds=16)
        tracker.stop_stream()
        assert tracker.hello(timeout=5.0)
        extended = [s for s in tracker.samples_since(0.0) if s.counter is not None]
        events = tracker.get_events()
        assert tracker.malformed_lines == 0
    finally:
        tracker.close()
    assert process.stop() == 0

    assert len(extended) >= 120, "three seconds at 60 frames per second"
    counters = [s.counter for s in extended]
    assert counters == list(range(counters[0], counters[0] + len(counters))), "no gaps"
    # Taken on the camera, received later: never before (a wrong offset would put the
    # samples seconds off either way).
    for s in extended:
        delay = s.received - tracker.to_local(s.time)
        assert -sync.uncertainty - 1e-4 <= delay < 1.0, s

    rows = process.csv_rows(".csv")
    header = rows[0]
    by_counter: Dict[int, List[str]] = {int(r[header.index("Counter")]): r for r in rows[1:]}
    for s in extended:
        row = by_counter[s.counter]
        assert [float(v) for v in row[:5]] == [s.time, s.x, s.y, s.pupil, s.open_ratio]
        assert [int(row[5]), int(row[6])] == [s.method, s.mode]
        assert int(row[header.index("Frame")]) == s.frame

    # Events in stream order: each end follows its start and names the same samples.
    times = {int(r[header.index("Counter")]): float(r[0]) for r in rows[1:]}
    open_fixation = None
    for event in events:
        assert times[event.start_counter] == event.start_time, event
        if event.end_counter is not None:
            assert times[event.end_counter] == event.end_time, event
            assert event.duration == pytest.approx(event.end_time - event.start_time, abs=2e-6)
        if event.kind == "fixation_start":
            open_fixation = event
        elif event.kind == "fixation_end":
            if open_fixation is not None:
                assert open_fixation.start_counter == event.start_counter
            open_fixation = None
    assert any(e.kind == "fixation_end" for e in events), events


def test_messages_line_up_with_the_tracker_clock(own_tracker_process: HeadlessTracker) -> None:
    process = own_tracker_process
    tracker = connect(process)
    sent = []
    try:
        tracker.start_stream()
        assert tracker.wait_for_sample(timeout=10.0) is not None
        time.sleep(1.5)  # past the late first frames, as above
        sync = tracker.sync_clock(rounds=32)
        for i in range(20):
            local = tracker.send_message(f"trial {i}, cue")
            # Handled after the message on the same connection: a later tracker time.
            after = tracker.query_clock().tracker_time
            sent.append((local, f"trial {i}, cue", after))
            time.sleep(0.01)
        # A given local time (a flip, say) is logged as given.
        flip = time.monotonic() - 0.005
        assert tracker.send_message("flip \u2713", local_time=flip) == flip
        with pytest.raises(ValueError):
            tracker.send_message("two\nlines")
        assert tracker.hello(timeout=5.0)
    finally:
        tracker.close()
    assert process.stop() == 0

    rows = [r for r in process.csv_rows("us.csv")[1:] if r[1].startswith("message ")]
    assert len(rows) == 21
    for (local, text, after), row in zip(sent, rows):
        _, arrival, stamp, logged = row[1].split(" ", 3)
        assert (float(stamp), logged) == (pytest.approx(local, abs=1e-6), text)
        assert row[2:] == ["127.0.0.1", str(process.tcp_port)]
        # Logged on arrival: not before the send time that to_tracker gives (up to the
        # sync's bound), not after the next clock request. How soon after sending it lands
        # (the alignment error, well under 1 ms on an idle loopback) is measured by
        # benchmarks/clock_sync.py.
        assert tracker.to_tracker(local) - sync.uncertainty - 2e-6 <= float(arrival) <= after + 1e-6
    assert rows[-1][1].endswith(f"{flip:.6f} flip \u2713")


def test_clock_benchmark_measures_each_figure(tmp_path) -> None:
    # Briefly, so the script keeps working; its figures are not judged here.
    import sys
    from pathlib import Path

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "benchmarks"))
    try:
        import clock_sync
    finally:
        sys.path.pop(0)
    figures = clock_sync.measure(fps=200.0, syncs=2, rounds=4, messages=10, folder=tmp_path)
    assert len(figures.bounds_ms) == 2 and min(figures.bounds_ms) > 0.0
    assert len(figures.message_errors_ms) == 10
    assert "message alignment error" in clock_sync.report(figures)
