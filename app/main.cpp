// The desktop application: one window that records typing rhythm and talks to the server.

#include "CommandLine.h"
#include "DorrikApp.h"
#include "ServerStarter.h"
#include "SingleInstance.h"

#include <bkit/FltkBackend.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    // Process-wide settings first, while this is the only thread: the keyboard's input method
    // follows the user's character set (nothing else of the locale is taken).
    std::setlocale(LC_CTYPE, "");
    int status = 0;
    if (morvane::HandleCommandLine(argc, argv, &status)) {
        return status;
    }
    // One copy per user: the application object claims the signature before it registers. A
    // copy that finds it claimed hands over to the one that holds it; when that one has ended
    // meanwhile, this copy runs after all.
    auto app = std::make_unique<DorrikApp>();
    if (app->InitCheck() == B_NAME_IN_USE) {
        app.reset();
        if (SingleInstance::HandOverToRunningCopy()) {
            return 0;
        }
        app = std::make_unique<DorrikApp>();
        if (app->InitCheck() == B_NAME_IN_USE) {
            std::fprintf(stderr, "morvane: another copy is starting or ending; start it again\n");
            return 1;
        }
    }
    // The application draws on the X display; without one it says why and exits.
    std::string error;
    if (bkit::FltkBackend::InstallForLoop(&error) != B_OK) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The server is found or started while the window comes up, off the window's thread.
    ServerStarter starter;
    starter.Start();
    app->Run();
    return 0;
}
