# SPDX-License-Identifier: GPL-3.0-or-later
"""A recorded headless run, exported with ocumetra-export, passes the community's BIDS
validator without an error.

The tracker runs on the simulated eye camera until its passive calibration has fitted the
eyeball models (the output switches from pixels to camera angles, so the export splits the
run in two), while integer and text datagrams and calibration commands arrive; a second run
goes on with a target calibration and a validation driven over TCP, whose figures reach the
sidecar. The validator is the pinned npm package that scripts/setup.sh installs into
build/tools/; the tests skip only when Node is absent.
"""

from __future__ import annotations

import gzip
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "clients" / "python" / "tests"))
sys.path.insert(0, str(REPO / "clients" / "python"))

from headless_tracker import HeadlessTracker  # noqa: E402
from ocumetra_client import Tracker  # noqa: E402

import test_target_sessions as sessions  # noqa: E402


def export_binary() -> Path:
    return Path(
        os.environ.get("OCUMETRA_EXPORT", REPO / "build" / "release" / "bin" / "ocumetra-export")
    )


def validator() -> Path:
    return Path(
        os.environ.get(
            "OCU_BIDS_VALIDATOR",
            REPO / "build" / "tools" / "bids-validator" / "node_modules" / ".bin" / "bids-validator",
        )
    )


def validate(dataset: Path) -> dict:
    """The validator's report; its errors are listed when there are any."""
    done = subprocess.run(
        [str(validator()), "--json", str(dataset)],
        capture_output=True,
        text=True,
        timeout=240,
        check=False,
    )
    start = done.stdout.find("{")
    assert start >= 0, f"no report from the validator:\n{done.stdout}\n{done.stderr}"
    report = json.loads(done.stdout[start:])
    errors = report["issues"]["errors"]
    assert errors == [], json.dumps(errors, indent=1)[:4000]
    assert done.returncode == 0, done.stderr
    return report


@pytest.fixture(scope="module")
def validator_ready() -> None:
    if shutil.which("node") is None:
        pytest.skip("skipped: Node.js is not installed, so the BIDS validator cannot run")
    assert validator().is_file(), (
        f"the BIDS validator is not installed at {validator()}: run ./scripts/setup.sh "
        "(it installs the pinned version for the tests)"
    )


def test_exported_run_with_events_and_passive_calibration_is_valid_bids(
    tmp_path: Path, validator_ready: None
) -> None:
    tracker = HeadlessTracker(tmp_path / "run", frame_rate=200.0, save_dev=True)
    (tmp_path / "run").mkdir()
    tracker.start()
    sent = 0
    try:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tracker.wait_for_output("t=", timeout=20.0)
        with socket.create_connection(("127.0.0.1", tracker.tcp_port), timeout=10) as tcp:
            deadline = time.monotonic() + 150.0
            calibrated_at = None
            while calibrated_at is None or time.monotonic() < calibrated_at + 2.0:
                assert time.monotonic() < deadline, "no passive calibration:\n" + tracker.stdout()
                if calibrated_at is None and "calib=1/1/1" in tracker.stdout():
                    calibrated_at = time.monotonic()
                sent += 1
                udp.sendto(struct.pack(">i", sent), ("127.0.0.1", tracker.udp_int_port))
                udp.sendto(f"trial {sent}\tphase, two".encode(), ("127.0.0.1", tracker.udp_string_port))
                tcp.sendall(f"calibration {sent} {sent % 3 - 1} 0.5 1\n".encode())
                time.sleep(0.5)
            udp.close()
    finally:
        assert tracker.stop() == 0

    out = tmp_path / "bids"
    gaze = tracker.data_file(".csv")
    done = subprocess.run(
        [str(export_binary()), "--bids", str(out), "--subject", "01", "--task", "free", str(gaze)],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    beh = out / "sub-01" / "beh"
    sidecars = sorted(beh.glob("*_physio.json"))
    systems = [json.loads(p.read_text())["SampleCoordinateSystem"] for p in sidecars]
    # Pixels until the eyeball models were fitted, camera angles after.
    assert systems[0] == "custom" and systems[-1] == "eye-in-head", systems
    events = b"".join(gzip.open(p).read() for p in beh.glob("*_physioevents.tsv.gz")).decode()
    for kind in ("udp_integer", "udp_string", "calibration_command", "fixation"):
        assert f"\t{kind}\t" in events, kind
    assert "trial 1\\tphase, two" in events

    report = validate(out)
    assert report["summary"]["subjects"] == ["01"]


def test_exported_run_with_target_calibration_and_validation_is_valid_bids(
    tmp_path: Path, validator_ready: None
) -> None:
    assert sessions.scenario_binary().is_file(), "ocu_simulated_scenario is not built"
    (tmp_path / "run").mkdir()
    truth_path = tmp_path / "truth.csv"
    headless = HeadlessTracker(
        tmp_path / "run",
        frame_rate=sessions.FRAME_RATE,
        settings={"FixationDuration": "3.00000000000000000e-01"},
    )
    headless.start(extra_env={"OCUMETRA_SIM_TRUTH_LOG": str(truth_path)})
    truth = sessions.TruthLog(truth_path)
    try:
        headless.wait_for_output("calib=1/1/1", timeout=150.0)
        with Tracker("127.0.0.1", headless.tcp_port) as tracker:
            calibration, _ = sessions.run_targets(tracker, truth, validation=False, count=6)
            assert calibration.ok, calibration.line
            validation, _ = sessions.run_targets(tracker, truth, validation=True, count=6)
        assert headless.stop() == 0
    finally:
        truth.stop()
        if headless.process is not None and headless.process.poll() is None:
            headless.stop()

    out = tmp_path / "bids"
    done = subprocess.run(
        [str(export_binary()), "--bids", str(out), "--subject", "02", "--session", "1",
         "--task", "targets", str(headless.data_file(".csv"))],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    beh = out / "sub-02" / "ses-1" / "beh"
    sidecars = sorted(beh.glob("*_physio.json"), key=lambda p: int(p.name.split("_run-")[1].split("_")[0]))
    last = json.loads(sidecars[-1].read_text())
    # Object angles after the target calibration, with the validation's figures.
    assert last["SampleCoordinateSystem"] == "gaze-on-screen", [p.name for p in sidecars]
    assert last["CalibrationCount"] == 1
    assert last["CalibrationType"] == "6 targets"
    assert abs(last["AverageCalibrationError"] - validation.mean) < 0.0005
    events = b"".join(gzip.open(p).read() for p in beh.glob("*_physioevents.tsv.gz")).decode()
    assert "\ttarget_calibration\t" in events and "\tvalidation\t" in events

    validate(out)
