// SPDX-License-Identifier: GPL-3.0-or-later
// A status bar divided into parts, each showing one text.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QStatusBar;

namespace ocu::platform {

// Lives on the GUI thread, inside its window; setText may be called from any thread.
class StatusBar
{
public:
    // Takes over `bar` (owned by its window, which outlives this object).
    explicit StatusBar(QStatusBar& bar);
    ~StatusBar();
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;

    // Divides the bar: part i ends at rightEdges[i] pixels from the bar's left; -1
    // extends a part to the right edge. GUI thread.
    void setParts(const std::vector<int>& rightEdges);
    int partCount() const;

    // Shows a UTF-8 text in a part; false for a part that does not exist. From the GUI
    // thread the text is set at once; from another thread it is queued to the GUI
    // thread and the caller does not wait, so a thread that the GUI thread is joining
    // can never block on it.
    bool setText(int part, const std::string& utf8);

    // GUI thread.
    std::string text(int part) const;
    // Width of a part in pixels as laid out now. GUI thread.
    int partWidth(int part) const;

private:
    struct Parts;
    std::shared_ptr<Parts> parts; // shared with queued text updates
    QStatusBar& bar;
};

} // namespace ocu::platform
