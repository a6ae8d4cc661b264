// SPDX-License-Identifier: GPL-3.0-or-later
// The QApplication of a GUI test program, created before the first test runs (not at
// test listing, which has no display settings).
#include "tests/support/qt_environment.h"

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

namespace ocu::testing {

namespace {

// Registers a GoogleTest environment during static initialisation; its SetUp builds the
// QApplication and TearDown destroys it. Separately, whenModal queues a timer that hands the
// action to poll, which re-arms itself every 5 ms until a visible modal widget turns up or time
// runs out. These timers need a running event loop, so call whenModal before the call that blocks
// in the dialog.
class QtEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so they must outlive it; hence static.
        static int argc = 1;
        static char name[] = "ocu_gui_tests";
        static char* argv[] = {name, nullptr};
        // A private runtime folder (0700), unless the caller gave one.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            runtime = std::make_unique<QTemporaryDir>();
            if (runtime->isValid()) {
                QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
                qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
            }
        }
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        // The application goes first, while its runtime folder still exists; resetting the folder
        // deletes it from disk.
        app.reset();
        runtime.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QApplication> app;
};

// GoogleTest owns the registered object and deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void poll(std::function<void(QWidget*)> act, QDeadlineTimer deadline)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
        act(modal);
        return;
    }
    // Tested after the look above, so even a zero timeout gets one look.
    if (deadline.hasExpired()) {
        ADD_FAILURE() << "no modal dialog appeared";
        return;
    }
    QTimer::singleShot(
        5, [act = std::move(act), deadline]() mutable { poll(std::move(act), deadline); });
}

} // namespace

void whenModal(std::function<void(QWidget*)> act, int timeoutMs)
{
    // Fixed once here and passed through each retry, so re-arming never extends the wait.
    const QDeadlineTimer deadline(timeoutMs);
    QTimer::singleShot(
        0, [act = std::move(act), deadline]() mutable { poll(std::move(act), deadline); });
}

} // namespace ocu::testing
