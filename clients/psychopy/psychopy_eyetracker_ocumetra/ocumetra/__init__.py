# SPDX-License-Identifier: GPL-3.0-or-later
# The module ioHub resolves for the key "eyetracker.ocumetra.EyeTracker"; its folder holds
# default_eyetracker.yaml and supported_config_settings.yaml.
from .eyetracker import *  # noqa: F401,F403
