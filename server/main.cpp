// veltrana: the neural-network server of the typing-rhythm application.
#include "CommandLine.h"
#include "Log.h"
#include "SignalBridge.h"
#include "VeltranaApp.h"

#include <ServiceProtocol.h>

#include <Message.h>
#include <Messenger.h>

#include <cstdio>

namespace {

constexpr bigtime_t kStatusTimeout = 2 * 1000 * 1000;

// Asks a running server for its status; true when one answered.
bool QueryStatus(std::string* text)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    if (!server.IsValid()) {
        return false;
    }
    BMessage request(veltrana::MSG_SERVER_STATUS);
    BMessage reply;
    if (server.SendMessage(&request, &reply, kStatusTimeout, kStatusTimeout) != B_OK ||
        reply.what != veltrana::MSG_SERVER_STATUS) {
        return false;
    }
    *text = reply.GetString(FIELD_GET_IT, "");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    veltrana::CommandLine line = veltrana::ParseCommandLine(argc, argv);
    switch (line.action) {
    case veltrana::CommandLine::Action::kError:
        std::fprintf(stderr, "veltrana: %s\n%s", line.error.c_str(), veltrana::UsageText());
        return 2;
    case veltrana::CommandLine::Action::kHelp:
        std::fputs(veltrana::UsageText(), stdout);
        return 0;
    case veltrana::CommandLine::Action::kVersion:
        std::printf("veltrana %s\n", VELTRANA_VERSION);
        return 0;
    case veltrana::CommandLine::Action::kStatus: {
        std::string text;
        if (!QueryStatus(&text)) {
            std::printf("veltrana is not running\n");
            return 1;
        }
        std::printf("veltrana is running: %s\n", text.c_str());
        return 0;
    }
    case veltrana::CommandLine::Action::kServe:
        break;
    }

    std::string running;
    if (QueryStatus(&running)) {
        veltrana::Log("another veltrana is already running (%s)", running.c_str());
        return 1;
    }
    veltrana::ServerOptions options;
    options.stateFolder =
        line.stateFolder.empty() ? veltrana::StateStore::DefaultFolder() : line.stateFolder;
    if (options.stateFolder.empty()) {
        veltrana::Log("no state folder: set XDG_STATE_HOME or HOME, or pass --state-dir");
        return 1;
    }
    options.seed = line.seed;
    options.readyFd = line.readyFd;

    veltrana::SignalBridge::Block();
    veltrana::VeltranaApp app(options);
    if (app.InitCheck() != B_OK) {
        veltrana::Log("cannot register as %s: %s", SERVER_SIGNATURE,
                      bkit::StatusText(app.InitCheck()));
        return 1;
    }
    veltrana::SignalBridge bridge;
    app.Run();
    return 0;
}
