# SPDX-License-Identifier: GPL-3.0-or-later
"""Target calibration and validation driven over TCP by the client, end to end.

A real ocumetra-headless runs on the simulated eye camera, whose scenario fixates a 3 x 3
grid of known angles (-15, 0, +15 degrees each way) in a seeded order. The test plays the
experiment: it learns the scenario's schedule from ocu_simulated_scenario, follows the
camera's clock through the truth log the simulated camera writes (OCUMETRA_SIM_TRUTH_LOG),
and sends each target line shortly before the eye lands on that target. After passive
calibration it runs a deliberately wrong target calibration (targets with swapped signs),
which must validate POOR, then a right one, whose validation error must be small and agree
with the error of the simulated eye's true gaze over the same frames. The simulated subject
lands a few tenths of a degree off each target and drifts, which is most of that error; a last
calibration on where the eye truly looked takes it out, and then the measured gaze must lie
within a small fraction of a degree of the true gaze.
"""

from __future__ import annotations

import csv
import os
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional, Tuple

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from headless_tracker import REPO, HeadlessTracker  # noqa: E402
from ocumetra_client import Tracker  # noqa: E402

GRID = (-15.0, 0.0, 15.0)
FRAME_RATE = 200.0
# Before its target's fixation starts, the line arrives this much earlier: inside the
# previous fixation or its saccade, never after the landing.
LEAD_SECONDS = 0.15


def scenario_binary() -> Path:
    return Path(
        os.environ.get(
            "OCUMETRA_SIM_SCENARIO", REPO / "build" / "release" / "bin" / "ocu_simulated_scenario"
        )
    )


class Segment(NamedTuple):
    start: float  # scenario (camera) seconds
    end: float
    h: float  # the grid target
    v: float


def nearest(value: float) -> float:
    return min(GRID, key=lambda g: abs(g - value))


def fixation_segments(t0: float, t1: float) -> List[Tuple[Segment, bool]]:
    """The scenario's fixations between t0 and t1: stretches with the lids open and the
    gaze within 1 degree of one grid target; each with whether a blink came near it."""
    out = subprocess.run(
        [str(scenario_binary()), f"{t0:.3f}", f"{t1:.3f}", "0.005"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.splitlines()[1:]
    rows = [tuple(float(x) for x in line.split(",")) for line in out]
    segments: List[Segment] = []
    blinks: List[float] = [t for t, _, _, lid in rows if lid < 0.999]
    current: Optional[List[float]] = None
    for t, h, v, lid in rows:
        g = (nearest(h), nearest(v))
        inside = lid >= 0.999 and abs(h - g[0]) < 1.0 and abs(v - g[1]) < 1.0
        if inside and current is not None and (current[2], current[3]) == g:
            current[1] = t
            continue
        if current is not None:
            segments.append(Segment(*current))
            current = None
        if inside:
            current = [t, t, g[0], g[1]]
    result = []
    for s in segments:
        near_blink = any(s.start - 0.6 <= b <= s.end + 0.05 for b in blinks)
        result.append((s, near_blink))
    return result


def usable_targets(t0: float, count: int, distinct: bool,
                   only: Optional[set] = None) -> List[Segment]:
    """The next fixations after t0 that a target line can announce unambiguously: long
    enough, right after a saccade from a fixation on another target, no blink near."""
    chosen: List[Segment] = []
    segments = fixation_segments(t0, t0 + 90.0)
    for (previous, _), (s, near_blink) in zip(segments, segments[1:]):
        if near_blink or s.end - s.start < 0.55 or (previous.h, previous.v) == (s.h, s.v):
            continue
        if s.start - previous.end > 0.15 or previous.start > s.start - LEAD_SECONDS - 0.3:
            continue
        if chosen and s.start - LEAD_SECONDS < chosen[-1].end + 0.1:
            continue
        if distinct and any((c.h, c.v) == (s.h, s.v) for c in chosen):
            continue
        if only is not None and (s.h, s.v) not in only:
            continue
        chosen.append(s)
        if len(chosen) == count:
            return chosen
    raise AssertionError(f"the scenario has fewer than {count} usable fixations after {t0}")


class TruthLog:
    """Follows the simulated camera's truth log: every produced frame's camera time and
    true gaze, and the offset between the camera clock and time.monotonic_ns()."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self.frames: Dict[int, Tuple[int, float, float, float]] = {}
        self.offset: Optional[int] = None  # monotonic ns minus camera ns, smallest seen
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self) -> None:
        while not self.path.exists() and not self._stop.is_set():
            time.sleep(0.01)
        with open(self.path, encoding="ascii") as f:
            f.readline()
            pending = ""
            while not self._stop.is_set():
                chunk = f.read()
                now = time.monotonic_ns()
                if not chunk:
                    time.sleep(0.002)
                    continue
                pending += chunk
                *lines, pending = pending.split("\n")
                for line in lines:
                    frame_id, camera_ns, h, v, lid = line.split(",")
                    cam = int(camera_ns)
                    self.frames[int(frame_id)] = (cam, float(h), float(v), float(lid))
                    if self.offset is None or now - cam < self.offset:
                        self.offset = now - cam

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(timeout=5.0)

    def camera_seconds_now(self) -> float:
        assert self.offset is not None, "no frame in the truth log yet"
        return (time.monotonic_ns() - self.offset) / 1e9

    def sleep_until_camera(self, seconds: float) -> None:
        assert self.offset is not None
        delay = (self.offset + seconds * 1e9 - time.monotonic_ns()) / 1e9
        if delay > 0:
            time.sleep(delay)


def true_gaze_mean(t0: float, t1: float) -> Tuple[float, float]:
    """The scenario's mean true gaze over the fixation the tracker finds from t0 (camera
    seconds) on: from the first sample until the gaze drifts more than the fixation range
    (1 degree) from it, the lids close, or t1."""
    out = subprocess.run(
        [str(scenario_binary()), f"{t0:.3f}", f"{t1:.3f}", "0.005"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.splitlines()[1:]
    rows = [tuple(float(x) for x in line.split(",")) for line in out]
    taken = []
    for r in rows:
        if r[3] < 0.999 or (taken and ((r[1] - taken[0][1]) ** 2 + (r[2] - taken[0][2]) ** 2) ** 0.5 > 1.0):
            break
        taken.append(r)
    return sum(r[1] for r in taken) / len(taken), sum(r[2] for r in taken) / len(taken)


def run_targets(tracker: Tracker, truth: TruthLog, validation: bool, count: int,
                swap: bool = False, where_looked: bool = False, only: Optional[set] = None):
    """One driven session. With `where_looked`, a calibration's targets are where the
    simulated eye truly looked during each fixation (its landing error and drift taken
    out) rather than the grid points it aimed at. `only`: the grid points to use."""
    # Calibration rows on distinct targets while few; a long calibration may repeat some.
    distinct = not validation and count <= 5
    schedule = usable_targets(truth.camera_seconds_now() + 1.0, count, distinct, only)
    sign = -1.0 if swap else 1.0
    targets = [(sign * s.h, sign * s.v) for s in schedule]
    if where_looked:
        # The span a target's fixation is taken over: from the landing until the next
        # target's line arrives.
        targets = [true_gaze_mean(s.start + 0.03, s.end - LEAD_SECONDS) for s in schedule]

    def show(index: int, h: float, v: float) -> None:
        truth.sleep_until_camera(schedule[index].start - LEAD_SECONDS)

    run = tracker.validate if validation else tracker.calibrate
    return run(targets, timeout=1.0, dwell=0.0, show=show), schedule


def first_frame_id(gaze_rows: List[List[str]], truth: TruthLog) -> int:
    """The camera frame id of the gaze file's first row: the one whose camera times give
    the file's time column for its first rows."""
    rows = [(float(r[0]), int(r[7])) for r in gaze_rows[1:60]]
    for candidate in sorted(truth.frames)[:5000]:
        cam0 = truth.frames[candidate][0]
        if all(
            candidate + frame in truth.frames
            and abs(truth.frames[candidate + frame][0] - cam0 - t * 1e9) < 2000
            for t, frame in rows
        ):
            return candidate
    raise AssertionError("the gaze file's frames are not in the truth log")


@pytest.mark.skipif(not scenario_binary().is_file(), reason="ocu_simulated_scenario not built")
def test_calibration_and_validation_driven_over_tcp(tmp_path: Path) -> None:
    truth_path = tmp_path / "truth.csv"
    headless = HeadlessTracker(
        tmp_path,
        frame_rate=FRAME_RATE,
        # The simulated head keeps still: the head-fixed pupil-centre method suits it.
        settings={"FixationDuration": "3.00000000000000000e-01", "method": "0"},
    )
    headless.start(extra_env={"OCUMETRA_SIM_TRUTH_LOG": str(truth_path)})
    truth = TruthLog(truth_path)
    try:
        # Passive calibration first: camera angles for all three methods.
        headless.wait_for_output("calib=1/1/1", timeout=150.0)
        with Tracker("127.0.0.1", headless.tcp_port) as tracker:
            wrong, _ = run_targets(tracker, truth, validation=False, count=5, swap=True)
            assert wrong.targets == 5
            poor, _ = run_targets(tracker, truth, validation=True, count=4)
            print("wrong calibration:", wrong.line, "\nits validation:", poor.line)
            assert poor.grade == "POOR"

            calibration, _ = run_targets(tracker, truth, validation=False, count=9)
            print("calibration:", calibration.line)
            assert calibration.ok, calibration.line
            assert calibration.missing == 0 and calibration.level == 4, calibration.line
            result, schedule = run_targets(tracker, truth, validation=True, count=6)
            print("validation:", result.line)

            # The same with the simulated subject's own aiming error taken out of the
            # calibration: what is left between measured and true gaze is the tracker's.
            # Validated on the grid points it covered: elsewhere the fit extrapolates, and
            # that is the calibration's layout, not the measurement.
            exact, covered = run_targets(
                tracker, truth, validation=False, count=9, where_looked=True
            )
            print("calibration on where the eye looked:", exact.line)
            assert exact.ok and exact.missing == 0, exact.line
            after_exact, exact_schedule = run_targets(
                tracker, truth, validation=True, count=6, only={(s.h, s.v) for s in covered}
            )
            print("its validation:", after_exact.line)
        assert headless.stop() == 0
    finally:
        truth.stop()
        if headless.process is not None and headless.process.poll() is None:
            headless.stop()

    assert result.unit == "object_deg"
    assert result.missing == 0, result.line
    assert result.mean < 0.5, result.line

    # The same frames' true gaze: val.csv names each target's fixation by its frames,
    # counted from the run's first frame as the gaze file counts them.
    rows = headless.csv_rows("val.csv")
    first = first_frame_id(headless.csv_rows(".csv"), truth)

    def against_truth(number: str, schedule: List[Segment]):
        """Per target of validation `number`: the true gaze's error over its frames, and
        how far the measured mean offset lies from the true mean offset."""
        true_errors, tracker_off = [], []
        for row, segment in zip([r for r in rows[1:] if r[0] == number][:-1], schedule):
            ids = range(first + int(row[16]), first + int(row[17]) + 1)
            gaze = [truth.frames[i] for i in ids if i in truth.frames and truth.frames[i][3] == 1.0]
            mean_h = sum(g[1] for g in gaze) / len(gaze)
            mean_v = sum(g[2] for g in gaze) / len(gaze)
            true_errors.append(((mean_h - segment.h) ** 2 + (mean_v - segment.v) ** 2) ** 0.5)
            tracker_off.append(
                ((float(row[7]) - (mean_h - segment.h)) ** 2
                 + (float(row[8]) - (mean_v - segment.v)) ** 2) ** 0.5
            )
        return true_errors, tracker_off

    assert rows[0] == (
        "validation,target,h,v,fixation,error,worst,offset_h,offset_v,rms_s2s,std,bcea,"
        "data_loss,samples,start_time,end_time,first_frame,last_frame,grade,unit"
    ).split(",")
    last = [r for r in rows[1:] if r[0] == "2"]
    assert [r[1] for r in last] == ["1", "2", "3", "4", "5", "6", "summary"]
    assert [r[0] for r in rows[1:]].count("1") == 5, "the POOR validation is kept too"
    true_errors, tracker_off = against_truth("2", schedule)
    true_mean = sum(true_errors) / len(true_errors)
    reported = [float(r[5]) for r in last[:-1]]
    print("reported errors:", reported, "\ntrue errors:", [round(e, 3) for e in true_errors])
    print(f"mean reported {result.mean:.3f} deg, true {true_mean:.3f} deg; tracker off by",
          [round(e, 3) for e in tracker_off])
    assert abs(float(last[-1][5]) - result.mean) < 0.0005
    assert abs(result.mean - true_mean) < 0.1

    # Most of the validation error above is the simulated subject's: it lands a few
    # tenths of a degree off each target and drifts, in the calibration as in the
    # validation. Calibrated on where the eye truly looked, the measured gaze must lie
    # close to the true gaze.
    _, exact_off = against_truth("3", exact_schedule)
    print("calibrated on where the eye looked, tracker off by", [round(e, 3) for e in exact_off])
    assert sum(exact_off) / len(exact_off) < 0.15, exact_off
