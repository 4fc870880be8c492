// The desktop application: one window that records typing rhythm and talks to the server.

#include "CommandLine.h"
#include "DorrikApp.h"
#include "ServerStarter.h"
#include "SingleInstance.h"

#include <bkit/FltkBackend.h>

#include <clocale>
#include <cstdio>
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
    if (SingleInstance::HandOverToRunningCopy())
        return 0;
    // The application draws on the X display; without one it says why and exits.
    std::string error;
    if (bkit::FltkBackend::InstallForLoop(&error) != B_OK) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    DorrikApp app;
    // The server is found or started while the window comes up, off the window's thread.
    ServerStarter starter;
    starter.Start();
    app.Run();
    return 0;
}
