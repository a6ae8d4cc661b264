# SPDX-License-Identifier: GPL-3.0-or-later
"""The ioHub device against a real ocumetra-headless, on the stand-in for ioHub's base."""

from __future__ import annotations

import copy
import importlib
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Dict, List

import pytest
import yaml
from headless_tracker import HeadlessTracker

PLUGIN = Path(__file__).resolve().parents[1]
MODULE_DIR = PLUGIN / "psychopy_eyetracker_ocumetra" / "ocumetra"
KEY = "eyetracker.ocumetra.EyeTracker"

ROW_TYPES = {51: "MonocularEyeSampleEvent", 53: "FixationStartEvent", 54: "FixationEndEvent",
             57: "BlinkStartEvent", 58: "BlinkEndEvent"}


def load_settings(name: str) -> Dict[str, Any]:
    with open(MODULE_DIR / name, encoding="utf-8") as f:
        document = yaml.safe_load(f)
    assert list(document) == [KEY], "one mapping under the device key"
    return document[KEY]


# -- the settings files, checked with ioHub's validation rules ----------------------------

def _number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _check_rule(value: Any, word: str, args: Dict[str, Any], path: str) -> List[str]:
    bad = [f"{path}: {value!r} is not {word} {args or ''}".strip()]
    if word == "IOHUB_BOOL":
        return []
    if word == "IOHUB_STRING":
        if not isinstance(value, str) or not args.get("min_length", 0) <= len(value) <= args.get("max_length", 1 << 30):
            return bad
        return bad if args.get("first_char_alpha") and not value[:1].isalpha() else []
    if word == "IOHUB_FLOAT":  # a Python float: 1 is refused, 1.0 is not
        ok = isinstance(value, float) and args.get("min", value) <= value <= args.get("max", value)
        return [] if ok else bad
    if word == "IOHUB_INT":
        ok = isinstance(value, int) and not isinstance(value, bool) and args.get("min", value) <= value <= args.get("max", value)
        return [] if ok else bad
    if word == "IOHUB_LIST":
        ok = isinstance(value, list) and args.get("min_length", 1) <= len(value) <= args.get("max_length", 128)
        return [] if ok and all(v in args.get("valid_values", v) for v in value) else bad
    if word == "IOHUB_COLOR":
        ok = isinstance(value, str) or (isinstance(value, list) and len(value) in (3, 4) and all(map(_number, value)))
        return [] if ok else bad
    if word == "IOHUB_IP_ADDRESS_V4":
        try:
            socket.inet_aton(value)
            return []
        except (OSError, TypeError):
            return bad
    return [f"{path}: unknown rule {word}"]


def validate(config: Any, rules: Any, path: str = "") -> List[str]:
    """ioHub's rules: a rule word (alone or with arguments), a bare list (one of), a bare
    scalar (equal), or a mapping of further keys; a key without a rule is not_found."""
    if isinstance(rules, str) and rules.startswith("IOHUB_"):
        return _check_rule(config, rules, {}, path)
    if isinstance(rules, dict) and len(rules) == 1 and str(next(iter(rules))).startswith("IOHUB_"):
        word, args = next(iter(rules.items()))
        return _check_rule(config, word, args or {}, path)
    if isinstance(rules, dict):
        if not isinstance(config, dict):
            return [f"{path}: {config!r} is not a mapping"]
        errors = []
        for key, value in config.items():
            if key not in rules:
                errors.append(f"{path}.{key}: not_found")
            else:
                errors += validate(value, rules[key], f"{path}.{key}")
        return errors
    if isinstance(rules, list):
        return [] if config in rules else [f"{path}: {config!r} not one of {rules}"]
    return [] if config == rules else [f"{path}: {config!r} is not {rules!r}"]


def test_defaults_pass_the_settings_rules() -> None:
    defaults = load_settings("default_eyetracker.yaml")
    rules = load_settings("supported_config_settings.yaml")
    assert validate(defaults, rules) == []
    for key in ("enable", "name", "model_name", "runtime_settings", "network_settings", "calibration"):
        assert key in defaults
    assert defaults["runtime_settings"]["sampling_rate"] > 0


@pytest.mark.parametrize(
    "path, value",
    [
        (("network_settings", "port"), "50001"),  # a port is an int
        (("device_timer", "interval"), 1),  # a float must be written as one
        (("network_settings", "ip_address"), "localhost:1"),
        (("runtime_settings", "track_eyes"), "BINOCULAR"),
        (("auto_report_events",), True),  # fixed
        (("network_settings", "spare"), 1),  # a key without a rule
    ],
)
def test_settings_rules_refuse(path, value) -> None:
    config = copy.deepcopy(load_settings("default_eyetracker.yaml"))
    target = config
    for key in path[:-1]:
        target = target[key]
    target[path[-1]] = value
    assert validate(config, load_settings("supported_config_settings.yaml")) != []


# -- the package -----------------------------------------------------------------------

def test_installs_offline_with_its_entry_point(tmp_path: Path) -> None:
    target = tmp_path / "site"
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-deps", "--no-build-isolation",
         "--no-index", "--disable-pip-version-check", "--target", str(target), str(PLUGIN)],
        capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    module = target / "psychopy_eyetracker_ocumetra" / "ocumetra"
    assert (module / "default_eyetracker.yaml").read_bytes() == (MODULE_DIR / "default_eyetracker.yaml").read_bytes()
    assert (module / "supported_config_settings.yaml").is_file()
    probe = (
        "import importlib.metadata as m, sys;"
        "eps = [e for d in m.distributions(path=[sys.argv[1]]) for e in d.entry_points];"
        "print([(e.group, e.name, e.value) for e in eps])"
    )
    found = subprocess.run([sys.executable, "-c", probe, str(target)], capture_output=True,
                           text=True, timeout=60)
    assert found.stdout.strip() == str(
        [("psychopy.iohub.devices.eyetracker", "ocumetra", "psychopy_eyetracker_ocumetra.ocumetra")]
    ), found.stderr


# -- the device against a real tracker ----------------------------------------------------

@pytest.fixture
def device(tracker_process: HeadlessTracker):
    from psychopy.iohub.devices.display import Display

    eyetracker = importlib.import_module("psychopy_eyetracker_ocumetra.ocumetra")
    tracker_process.wait_for_output(f"network tcp: tcp:{tracker_process.tcp_port}", timeout=30.0)
    config = copy.deepcopy(load_settings("default_eyetracker.yaml"))
    config["network_settings"]["port"] = tracker_process.tcp_port
    eyetracker.EyeTracker._display_device = Display()
    made = eyetracker.EyeTracker(dconfig=config)
    yield made
    made._close()


def poll_for(device, seconds: float) -> List[list]:
    rows = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        device._poll()
        rows += list(device._native_event_buffer)
        device._native_event_buffer.clear()
        time.sleep(0.005)
    return rows


def test_the_device_module_names_the_class_and_its_events() -> None:
    # What ioHub does with the module it resolves for the key "eyetracker.ocumetra.EyeTracker".
    module = importlib.import_module("psychopy_eyetracker_ocumetra.ocumetra")
    assert module.EyeTracker.__name__ == "EyeTracker"
    for name in module.EyeTracker.EVENT_CLASS_NAMES:
        assert getattr(module, name).__name__ == name
    assert set(module.EyeTracker.EVENT_CLASS_NAMES) == set(
        load_settings("default_eyetracker.yaml")["monitor_event_types"]
    )
    assert Path(module.__file__).parent == MODULE_DIR, "the YAML files lie beside it"


def test_device_streams_rows_on_the_iohub_clock(device, tracker_process: HeadlessTracker) -> None:
    from psychopy.iohub.devices import Computer
    from psychopy.iohub.devices.eyetracker import eye_events
    from psychopy_eyetracker_ocumetra.ocumetra import EyeTracker

    assert device.isConnected()
    assert not device.isRecordingEnabled()
    assert device.getLastSample() is None and device.getLastGazePosition() is None
    with pytest.raises(RuntimeError):
        EyeTracker(dconfig=device.getConfiguration())  # one instance per session
    assert poll_for(device, 0.2) == [], "no rows before recording"

    assert device.setRecordingState(True) is True
    time.sleep(1.0)  # past the late first frames of the run
    sync = device.sendCommand("sync_clock")
    # The reply's second number is the tracker computer's monotonic clock, ours too:
    # the true offset of tracker time against the stand-in's ioHub clock.
    offset_true = []
    device._send(b"clock truth\n")  # one client at a time: through the device's socket
    deadline = time.monotonic() + 2.0
    while not offset_true and time.monotonic() < deadline:
        for line, _ in device._read_lines():
            if line.startswith(b"clock truth "):
                _, _, tracker_us, host_us = line.split(b" ")
                offset_true.append(int(host_us) / 1e6 - Computer.ZERO - int(tracker_us) / 1e6)
        time.sleep(0.001)
    assert offset_true, "the clock was answered"
    # Within the sync's own bound (half its shortest round trip), give or take how far
    # the tracker clock moved between the sync and this reply.
    assert sync["uncertainty"] > 0.0
    assert abs(sync["offset"] - offset_true[0]) <= sync["uncertainty"] + 0.1e-3
    assert abs(device.trackerTime() - (Computer.getTime() - sync["offset"])) < 1e-3
    assert device.trackerSec() == pytest.approx(device.trackerTime(), abs=1e-3)

    device._native_event_buffer.clear()  # rows made with the offset before this sync
    rows = poll_for(device, 2.0)
    samples = [r for r in rows if r[4] == 51]
    assert len(samples) >= 150, "two seconds at 120 frames per second"
    assert {53, 54} & {r[4] for r in rows}, "the simulated eye fixates within two seconds"
    for row in rows:
        fields = getattr(eye_events, ROW_TYPES[row[4]]).FIELDS
        assert len(row) == len(eye_events.HEADER) + len(fields), row
        assert all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in row), row
        device_time, logged, at, confidence, delay = row[5:10]
        assert at == pytest.approx(device_time + sync["offset"], abs=1e-9)
        assert delay == pytest.approx(logged - at, abs=1e-9)
        assert confidence == sync["uncertainty"]
    ids = [r[3] for r in rows]
    assert ids == sorted(ids) and len(set(ids)) == len(ids)
    times = [r[5] for r in samples]
    assert times == sorted(times)
    for row in samples:
        # Taken on the camera, logged at a later poll: never before (a wrong offset would
        # put the rows seconds off either way).
        assert -sync["uncertainty"] - 1e-4 <= row[9] < 1.0, row
        status = row[-1]
        assert status in (0, 1, 2)
        if status == 1:  # camera pixels: no gaze on the screen, the position as raw
            assert row[12:14] == [0.0, 0.0] and 0.0 < row[20] < 320.0
        assert row[23] == 76 and row[11] == 22, "pupil radius of the right eye"
        if status != 2:
            assert row[22] > 0.0
    assert device.getLastSample() == samples[-1] or device.getLastSample()[3] > samples[-1][3]
    if samples[-1][-1] != 0:
        assert device.getLastGazePosition() is None

    assert device.setRecordingState(False) is False
    time.sleep(0.2)
    assert poll_for(device, 0.2) == [], "no rows after recording stops"


def test_messages_reach_the_string_event_file_on_the_iohub_clock(
    device, tracker_process: HeadlessTracker
) -> None:
    from psychopy.iohub.devices import Computer

    before = Computer.getTime()
    assert device.sendMessage("TRIAL_START 1, left") == 200
    assert device.sendMessage("cue", time_offset=0.25) == 200
    assert device.sendMessage("two\nlines") == 201
    assert device.sendCommand("no_such_command") == 202
    device.setConnectionState(False)
    assert not device.isConnected()
    assert device.sendMessage("late") == 201
    assert tracker_process.stop() == 0

    rows = [r for r in tracker_process.csv_rows("us.csv")[1:] if r[1].startswith("message ")]
    assert [r[1].split(" ", 3)[3] for r in rows] == ["TRIAL_START 1, left", "cue"]
    first, second = (float(r[1].split(" ")[2]) for r in rows)
    assert before <= first < before + 0.1, "stamped on the ioHub clock"
    assert second == pytest.approx(first - 0.25, abs=0.05)


def test_setup_procedure_waits_for_calibrated_output(device) -> None:
    # The simulated tracker starts uncalibrated (pixel output) and stays so here.
    start = time.monotonic()
    result = device.runSetupProcedure({"type": "NONE", "timeout": 1.0})
    assert result == {"RESULT": "CALIBRATION_TIMEOUT"}
    assert 1.0 <= time.monotonic() - start < 3.0
    assert not device.isRecordingEnabled(), "recording state restored"


def test_examples_compile() -> None:
    # They need PsychoPy itself to run; here at least every line must parse.
    examples = sorted((PLUGIN / "examples").glob("*.py"))
    assert [p.name for p in examples] == ["coder_gaze_cursor.py", "fixation_task.py"]
    for path in examples:
        compile(path.read_text(encoding="utf-8"), str(path), "exec")


def test_setup_procedure_drives_calibration_and_validation(
    device, tracker_process: HeadlessTracker
) -> None:
    # Three targets 4 degrees apart, shown in order (nothing is drawn without PsychoPy);
    # the tracker takes the subject's fixation after each target line and answers.
    result = device.runSetupProcedure({"type": "THREE_POINTS", "target_angle": 4.0,
                                       "randomize": False, "target_delay": 0.0,
                                       "target_duration": 1.0, "timeout": 10.0})
    assert result["RESULT"] in ("CALIBRATION_OK", "CALIBRATION_FAILED"), result
    calibration = result["calibration"]
    assert calibration["targets"] == 3 and len(calibration["residuals"]) == 3
    assert (result["RESULT"] == "CALIBRATION_OK") == calibration["ok"]
    if calibration["ok"]:
        assert result["validation"]["grade"] in ("GOOD", "FAIR", "POOR")
        assert len(result["validation"]["errors"]) == 3
    assert not device.isRecordingEnabled(), "recording state restored"
    device.setConnectionState(False)
    assert tracker_process.stop() == 0
    targets = [(float(r[2]), float(r[3])) for r in tracker_process.csv_rows("cal.csv")[1:]]
    sessions = 2 if "validation" in result else 1
    assert targets == [(0.0, 0.0), (-4.0, 0.0), (4.0, 0.0)] * sessions
