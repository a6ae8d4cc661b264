# SPDX-License-Identifier: GPL-3.0-or-later
"""A Display in pixel units: centre origin, +y up, 40 pixels per degree."""


class Display:
    def __init__(self, width=1920, height=1080, ppd=(40.0, 40.0), index=0):
        self.width, self.height, self.ppd, self.index = width, height, ppd, index

    def getPixelResolution(self):
        return self.width, self.height

    def getPixelsPerDegree(self):
        return self.ppd

    def getIndex(self):
        return self.index

    def _pixel2DisplayCoord(self, px, py, display_index=None):
        if display_index != self.getIndex():
            return px, py
        return px - self.width / 2.0, self.height / 2.0 - py

    def _displayCoord2Pixel(self, cx, cy, display_index=None):
        if display_index != self.getIndex():
            return cx, cy
        return cx + self.width / 2.0, self.height / 2.0 - cy
