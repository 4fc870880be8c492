// A stand-in for the neural-network server in the request tests.
//
// It registers under the server's signature, keeps a copy of every request it receives and
// answers it as its command line says:
//   server_peer <ready-fd> getit <text>   replies with "GetIt" = text
//   server_peer <ready-fd> refuse <text>  replies as a refusal: "GetIt" = text, "refused"
//   server_peer <ready-fd> bare           replies with a message that has no "GetIt"
//   server_peer <ready-fd> mistyped       replies with "GetIt" as an int32, not a string
//   server_peer <ready-fd> drop           deletes the request unanswered
// Once it is registered and its loop runs, it writes one byte to ready-fd and closes it.
// A PEER_DUMP request is answered with every request received so far, in order, as the
// messages of its "received" field.

#include "PeerCodes.h"
#include "ServiceProtocol.h"

#include <Application.h>
#include <Message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ServerPeer : public BApplication {
public:
    ServerPeer(int readyFd, std::string mode, std::string text)
        : BApplication(SERVER_SIGNATURE), fReadyFd(readyFd), fMode(std::move(mode)),
          fText(std::move(text))
    {
    }

    void ReadyToRun() override
    {
        const char byte = 1;
        if (write(fReadyFd, &byte, 1) != 1)
            std::perror("server_peer: ready pipe");
        close(fReadyFd);
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what == PEER_DUMP) {
            BMessage dump(PEER_DUMP);
            for (const BMessage& received : fReceived)
                dump.AddMessage("received", &received);
            message->SendReply(&dump);
            return;
        }
        if (message->what != MSG_LESSON && message->what != MSG_THINK) {
            BApplication::MessageReceived(message);
            return;
        }

        fReceived.push_back(*message);
        BMessage reply(FourCC("rply"));
        if (fMode == "getit") {
            reply.AddString(FIELD_GET_IT, fText.c_str());
        } else if (fMode == "refuse") {
            reply.AddString(FIELD_GET_IT, fText.c_str());
            reply.AddBool(FIELD_REFUSED, true);
        } else if (fMode == "bare") {
            reply.AddString("Other", "no text for the user");
        } else if (fMode == "mistyped") {
            reply.AddInt32(FIELD_GET_IT, 7);
        } else {
            // "drop": the request is deleted unanswered when this handler returns.
            return;
        }
        message->SendReply(&reply);
    }

private:
    int fReadyFd;
    std::string fMode;
    std::string fText;
    std::vector<BMessage> fReceived;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: server_peer <ready-fd> getit <text> | refuse <text> | bare | mistyped | "
            "drop\n");
        return 2;
    }
    ServerPeer peer(std::atoi(argv[1]), argv[2], argc > 3 ? argv[3] : "");
    if (peer.InitCheck() != B_OK) {
        std::fprintf(stderr, "server_peer: could not register\n");
        return 1;
    }
    peer.Run();
    return 0;
}
