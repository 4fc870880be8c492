// A stand-in for the neural-network server in the request tests.
//
// It registers under the server's signature, keeps a copy of every request it receives and
// answers it as its command line says:
//   server_peer <ready-fd> getit <text>   replies with "GetIt" = text
//   server_peer <ready-fd> refuse <text>  replies as a refusal: "GetIt" = text, "refused"
//   server_peer <ready-fd> bare           replies with a message that has no "GetIt"
//   server_peer <ready-fd> mistyped       replies with "GetIt" as an int32, not a string
//   server_peer <ready-fd> drop           deletes the request unanswered
//   server_peer <ready-fd> verdict <text> <output>
//                                         replies with "GetIt" = text, then sends a test
//                                         request's MSG_THINK_RESULT with "IThink" = output
//   server_peer <ready-fd> anonymous <text> <output>
//                                         the same, without copying the request's id
//   server_peer <ready-fd> advise <text> <advice>
//                                         refuses with "GetIt" = text, then sends
//                                         MSG_SERVER_ERROR with "VeltranaErr" = advice
//   server_peer <ready-fd> late <output>  keeps the request unanswered; on PEER_RELEASE it
//                                         sends the latest one's MSG_THINK_RESULT
// Notifications go to the request's "signature_app", with its "request_id" when it has one
// (anonymous aside). Once it is registered and its loop runs, it writes one byte to ready-fd
// and closes it. A PEER_DUMP request is answered with every request received so far, in order,
// as the messages of its "received" field.

#include "PeerCodes.h"
#include "ServiceProtocol.h"

#include <Application.h>
#include <Message.h>
#include <Messenger.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ServerPeer : public BApplication {
public:
    ServerPeer(int readyFd, std::string mode, std::string text, std::string extra)
        : BApplication(SERVER_SIGNATURE), fReadyFd(readyFd), fMode(std::move(mode)),
          fText(std::move(text)), fExtra(std::move(extra))
    {
    }

    void ReadyToRun() override
    {
        const char byte = 1;
        if (write(fReadyFd, &byte, 1) != 1) {
            std::perror("server_peer: ready pipe");
        }
        close(fReadyFd);
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what == PEER_DUMP) {
            BMessage dump(PEER_DUMP);
            for (const BMessage& received : fReceived) {
                dump.AddMessage("received", &received);
            }
            message->SendReply(&dump);
            return;
        }
        if (message->what == PEER_RELEASE) {
            if (!fReceived.empty()) {
                SendVerdict(fReceived.back(), std::atof(fText.c_str()), true);
            }
            BMessage done(PEER_RELEASE);
            message->SendReply(&done);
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
        } else if (fMode == "verdict" || fMode == "anonymous") {
            reply.AddString(FIELD_GET_IT, fText.c_str());
            message->SendReply(&reply);
            if (message->what == MSG_THINK) {
                SendVerdict(*message, std::atof(fExtra.c_str()), fMode == "verdict");
            }
            return;
        } else if (fMode == "advise") {
            reply.AddString(FIELD_GET_IT, fText.c_str());
            reply.AddBool(FIELD_REFUSED, true);
            message->SendReply(&reply);
            BMessage error(MSG_SERVER_ERROR);
            error.AddString(FIELD_VELTRANA_ERR, fExtra.c_str());
            Notify(*message, error, true);
            return;
        } else {
            // "drop" and "late": the request is deleted unanswered when this handler returns.
            return;
        }
        message->SendReply(&reply);
    }

private:
    void SendVerdict(const BMessage& request, double output, bool withId)
    {
        BMessage result(MSG_THINK_RESULT);
        result.AddDouble(FIELD_I_THINK, output);
        result.AddInt32(FIELD_INPUT_NEURONS, 10);
        Notify(request, result, withId);
    }

    static void Notify(const BMessage& request, BMessage& notification, bool withId)
    {
        int64 id = 0;
        if (withId && request.FindInt64(FIELD_REQUEST_ID, &id) == B_OK) {
            notification.AddInt64(FIELD_REQUEST_ID, id);
        }
        const char* signature = request.GetString(FIELD_SIGNATURE_APP, "");
        if (BMessenger(signature, -1).SendMessage(&notification) != B_OK) {
            std::fprintf(stderr, "server_peer: cannot notify %s\n", signature);
        }
    }

    int fReadyFd;
    std::string fMode;
    std::string fText;
    std::string fExtra;
    std::vector<BMessage> fReceived;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: server_peer <ready-fd> getit <text> | refuse <text> | bare | mistyped | "
            "drop | verdict <text> <output> | anonymous <text> <output> | advise <text> <advice> "
            "| late <output>\n");
        return 2;
    }
    ServerPeer peer(std::atoi(argv[1]), argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
    if (peer.InitCheck() != B_OK) {
        std::fprintf(stderr, "server_peer: could not register\n");
        return 1;
    }
    peer.Run();
    return 0;
}
