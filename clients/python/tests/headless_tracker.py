# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a real ocumetra-headless on the simulated camera, for the client tests and the
latency benchmark.

Each tracker runs from its own temporary folder: a copy of the binary with a
setting.xml beside it (the tracker reads its settings next to the executable), ports
found free on 127.0.0.1, and OCUMETRA_STORE pointing at a private data folder, so runs
never collide with each other or with other tests.

The binary is $OCUMETRA_HEADLESS, else build/release/bin/ocumetra-headless of this
repository.
"""

from __future__ import annotations

import csv
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Dict, List, Optional

def wait_until(condition, timeout: float = 5.0, what: str = "condition") -> None:
    """Polls `condition` until it holds; fails the test after `timeout` seconds. For
    waiting on a hand-off (a thread blocked, a line arrived) instead of sleeping."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"{what} not met in {timeout} s"
        time.sleep(0.005)


HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]

# The settings file format is pinned by the settings tests' golden file; the runs here
# take it as a template and change only the fields they need.
SETTINGS_TEMPLATE = REPO / "tests" / "data" / "setting_golden.xml"


def headless_binary() -> Path:
    path = Path(
        os.environ.get("OCUMETRA_HEADLESS", REPO / "build" / "release" / "bin" / "ocumetra-headless")
    )
    if not path.is_file():
        raise FileNotFoundError(
            f"ocumetra-headless not found at {path}: build it (make build) or set "
            "OCUMETRA_HEADLESS to its path"
        )
    return path


def free_port(kind: int) -> int:
    """A port that was free a moment ago on 127.0.0.1."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def settings_xml(values: Dict[str, str]) -> str:
    text = SETTINGS_TEMPLATE.read_text(encoding="utf-8")
    for tag, value in values.items():
        text, count = re.subn(f"<{tag}>[^<]*</{tag}>", f"<{tag}>{value}</{tag}>", text)
        assert count == 1, f"settings template has {count} <{tag}> elements"
    return text


class HeadlessTracker:
    """One ocumetra-headless process on the simulated camera."""

    def __init__(
        self,
        folder: Path,
        frame_rate: float = 60.0,
        save_dev: bool = False,
        settings: Optional[Dict[str, str]] = None,
    ) -> None:
        self.folder = folder
        self.store = folder / "store"
        self.stdout_path = folder / "stdout.txt"
        self.stderr_path = folder / "stderr.txt"
        self.tcp_port = free_port(socket.SOCK_STREAM)
        self.udp_int_port = free_port(socket.SOCK_DGRAM)
        self.udp_string_port = free_port(socket.SOCK_DGRAM)
        self.frame_rate = frame_rate
        self.save_dev = save_dev
        self.extra_settings = dict(settings or {})
        self.process: Optional[subprocess.Popen] = None

    def start(self, extra_env: Optional[Dict[str, str]] = None) -> "HeadlessTracker":
        self.store.mkdir(parents=True, exist_ok=True)
        binary = self.folder / "ocumetra-headless"
        shutil.copy2(headless_binary(), binary)
        (self.folder / "setting.xml").write_text(
            settings_xml(
                {
                    # The simulated camera, a small region so that high rates are possible.
                    "SerialNumber": "SIM-0001",
                    "DeviceModelName": "Ocumetra Simulated Eye Camera 1440x1080",
                    "w": "320",
                    "h": "240",
                    "OffsetX": "560",
                    "OffsetY": "420",
                    "AcquisitionFrameRate": repr(float(self.frame_rate)),
                    "IsSave": "1",
                    "IsSaveDev": "1" if self.save_dev else "0",
                    "failuremode": "ZERO",
                    "tcp_port": str(self.tcp_port),
                    "udp_int_port": str(self.udp_int_port),
                    "udp_str_port": str(self.udp_string_port),
                    **self.extra_settings,
                }
            ),
            encoding="utf-8",
        )
        env = dict(os.environ)
        env["OCUMETRA_STORE"] = str(self.store)
        env.update(extra_env or {})
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [str(binary), "--camera", "0"], cwd=self.folder, env=env, stdout=out, stderr=err
            )
        return self

    def stdout(self) -> str:
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def wait_for_output(self, text: str, timeout: float = 10.0) -> None:
        """Waits until the tracker's standard output holds `text`."""
        deadline = time.monotonic() + timeout
        while text not in self.stdout():
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} not in the tracker's output:\n{self.stdout()}")
            time.sleep(0.02)

    def stop(self, timeout: float = 30.0) -> int:
        """Stops the tracker as an operator would (SIGTERM); returns its exit status."""
        assert self.process is not None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("ocumetra-headless did not stop within 30 s of SIGTERM")

    def data_file(self, suffix: str) -> Path:
        """The data file HHMMSS<suffix> this run wrote (exactly one)."""
        found = [
            p
            for p in self.store.rglob("*")
            if p.is_file() and re.fullmatch(r"\d{6}" + re.escape(suffix), p.name)
        ]
        assert len(found) == 1, f"expected one *{suffix} under {self.store}, found {found}"
        return found[0]

    def csv_rows(self, suffix: str) -> List[List[str]]:
        # The tracker writes bytes unchanged; text markers are UTF-8 here.
        with open(self.data_file(suffix), newline="", encoding="utf-8") as f:
            return list(csv.reader(f))
