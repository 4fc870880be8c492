// The desktop application: one window that records typing rhythm and talks to the server.

#include "CommandLine.h"
#include "DorrikApp.h"
#include "ServerStarter.h"
#include "SingleInstance.h"

int main(int argc, char** argv)
{
    int status = 0;
    if (morvane::HandleCommandLine(argc, argv, &status)) {
        return status;
    }
    if (SingleInstance::HandOverToRunningCopy())
        return 0;
    DorrikApp app;
    // The server is found or started while the window comes up, off the window's thread.
    ServerStarter starter;
    starter.Start();
    app.Run();
    return 0;
}
