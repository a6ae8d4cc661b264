// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra: the tracker with its windows.
#include "apps/gui/gui_program.h"

#include "core/app_state.h"
#include "platform/aio/aio_backends.h"
#include "platform/ui/qt_message_sink.h"

#include <memory>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    // Boxes from the capture and network threads are handed to this thread.
    ocu::platform::QtMessageSink messages;
    int code = 0;
    {
        // The one application state. It is created after the application object (its
        // boxes need it) and destroyed, in its documented order, before it.
        auto app = std::make_unique<ocu::AppState>(messages);
        app->aioLibrary = ocu::platform::makeSystemAioLibrary();
        ocu::gui::GuiStartupDialogs dialogs;
        code = ocu::gui::runProgram(*app, dialogs);
        // What fails while the objects are destroyed is printed, not shown: the windows
        // are gone.
        messages.close();
        app.reset();
    }
    return code;
}
