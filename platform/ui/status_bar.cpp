// SPDX-License-Identifier: GPL-3.0-or-later
// Status bar parts as labels of fixed width in a QStatusBar.
#include "platform/ui/status_bar.h"

#include <mutex>

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>
#include <QThread>

namespace ocu::platform {

// Keeps one label per part in a vector and looks part numbers up under a mutex, so a worker can
// post a text while the GUI thread re-divides the bar. A text from the GUI thread is set directly;
// one from another thread goes through the event loop with a guarded pointer to its label, and is
// dropped if that label has been deleted. A new bar has no parts, so setParts() has to come before
// the first text.
struct StatusBar::Parts
{
    std::mutex mutex; // guards labels against a queued update racing a re-division
    std::vector<QPointer<QLabel>> labels;
};

StatusBar::StatusBar(QStatusBar& statusBar) : parts(std::make_shared<Parts>()), bar(statusBar)
{
    bar.setSizeGripEnabled(true);
}

StatusBar::~StatusBar()
{
    std::lock_guard lock(parts->mutex);
    // Only the pointers go, so later lookups find no part; the labels stay children of the bar,
    // which deletes them.
    parts->labels.clear();
}

void StatusBar::setParts(const std::vector<int>& rightEdges)
{
    std::lock_guard lock(parts->mutex);
    for (auto& label : parts->labels) {
        delete label.data();
    }
    parts->labels.clear();
    int left = 0;
    for (int edge : rightEdges) {
        auto* label = new QLabel(&bar);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        if (edge < 0) {
            label->setMinimumWidth(0);
            bar.addPermanentWidget(label, 1);
        } else {
            // Edges 100, 250 and -1 give fixed widths of 100 and 150 and a last part that takes
            // the spare room. An edge at or before the previous one gives width 0 rather than a
            // negative width.
            const int width = edge > left ? edge - left : 0;
            label->setFixedWidth(width);
            bar.addPermanentWidget(label, 0);
            left = edge;
        }
        parts->labels.emplace_back(label);
    }
}

int StatusBar::partCount() const
{
    std::lock_guard lock(parts->mutex);
    return static_cast<int>(parts->labels.size());
}

bool StatusBar::setText(int part, const std::string& utf8)
{
    std::lock_guard lock(parts->mutex);
    if (part < 0 || part >= static_cast<int>(parts->labels.size())) {
        return false;
    }
    QPointer<QLabel> label = parts->labels[static_cast<std::size_t>(part)];
    if (label.isNull()) {
        return false;
    }
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (QThread::currentThread() == label->thread()) {
        label->setText(text);
        return true;
    }
    // The label may be gone when the update runs: QPointer checks on the GUI thread.
    QMetaObject::invokeMethod(
        label.data(),
        [label, text] {
            if (!label.isNull()) {
                label->setText(text);
            }
        },
        Qt::QueuedConnection);
    // True here means queued, not shown: text() returns the old text until the GUI thread's event
    // loop has run the update.
    return true;
}

std::string StatusBar::text(int part) const
{
    std::lock_guard lock(parts->mutex);
    if (part < 0 || part >= static_cast<int>(parts->labels.size()) ||
        parts->labels[static_cast<std::size_t>(part)].isNull()) {
        return {};
    }
    return parts->labels[static_cast<std::size_t>(part)]->text().toStdString();
}

int StatusBar::partWidth(int part) const
{
    std::lock_guard lock(parts->mutex);
    if (part < 0 || part >= static_cast<int>(parts->labels.size()) ||
        parts->labels[static_cast<std::size_t>(part)].isNull()) {
        return 0;
    }
    return parts->labels[static_cast<std::size_t>(part)]->width();
}

} // namespace ocu::platform
