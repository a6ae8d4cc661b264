// SPDX-License-Identifier: GPL-3.0-or-later
// QMessageBox behind the message-box interface, with cross-thread hand-off.
#include "platform/ui/qt_message_sink.h"

#include <algorithm>
#include <cstdio>

#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace ocu::platform {

struct QtMessageSink::Request
{
    std::string title;
    std::string text;
    MessageButtons buttons = MessageButtons::Ok;
    bool taken = false; // a box for it is on screen
    bool done = false;
    MessageResult answer = MessageResult::Ok;
};

namespace {

void printInstead(const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

} // namespace

QtMessageSink::QtMessageSink()
    : guiThread(std::this_thread::get_id()), context(std::make_unique<QObject>())
{
}

QtMessageSink::~QtMessageSink()
{
    close();
}

void QtMessageSink::close()
{
    std::lock_guard lock(mutex);
    closed = true;
    for (Request* r : queue) {
        if (!r->done) {
            r->answer = firstButton(r->buttons);
            r->done = true;
        }
    }
    queue.clear();
    answered.notify_all();
}

int QtMessageSink::pendingCount() const
{
    std::lock_guard lock(mutex);
    return static_cast<int>(
        std::count_if(queue.begin(), queue.end(), [](const Request* r) { return !r->taken; }));
}

MessageResult QtMessageSink::show(WindowHandle owner, const std::string& title,
                                  const std::string& text, MessageButtons buttons)
{
    {
        std::lock_guard lock(mutex);
        if (closed) {
            printInstead(title, text);
            return firstButton(buttons);
        }
    }
    if (std::this_thread::get_id() == guiThread) {
        return showHere(owner, title, text, buttons);
    }
    // The owner window belongs to the GUI thread and may be gone by the time the box
    // shows: a box from another thread has no owner.
    Request request{title, text, buttons, false, false, MessageResult::Ok};
    std::unique_lock lock(mutex);
    // Checked again under the lock that queues: a close() since the first check has
    // already answered the queue, and a request queued after it would wait for ever.
    if (closed) {
        lock.unlock();
        printInstead(title, text);
        return firstButton(buttons);
    }
    queue.push_back(&request);
    QMetaObject::invokeMethod(
        context.get(), [this] { servicePending(); }, Qt::QueuedConnection);
    answered.wait(lock, [&] { return request.done; });
    return request.answer;
}

int QtMessageSink::servicePending()
{
    int shown = 0;
    for (;;) {
        Request* next = nullptr;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(queue.begin(), queue.end(),
                                   [](const Request* r) { return !r->taken; });
            if (closed || it == queue.end()) {
                return shown;
            }
            next = *it;
            next->taken = true;
        }
        // The request stays valid: its thread waits until done is set, and close()
        // only answers it.
        const MessageResult answer = showHere(nullptr, next->title, next->text, next->buttons);
        ++shown;
        std::lock_guard lock(mutex);
        auto it = std::find(queue.begin(), queue.end(), next);
        if (it != queue.end()) {
            queue.erase(it);
            next->answer = answer;
            next->done = true;
        }
        answered.notify_all();
    }
}

MessageResult QtMessageSink::showHere(WindowHandle owner, const std::string& title,
                                      const std::string& text, MessageButtons buttons)
{
    QMessageBox box(static_cast<QWidget*>(owner));
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(text));
    box.setIcon(QMessageBox::NoIcon);
    QMessageBox::StandardButtons set;
    switch (buttons) {
    case MessageButtons::Ok:
        set = QMessageBox::Ok;
        box.setEscapeButton(QMessageBox::Ok);
        break;
    case MessageButtons::OkCancel:
        set = QMessageBox::Ok | QMessageBox::Cancel;
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MessageButtons::YesNo:
        set = QMessageBox::Yes | QMessageBox::No;
        break;
    case MessageButtons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    box.setStandardButtons(set);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MessageResult::Ok;
    case QMessageBox::Cancel:
        return MessageResult::Cancel;
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    default:
        // Closed without a button (only possible where there is no escape button).
        return buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Cancel;
    }
}

} // namespace ocu::platform
