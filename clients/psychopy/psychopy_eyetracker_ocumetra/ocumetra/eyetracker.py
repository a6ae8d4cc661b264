# SPDX-License-Identifier: GPL-3.0-or-later
"""The ioHub eye-tracker device for Ocumetra.

It runs in ioHub's server process, on its single gevent loop: nothing here blocks for
long. The stream socket is read without waiting in ``_poll``; the clock sync and the
setup procedure wait for replies in short steps that yield to the loop.

Time: the tracker's clock is the time of its samples and data files (seconds since its
first camera frame). At connect and at every recording start the device measures the
offset between that clock and ioHub's clock (``Computer.getTime()``) in request/reply
rounds and keeps the best one (the shortest round trip); every event's ``time`` is its
tracker time moved onto ioHub's clock with that offset, ``device_time`` the tracker time
itself, ``confidence_interval`` the offset's error bound (half that round trip) and
``delay`` the time from the eye's sample to the poll that logged it.

Gaze: the tracker outputs camera pixels until it is calibrated, then angles in degrees
(positive h to the right, positive v upwards, 0 at the screen centre). Angles become
Display coordinates through the Display's pixels per degree; pixel output has no place on
the screen, so such samples carry no gaze (status 1) and ``getLastGazePosition()`` gives
None, as it does for a frame without a pupil (status 2).
"""

from __future__ import annotations

import random
import socket
import sys
import time
from typing import Dict, List, Optional, Tuple

from ocumetra_client import (
    Event,
    Sample,
    estimate_clock,
    parse_calibration_result,
    parse_clock_reply,
    parse_line,
    parse_validation_result,
)
from psychopy.iohub.constants import EventConstants, EyeTrackerConstants
from psychopy.iohub.devices import Computer
from psychopy.iohub.devices.eyetracker import EyeTrackerDevice
from psychopy.iohub.devices.eyetracker.eye_events import *  # noqa: F401,F403

try:  # ioHub's loop is gevent's; waiting there must yield to it
    from gevent import sleep as _yield_sleep
except ImportError:  # outside ioHub (the tests)
    _yield_sleep = time.sleep

# ioHub looks the event classes up by name on the module it resolved for the device key
# (this package), so they are exported with the device class.
__all__ = [
    "EyeTracker",
    "MonocularEyeSampleEvent",
    "FixationStartEvent",
    "FixationEndEvent",
    "BlinkStartEvent",
    "BlinkEndEvent",
]

# Status of a sample row: the tracker's own meaning.
STATUS_OK = 0  # gaze in Display coordinates
STATUS_UNCALIBRATED = 1  # pupil found, output in camera pixels: no gaze on the screen
STATUS_NO_PUPIL = 2  # no pupil in the frame: gaze missing

_EYES = {
    "RIGHT_EYE": EyeTrackerConstants.RIGHT_EYE,
    "LEFT_EYE": EyeTrackerConstants.LEFT_EYE,
    "MONOCULAR": EyeTrackerConstants.MONOCULAR,
}

# Target layouts of the setup procedure, in units of calibration.target_angle (h right,
# v up).
_TARGETS = {
    "THREE_POINTS": [(0.0, 0.0), (-1.0, 0.0), (1.0, 0.0)],
    "FIVE_POINTS": [(0.0, 0.0), (-1.0, 1.0), (1.0, 1.0), (-1.0, -1.0), (1.0, -1.0)],
    "NINE_POINTS": [(h, v) for v in (1.0, 0.0, -1.0) for h in (-1.0, 0.0, 1.0)],
}
_RESULT_WORDS = (b"calibration_result ", b"validation_result ", b"targets_cancelled")


class _TargetScreen:
    """Draws the setup targets in a full-screen window of ioHub's process, on the
    Display's screen; draws nothing where PsychoPy's visual module is missing."""

    def __init__(self, display, settings: dict):
        self.window = None
        try:
            from psychopy import visual
        except ImportError:
            return
        attributes = settings.get("target_attributes") or {}
        self.window = visual.Window(fullscr=True, units="pix", screen=display.getIndex(),
                                    color=settings.get("screen_background_color", [128, 128, 128]),
                                    colorSpace="rgb255")
        self.outer = visual.Circle(self.window, radius=attributes.get("outer_diameter", 35.0) / 2,
                                   fillColor=attributes.get("outer_fill_color", [128, 128, 128]),
                                   lineColor=attributes.get("outer_line_color", [255, 255, 255]),
                                   colorSpace="rgb255")
        self.inner = visual.Circle(self.window, radius=attributes.get("inner_diameter", 7.0) / 2,
                                   fillColor=attributes.get("inner_fill_color", [0, 0, 0]),
                                   lineColor=attributes.get("inner_line_color", [0, 0, 0]),
                                   colorSpace="rgb255")

    def show(self, x: Optional[float], y: Optional[float]) -> None:
        if self.window is None:
            return
        if x is not None:
            self.outer.pos = self.inner.pos = (x, y)
            self.outer.draw()
            self.inner.draw()
        self.window.flip()

    def close(self) -> None:
        if self.window is not None:
            self.window.close()


# Samples kept to fill a fixation end's "end" block from its last sample.
_RECENT_SAMPLES = 4096
_MAX_PENDING_BYTES = 1 << 20


def _settings_get(settings: Optional[dict], *path, default=None):
    value = settings
    for key in path:
        if not isinstance(value, dict) or key not in value:
            return default
        value = value[key]
    return value


class EyeTracker(EyeTrackerDevice):
    """Ocumetra over its TCP line protocol (see the tracker's README)."""

    DEVICE_TIMEBASE_TO_SEC = 1.0  # tracker time is in seconds
    EVENT_CLASS_NAMES = [
        "MonocularEyeSampleEvent",
        "FixationStartEvent",
        "FixationEndEvent",
        "BlinkStartEvent",
        "BlinkEndEvent",
    ]
    __slots__ = [
        "_socket",
        "_pending",
        "_recording",
        "_offset",
        "_uncertainty",
        "_sync_rounds",
        "_clock_token",
        "_recent",
        "_fixation_starts",
        "_eye",
        "_host",
        "_port",
        "_last_mode",
    ]

    def __init__(self, *args, **kwargs):
        EyeTrackerDevice.__init__(self, *args, **kwargs)
        self._latest_sample = None
        self._latest_gaze_position = None
        self._socket: Optional[socket.socket] = None
        self._pending = b""
        self._recording = False
        self._offset: Optional[float] = None  # ioHub time minus tracker time, seconds
        self._uncertainty = -1.0
        self._clock_token = 0
        self._recent: Dict[int, Sample] = {}
        self._fixation_starts: Dict[int, Event] = {}
        self._last_mode: Optional[int] = None
        config = self.getConfiguration()
        eye = _settings_get(config, "runtime_settings", "track_eyes", default="RIGHT_EYE")
        self._eye = _EYES.get(eye, EyeTrackerConstants.RIGHT_EYE)
        self._host = _settings_get(config, "network_settings", "ip_address", default="127.0.0.1")
        self._port = int(_settings_get(config, "network_settings", "port", default=50001))
        self._sync_rounds = int(
            _settings_get(config, "network_settings", "clock_sync_rounds", default=16)
        )
        self.setConnectionState(True)

    # -- connection ---------------------------------------------------------------------

    def setConnectionState(self, enable):
        """Connects to the tracker (True) or disconnects (False); returns the state after."""
        if enable and self._socket is None:
            try:
                sock = socket.create_connection((self._host, self._port), timeout=5.0)
            except OSError as error:
                sys.stderr.write(f"ocumetra: cannot connect to {self._host}:{self._port}: {error}\n")
                return False
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setblocking(False)
            self._socket = sock
            self._pending = b""
            self._send(b"extended on\n")
            self._sync_clock()
        elif not enable and self._socket is not None:
            if self._recording:
                self.setRecordingState(False)
            try:
                self._socket.setblocking(True)
                self._socket.sendall(b"disconnect\n")
            except OSError:
                pass
            self._socket.close()
            self._socket = None
        return self._socket is not None

    def isConnected(self):
        return self._socket is not None

    def _send(self, data: bytes) -> bool:
        if self._socket is None:
            return False
        try:
            self._socket.setblocking(True)
            self._socket.settimeout(2.0)
            self._socket.sendall(data)
            return True
        except OSError as error:
            sys.stderr.write(f"ocumetra: send failed: {error}\n")
            self._lost()
            return False
        finally:
            if self._socket is not None:
                self._socket.setblocking(False)

    def _lost(self) -> None:
        if self._socket is not None:
            self._socket.close()
        self._socket = None
        self._recording = False
        EyeTrackerDevice.enableEventReporting(self, False)

    def _read_lines(self) -> List[Tuple[bytes, float]]:
        """Every complete line that has arrived, each with the ioHub time it was read;
        never waits."""
        lines: List[Tuple[bytes, float]] = []
        while self._socket is not None:
            try:
                chunk = self._socket.recv(65536)
            except (BlockingIOError, InterruptedError):
                break
            except OSError as error:
                sys.stderr.write(f"ocumetra: connection broke: {error}\n")
                self._lost()
                break
            if not chunk:
                sys.stderr.write("ocumetra: the tracker closed the connection\n")
                self._lost()
                break
            received = Computer.getTime()
            data = self._pending + chunk
            *complete, self._pending = data.split(b"\n")
            lines.extend((line, received) for line in complete)
            if len(self._pending) > _MAX_PENDING_BYTES:
                self._pending = b""
        return lines

    # -- time -----------------------------------------------------------------------------

    def _sync_clock(self, wait: float = 1.0) -> bool:
        """Request/reply rounds against ioHub's clock; stream lines read meanwhile are
        handled as in _poll."""
        rounds = []
        for _ in range(self._sync_rounds):
            self._clock_token += 1
            token = str(self._clock_token).encode()
            sent = Computer.getTime()
            if not self._send(b"clock " + token + b"\n"):
                return False
            deadline = time.monotonic() + wait
            reply = None
            while reply is None and time.monotonic() < deadline and self._socket is not None:
                for line, received in self._read_lines():
                    if line.startswith(b"clock "):
                        answer = parse_clock_reply(line, received)
                        if answer is not None and answer.token == token:
                            reply = answer
                    else:
                        self._handle_line(line, received, received)
                if reply is None:
                    _yield_sleep(0.0002)
            if reply is not None:
                rounds.append((sent, reply.tracker_time, reply.received))
        if not rounds:
            return False
        self._offset, self._uncertainty, _ = estimate_clock(rounds)
        return True

    def trackerTime(self):
        """The tracker clock now, seconds (its native unit)."""
        if self._offset is None:
            return EyeTrackerConstants.EYETRACKER_NOT_CONNECTED
        return Computer.getTime() - self._offset

    def trackerSec(self):
        value = self.trackerTime()
        if self._offset is None:
            return value
        return value * self.DEVICE_TIMEBASE_TO_SEC

    def _to_iohub(self, tracker_time: float) -> float:
        return tracker_time + (self._offset or 0.0)

    # -- recording ----------------------------------------------------------------------

    def setRecordingState(self, recording):
        """Starts or stops the sample stream; returns whether events are reported."""
        if recording and not self._recording:
            if self._socket is None and not self.setConnectionState(True):
                return EyeTrackerDevice.enableEventReporting(self, False)
            self._sync_clock()
            self._latest_sample = None
            self._latest_gaze_position = None
            self._recording = self._send(b"start\n")
        elif not recording and self._recording:
            self._send(b"stop\n")
            self._recording = False
            self._latest_sample = None
            self._latest_gaze_position = None
        return EyeTrackerDevice.enableEventReporting(self, self._recording)

    def enableEventReporting(self, enabled=True):
        return self.setRecordingState(enabled)

    def isRecordingEnabled(self):
        return self._recording

    def getLastSample(self):
        return self._latest_sample

    def getLastGazePosition(self):
        return self._latest_gaze_position

    # -- messages and commands ----------------------------------------------------------

    def sendMessage(self, message_contents, time_offset=None):
        """Logs a message in the tracker's string-event file with the ioHub time it
        stands for (now minus `time_offset` seconds) and the tracker's arrival time."""
        text = str(message_contents)
        if "\n" in text or "\r" in text or self._socket is None:
            return EyeTrackerConstants.EYETRACKER_ERROR
        stamp = Computer.getTime() - float(time_offset or 0.0)
        line = f"message {stamp:.6f} {text}\n".encode("utf-8")
        return EyeTrackerConstants.EYETRACKER_OK if self._send(line) else EyeTrackerConstants.EYETRACKER_ERROR

    def sendCommand(self, key, value=None):
        """"sync_clock": measures the clock offset again and returns
        {"offset": s, "uncertainty": s}; other keys are not supported."""
        if key == "sync_clock":
            if self._socket is None or not self._sync_clock():
                return EyeTrackerConstants.EYETRACKER_ERROR
            return {"offset": self._offset, "uncertainty": self._uncertainty}
        return EyeTrackerConstants.FUNCTIONALITY_NOT_SUPPORTED

    def runSetupProcedure(self, calibration_args={}):  # noqa: B006 (ioHub's signature)
        """With calibration.type THREE_POINTS, FIVE_POINTS or NINE_POINTS: shows the
        targets one after another (target_delay, then target_duration each) and has the
        tracker calibrate on them from the subject's fixations, then (validate) validate on
        the same targets. Returns {"RESULT": "CALIBRATION_OK" or "CALIBRATION_FAILED",
        "calibration": {...}, "validation": {...}} with the tracker's figures, or
        "CALIBRATION_TIMEOUT" when its answer did not come.

        With type NONE: waits, for at most calibration.timeout seconds, until the tracker
        outputs calibrated angles; returns {"RESULT": "CALIBRATION_OK", "output_mode": m}
        or {"RESULT": "CALIBRATION_TIMEOUT"}.

        The stream runs meanwhile; the recording state is restored afterwards."""
        settings = dict(self.getConfiguration().get("calibration") or {})
        settings.update(calibration_args or {})
        if self._socket is None and not self.setConnectionState(True):
            return {"RESULT": "CALIBRATION_ERROR", "reason": "not connected"}
        was_recording = self._recording
        if not was_recording:
            self._send(b"start\n")
        try:
            if settings.get("type", "NONE") in _TARGETS:
                return self._run_targets(settings)
            return self._wait_for_calibrated_output(float(settings.get("timeout", 60.0)))
        finally:
            if not was_recording:
                self._send(b"stop\n")

    def _wait_for_calibrated_output(self, timeout: float) -> dict:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self._socket is not None:
            now = Computer.getTime()
            for line, received in self._read_lines():
                self._handle_line(line, now, received)
            if self._last_mode is not None and self._last_mode >= 1:
                return {"RESULT": "CALIBRATION_OK", "output_mode": self._last_mode}
            _yield_sleep(0.01)
        return {"RESULT": "CALIBRATION_TIMEOUT"}

    def _wait_lines(self, seconds: float, results: List[str]) -> None:
        """Reads the stream for `seconds`, keeping the tracker's result lines."""
        deadline = time.monotonic() + seconds
        while self._socket is not None:
            now = Computer.getTime()
            for line, received in self._read_lines():
                if line.startswith(_RESULT_WORDS):
                    results.append(line.decode("ascii", "replace"))
                else:
                    self._handle_line(line, now, received)
            if time.monotonic() >= deadline:
                return
            _yield_sleep(0.005)

    def _target_session(self, command: str, word: str, points, settings: dict,
                        screen: _TargetScreen) -> Optional[str]:
        delay = float(settings.get("target_delay", 0.5))
        duration = float(settings.get("target_duration", 1.5))
        timeout = max(0.1, min(60.0, duration))
        results: List[str] = []
        self._send(f"{command} {len(points)} {timeout!r}\n".encode())
        for h, v in points:
            x, y = self._display_pixels(h, v)
            screen.show(x, y)
            self._wait_lines(delay, results)
            line = f"calibration {Computer.getTime():.6f} {h!r} {v!r} 1.0\n"
            self._send(line.encode())
            self._wait_lines(duration, results)
        screen.show(None, None)
        deadline = time.monotonic() + timeout + float(settings.get("timeout", 60.0))
        while time.monotonic() < deadline and self._socket is not None:
            for result in results:
                if result.startswith(word) or result.startswith("targets_cancelled"):
                    return result
            self._wait_lines(0.05, results)
        return None

    def _display_pixels(self, h: float, v: float) -> Tuple[float, float]:
        """Angles to window pixels (centre origin, +y up)."""
        ppd_x, ppd_y = self._ppd()
        return h * ppd_x, v * ppd_y

    def _run_targets(self, settings: dict) -> dict:
        angle = float(settings.get("target_angle", 5.0))
        points = [(h * angle, v * angle) for h, v in _TARGETS[settings["type"]]]
        if settings.get("randomize", True):
            random.shuffle(points)
        screen = _TargetScreen(self._display_device, settings)
        try:
            line = self._target_session("calibrate_targets", "calibration_result ", points,
                                        settings, screen)
            if line is None or not line.startswith("calibration_result "):
                return {"RESULT": "CALIBRATION_TIMEOUT" if line is None else "CALIBRATION_ABORTED"}
            calibration = parse_calibration_result(line)._asdict()
            result = {
                "RESULT": "CALIBRATION_OK" if calibration["ok"] else "CALIBRATION_FAILED",
                "calibration": calibration,
            }
            if calibration["ok"] and settings.get("validate", True):
                line = self._target_session("validate_targets", "validation_result ", points,
                                            settings, screen)
                if line is not None and line.startswith("validation_result "):
                    result["validation"] = parse_validation_result(line)._asdict()
            return result
        finally:
            screen.close()

    # -- events ---------------------------------------------------------------------------

    def _poll(self):
        if not self.isRecordingEnabled():
            return 0
        logged_time = Computer.getTime()
        for line, received in self._read_lines():
            try:
                self._handle_line(line, logged_time, received)
            except Exception as error:  # one bad line must not stop the loop
                sys.stderr.write(f"ocumetra: cannot use line {line!r}: {error}\n")
        return 0

    def _handle_line(self, line: bytes, logged_time: float, received: float) -> None:
        item = parse_line(line, received)
        if isinstance(item, Sample):
            row = self._sample_row(item, logged_time)
            if self._recording:
                self._latest_sample = row
            self._addNativeEventToBuffer(row)
        elif isinstance(item, Event):
            row = self._event_row(item, logged_time)
            if row is not None:
                self._addNativeEventToBuffer(row)

    def _header(self, event_type: int, device_time: float, logged_time: float) -> list:
        event_time = self._to_iohub(device_time)
        return [
            0,  # experiment_id (the DataStore fills it)
            0,  # session_id
            0,  # device_id
            self._getNextEventID(),
            event_type,
            device_time,
            logged_time,
            event_time,
            self._uncertainty,
            logged_time - event_time,  # delay
            0,  # filter_id
        ]

    def _gaze(self, sample: Sample) -> Tuple[float, float, float, float, int]:
        """Display x, y, angle h, v and status of a sample."""
        if sample.pupil_found is False:
            return 0.0, 0.0, 0.0, 0.0, STATUS_NO_PUPIL
        if not sample.mode:
            return 0.0, 0.0, 0.0, 0.0, STATUS_UNCALIBRATED
        x, y = self._eyeTrackerToDisplayCoords((sample.x, sample.y))
        return x, y, sample.x, sample.y, STATUS_OK

    def _ppd(self) -> Tuple[float, float]:
        ppd = self._display_device.getPixelsPerDegree()
        return float(ppd[0]), float(ppd[1])

    def _eyeTrackerToDisplayCoords(self, eyetracker_point):
        """Angles (h right, v up, degrees from the screen centre) to Display coordinates."""
        h, v = eyetracker_point
        display = self._display_device
        width, height = display.getPixelResolution()
        ppd_x, ppd_y = self._ppd()
        px = width / 2.0 + h * ppd_x
        py = height / 2.0 - v * ppd_y  # pixels run downwards
        return display._pixel2DisplayCoord(px, py, display.getIndex())

    def _displayToEyeTrackerCoords(self, display_x, display_y):
        display = self._display_device
        px, py = display._displayCoord2Pixel(display_x, display_y, display.getIndex())
        width, height = display.getPixelResolution()
        ppd_x, ppd_y = self._ppd()
        return (px - width / 2.0) / ppd_x, (height / 2.0 - py) / ppd_y

    def _sample_row(self, sample: Sample, logged_time: float) -> list:
        self._last_mode = sample.mode
        gx, gy, ah, av, status = self._gaze(sample)
        if sample.counter is not None:
            self._recent[sample.counter] = sample
            if len(self._recent) > _RECENT_SAMPLES:
                del self._recent[next(iter(self._recent))]
        self._latest_gaze_position = (gx, gy) if status == STATUS_OK else None
        raw = (sample.x, sample.y) if status == STATUS_UNCALIBRATED else (0.0, 0.0)
        ppd_x, ppd_y = self._ppd()
        return self._header(EventConstants.MONOCULAR_EYE_SAMPLE, sample.time, logged_time) + [
            self._eye,
            gx,
            gy,
            0.0,  # gaze_z
            0.0,  # eye_cam_x
            0.0,  # eye_cam_y
            0.0,  # eye_cam_z
            ah,
            av,
            raw[0],
            raw[1],
            sample.pupil,
            EyeTrackerConstants.PUPIL_RADIUS,
            0.0,  # pupil_measure2
            0,  # pupil_measure2_type
            ppd_x,
            ppd_y,
            0.0,  # velocity_x
            0.0,  # velocity_y
            0.0,  # velocity_xy
            status,
        ]

    def _block(self, x: float, y: float, pupil: float, mode: Optional[int]) -> list:
        """The 16 fields from gaze_x to velocity_xy of a fixation row (a fixation start,
        or one block of a fixation end), for position (x, y) in the tracker's unit."""
        gx, gy, ah, av, _ = self._gaze(Sample(0.0, x, y, pupil, 0.0, 0.0, 0, mode, None, None, True))
        ppd_x, ppd_y = self._ppd()
        raw = (x, y) if not mode else (0.0, 0.0)
        return [gx, gy, 0.0, ah, av, raw[0], raw[1], pupil, EyeTrackerConstants.PUPIL_RADIUS,
                0.0, 0, ppd_x, ppd_y, 0.0, 0.0, 0.0]

    def _samples_between(self, first: int, last: int) -> List[Sample]:
        return [self._recent[c] for c in range(first, last + 1) if c in self._recent]

    def _event_row(self, event: Event, logged_time: float) -> Optional[list]:
        if event.kind == "fixation_start":
            self._fixation_starts[event.start_counter] = event
            while len(self._fixation_starts) > 64:
                del self._fixation_starts[next(iter(self._fixation_starts))]
            first = self._recent.get(event.start_counter)
            mode = first.mode if first else self._last_mode
            status = STATUS_OK if mode else STATUS_UNCALIBRATED
            block = self._block(event.x, event.y, first.pupil if first else 0.0, mode)
            return (self._header(EventConstants.FIXATION_START, event.start_time, logged_time)
                    + [self._eye] + block + [status])
        if event.kind == "fixation_end":
            start = self._fixation_starts.pop(event.start_counter, None)
            samples = self._samples_between(event.start_counter, event.end_counter)
            first = samples[0] if samples and samples[0].counter == event.start_counter else None
            last = samples[-1] if samples and samples[-1].counter == event.end_counter else None
            mode = (last or first).mode if (last or first) else self._last_mode
            status = STATUS_OK if mode else STATUS_UNCALIBRATED
            start_xy = (start.x, start.y) if start else ((first.x, first.y) if first else (event.x, event.y))
            end_xy = (last.x, last.y) if last else (event.x, event.y)
            mean_pupil = sum(s.pupil for s in samples) / len(samples) if samples else 0.0
            return (self._header(EventConstants.FIXATION_END, event.end_time, logged_time)
                    + [self._eye, event.duration]
                    + self._block(*start_xy, first.pupil if first else 0.0, mode)
                    + self._block(*end_xy, last.pupil if last else 0.0, mode)
                    + self._block(event.x, event.y, mean_pupil, mode)
                    + [0.0, 0.0, 0.0, status])
        if event.kind == "blink_start":
            return self._header(EventConstants.BLINK_START, event.start_time, logged_time) + [
                self._eye,
                STATUS_NO_PUPIL,
            ]
        if event.kind == "blink_end":
            return self._header(EventConstants.BLINK_END, event.end_time, logged_time) + [
                self._eye,
                event.duration,
                STATUS_NO_PUPIL,
            ]
        return None

    def _close(self):
        if self._socket is not None:
            self.setConnectionState(False)
        EyeTrackerDevice._close(self)
