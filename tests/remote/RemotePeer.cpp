// The other application of the messaging tests and benchmarks.
//
//     remote_peer [--signature SIG] [--idle-ms N] [--queue-bytes N]
//
// It registers, prints "ready" on standard output once its loop runs, and then answers the
// commands of PeerProtocol.h until it is asked to quit.
#include "PeerProtocol.h"

#include <bkit/LooperPort.h>
#include <bkit/RosterSettings.h>

#include <Application.h>
#include <Message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace remote_test;

namespace {

// The handlers run in the application's own loop, one message at a time, so fHeld and fCount need
// no lock.
class PeerApp : public BApplication {
public:
    explicit PeerApp(const char* signature) : BApplication(signature) {}

    // PeerProcess::Start waits for this line, so a test goes on only once the loop is running.
    void ReadyToRun() override { Say("ready"); }

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
        case kEcho: {
            BMessage reply(*message);
            reply.what = kEchoReply;
            message->SendReply(&reply);
            break;
        }
        case kHold:
            // Detaching takes the message away from the looper, which would otherwise delete it
            // after this call and so end the sender's wait. The vector owns it from here.
            fHeld.emplace_back(DetachCurrentMessage());
            Say("held");
            break;
        case kRelease: {
            BMessage reply(kRelease);
            for (auto& held : fHeld) {
                BMessage answer(kEchoReply);
                // A sender that has stopped waiting makes SendReply fail; the timeout test reads
                // that status.
                reply.AddInt32("status", held->SendReply(&answer));
            }
            fHeld.clear();
            message->SendReply(&reply);
            break;
        }
        case kDrop:
            // Returning is enough: the looper deletes the message, and the waiting sender gets
            // B_NO_REPLY.
            break;
        case kOneWay:
            fCount++;
            break;
        case kCount: {
            BMessage reply(kCount);
            reply.AddInt32("count", fCount);
            message->SendReply(&reply);
            break;
        }
        default:
            BApplication::MessageReceived(message);
        }
    }

private:
    static void Say(const char* line)
    {
        printf("%s\n", line);
        // Standard output is a pipe under the tests and hence fully buffered, so without the flush
        // the line would stay in this process.
        fflush(stdout);
    }

    std::vector<std::unique_ptr<BMessage>> fHeld;
    int32 fCount = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const char* signature = kPeerSignature;
    size_t queueBytes = bkit::LooperPort::kDefaultMaxBytes;
    // Options are read as pairs of name and value, so a last name without a value is not looked
    // at.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--signature") == 0) {
            signature = argv[i + 1];
        } else if (strcmp(argv[i], "--idle-ms") == 0) {
            // Changes one field of the current options and keeps the others. The value is in
            // milliseconds: 200 becomes 200,000 microseconds.
            bkit::remote::ListenerOptions options = bkit::roster::GetListenerOptions();
            options.idleTimeout = static_cast<bigtime_t>(atoll(argv[i + 1])) * 1000;
            bkit::roster::SetListenerOptions(options);
        } else if (strcmp(argv[i], "--queue-bytes") == 0) {
            queueBytes = static_cast<size_t>(atoll(argv[i + 1]));
        } else {
            fprintf(stderr, "remote_peer: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    PeerApp app(signature);
    if (app.InitCheck() != B_OK) {
        return 1;
    }
    // Set before Run, so the limit holds before the peer reports that it is ready.
    app.Port()->SetLimits(bkit::LooperPort::kDefaultMaxMessages, queueBytes);
    app.Run();
    return 0;
}
