#include "VeltranaApp.h"

#include "Log.h"
#include "ReadyNotifier.h"
#include "RequestDecoder.h"
#include "TestVectorCheck.h"

#include <ServiceProtocol.h>

#include <Errors.h>
#include <Message.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace veltrana {

namespace {

// The text of a finished training, for "LearningResult" and the log.
std::string DescribeTraining(const TrainingReport& report, double tolerance, double budgetSeconds,
                             bool gated, bool adapting)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "epochs %d, mean squared error %.6g, largest error %.6g, %s the tolerance %g%s%s",
                  report.epochs, report.meanSquaredError, report.maxError,
                  report.metTolerance ? "met" : "did not meet", tolerance,
                  report.metTolerance ? ""
                  : report.converged  ? " (converged)"
                  : report.outOfTime  ? ""
                                      : " within the epoch limit",
                  report.decayDropped ? ", trained without the weight penalty" : "");
    std::string result = text;
    if (report.outOfTime) {
        std::snprintf(text, sizeof text, "; stopped training at the time limit of %g s",
                      budgetSeconds);
        result += text;
    }
    if (gated) {
        result += "; the verdict combines the network with the distance to your own entries";
        if (adapting) {
            result += ", and learns from the entries of yours it accepts clearly, so that it "
                      "follows your typing as it changes (a new training starts afresh)";
        }
    }
    return result;
}

// Copies the request's id, when it has one, into a notification about it, so that the
// application shows the notification only in the window that asked and only while it waits.
void EchoRequestId(const BMessage& request, BMessage* notification)
{
    int64 id = 0;
    if (request.FindInt64(FIELD_REQUEST_ID, &id) == B_OK) {
        notification->AddInt64(FIELD_REQUEST_ID, id);
    }
}

// The refusal of a test entry that the replay guard found was not typed: the reply's text and
// the reason the advice gives; nulls for a new entry.
struct NotTyped {
    const char* reply;
    const char* reason;
};

NotTyped NotTypedOf(ReplayGuard::Seen seen)
{
    switch (seen) {
    case ReplayGuard::Seen::kTrainingPattern:
        return {"[ERROR] The test entry repeats a training entry exactly",
                "The test entry repeats a training entry to the microsecond, which no typed entry "
                "does."};
    case ReplayGuard::Seen::kTested:
        return {"[ERROR] The test entry repeats an entry already tested",
                "The test entry repeats an entry already tested, to the microsecond, which no "
                "typed entry does."};
    case ReplayGuard::Seen::kCopyOfTraining:
        return {"[ERROR] The test entry is a copy of a training entry",
                "The test entry is a copy of a training entry (slightly changed, or every timing "
                "scaled): it comes closer to it than your own entries ever come to each other, so "
                "it was not typed."};
    case ReplayGuard::Seen::kCopyOfTested:
        return {"[ERROR] The test entry is a copy of an entry already tested",
                "The test entry is a copy of an entry already tested: it comes closer to it than "
                "your own entries ever come to each other, so it was not typed."};
    case ReplayGuard::Seen::kReorderedTraining:
        return {"[ERROR] The test entry reorders the timings of a training entry",
                "The test entry holds the timings of a training entry in another order (reversed "
                "or shuffled): sorted, its values come closer to that entry's than your own "
                "entries ever come to each other, so it was not typed."};
    case ReplayGuard::Seen::kReorderedTested:
        return {"[ERROR] The test entry reorders the timings of an entry already tested",
                "The test entry holds the timings of an entry already tested in another order "
                "(reversed or shuffled): sorted, its values come closer to that entry's than your "
                "own entries ever come to each other, so it was not typed."};
    case ReplayGuard::Seen::kCopyOfMean:
        return {"[ERROR] The test entry imitates the average of your training entries",
                "The test entry lies closer to the average of your training entries than your "
                "own entries ever come, so it was made from them, not typed."};
    case ReplayGuard::Seen::kNew:
        break;
    }
    return {nullptr, nullptr};
}

} // namespace

VeltranaApp::VeltranaApp(const ServerOptions& options)
    : BApplication(SERVER_SIGNATURE), fStore(*options.store), fSeed(options.seed),
      fTrainingBudget(options.trainingBudgetSeconds), fReadyFd(options.readyFd),
      fAfterTraining(options.afterTraining), fBeforeReplayMemory(options.beforeReplayMemory),
      fAdapt(options.adapt), fNetwork(options.network)
{
    fNotifier.SetRoomHandler([this](const std::string& signature) {
        BMessage room(MSG_ROOM_FOR);
        room.AddString("signature", signature);
        if (PostMessage(&room) != B_OK) {
            Log("cannot hand the tests held for %s back to the loop", signature.c_str());
        }
    });
    if (fNetwork) {
        std::string message;
        const ReplayGuard::Identity id = ReplayGuard::NetworkId(fNetwork->Serialize());
        fGuard =
            ReplayGuard::Restore(ReplayPath(), fStore.ReplayBytes(), id, fNetwork->Shape().inputs,
                                 fNetwork->Reference().Entries(), &message);
        Log("%s", message.c_str());
        fReference = OwnerAdaptation::Open(ReferencePath(), id.hash, fNetwork->Reference(), fAdapt,
                                           &message);
        Log("%s", message.c_str());
    }
}

VeltranaApp::~VeltranaApp()
{
    StopTraining();
}

void VeltranaApp::StopTraining()
{
    fCancel = true;
    // Each worker joins the one before it first, so this joins them all.
    if (fWorker != nullptr) {
        fWorker->Join();
    }
}

void VeltranaApp::ReadyToRun()
{
    std::shared_ptr<const Network> network = CurrentNetwork();
    if (network) {
        Log("ready; network with %d inputs, state in %s", network->Shape().inputs,
            fStore.Folder().c_str());
    } else {
        Log("ready; no network yet, state in %s", fStore.Folder().c_str());
    }
    if (fReadyFd >= 0) {
        const char byte = 1;
        // SIGPIPE is ignored (main), so a reader that has gone makes this fail with EPIPE.
        ssize_t written = 0;
        do {
            written = ::write(fReadyFd, &byte, 1);
        } while (written < 0 && errno == EINTR);
        if (written != 1) {
            LogWarning("cannot write to the ready descriptor %d: %s", fReadyFd,
                       written < 0 ? std::strerror(errno) : "nothing written");
        }
        ::close(fReadyFd);
        fReadyFd = -1;
    }
    if (std::string why; !ReadyNotifier::NotifyReady(&why)) {
        LogWarning("%s", why.c_str());
    }
}

bool VeltranaApp::QuitRequested()
{
    StopTraining();
    // Held tests get no reply (their senders learn it at once) and no verdict.
    fHeld.clear();
    fHeldCount = 0;
    // The last notifications get a moment to go out.
    fNotifier.Drain(std::chrono::milliseconds(2000));
    Log("quitting");
    return BApplication::QuitRequested();
}

std::shared_ptr<const Network> VeltranaApp::CurrentNetwork() const
{
    return CurrentState().network;
}

VeltranaApp::State VeltranaApp::CurrentState() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return {fNetwork, fGuard, fReference, fTraining};
}

void VeltranaApp::MessageReceived(BMessage* message)
{
    const auto start = std::chrono::steady_clock::now();
    // The message may be held (and later deleted) by its handler.
    const uint32 what = message->what;
    Handle(message);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    if (took > fLongestHandling.load()) {
        fLongestHandling.store(took);
        fLongestWhat.store(what);
    }
}

void VeltranaApp::Handle(BMessage* message)
{
    switch (message->what) {
    case MSG_LESSON:
        HandleLesson(message);
        break;
    case MSG_THINK:
        HandleThink(message);
        break;
    case MSG_SERVER_STATUS:
        HandleStatus(message);
        break;
    case MSG_ROOM_FOR:
        HandleRoom(message->GetString("signature", ""));
        break;
    default:
        BApplication::MessageReceived(message);
        break;
    }
}

void VeltranaApp::Refuse(BMessage* message, const std::string& signature, const std::string& reply,
                         const std::string& advice)
{
    LogWarning("refused a request: %s", advice.c_str());
    BMessage answer;
    answer.AddString(FIELD_GET_IT, reply);
    answer.AddBool(FIELD_REFUSED, true);
    message->SendReply(&answer);
    if (!signature.empty()) {
        BMessage error(MSG_SERVER_ERROR);
        error.AddString(FIELD_VELTRANA_ERR, advice);
        // A test refused after its verdict's place was reserved sends its error there.
        if (fPlaceHeld) {
            fPlaceHeld = false;
            EchoRequestId(*message, &error);
            fNotifier.Post(signature, error, true);
            return;
        }
        EchoRequestId(*message, &error);
        Notify(signature, &error);
    }
}

void VeltranaApp::HandleLesson(BMessage* message)
{
    std::string signature;
    Lesson lesson;
    Refusal refusal;
    if (!DecodeLesson(*message, &signature, &lesson, &refusal)) {
        Refuse(message, signature, refusal.reply, refusal.advice);
        return;
    }
    bool busy = false;
    {
        std::lock_guard<std::mutex> guard(fLock);
        busy = fTraining;
        fTraining = true;
    }
    if (busy) {
        Refuse(message, signature,
               "[ERROR] The server is busy with another training; this one was not started",
               "A training is already under way. Wait for the message that learning has "
               "finished, then press Execute again.");
        return;
    }
    // The message that learning has finished has its place before the training starts.
    if (ReserveNotification(message, signature, "the training was not started", false) !=
        Place::kReserved) {
        std::lock_guard<std::mutex> guard(fLock);
        fTraining = false;
        return;
    }
    // The previous worker has cleared fTraining, but may still be syncing its files: the new one
    // waits for it, so the loop never does.
    std::shared_ptr<bkit::KitThread> previous = std::move(fWorker);
    fWorker = std::make_shared<bkit::KitThread>();
    const int rows = lesson.set.Rows();
    const NetworkShape shape = lesson.shape;
    // The worker starts before the reply goes out, so that the reply can say whether it did;
    // its notification comes only after a whole training and a save.
    status_t started = fWorker->Start(
        "training", [this, previous, lesson = std::move(lesson), signature]() mutable {
            if (previous != nullptr) {
                previous->Join();
                previous.reset();
            }
            try {
                Train(std::move(lesson), signature);
            } catch (...) {
                // The thread reports the exception; the server takes the next training.
                fNotifier.Release(signature);
                std::lock_guard<std::mutex> guard(fLock);
                fTraining = false;
                throw;
            }
        });
    if (started != B_OK) {
        fNotifier.Release(signature);
        {
            std::lock_guard<std::mutex> guard(fLock);
            fTraining = false;
        }
        const std::string why = bkit::StatusText(started);
        Refuse(message, signature, "[ERROR] The server could not start the training: " + why,
               "The server could not start the training (" + why +
                   "). Press Execute again; if this persists, restart the server.");
        return;
    }
    BMessage answer;
    answer.AddString(FIELD_GET_IT, "Training started on " + std::to_string(rows) +
                                       " patterns. You will be told when it is finished.");
    message->SendReply(&answer);
    Log("training on %d patterns, layers %d-%d-%d", rows, shape.inputs, shape.hidden,
        shape.outputs);
}

void VeltranaApp::Train(Lesson lesson, std::string signature)
{
    TrainingReport report;
    Network trained = TrainLesson(lesson, fSeed, &report, &fCancel, fTrainingBudget);
    if (report.cancelled) {
        fNotifier.Release(signature);
        Log("training stopped: the server is quitting");
        std::lock_guard<std::mutex> guard(fLock);
        fTraining = false;
        return;
    }
    if (fAfterTraining) {
        fAfterTraining(&trained);
    }
    // The network must pass the checks a loaded one passes, or it is neither used nor saved.
    Network check;
    std::string damage;
    if (!Network::Deserialize(trained.Serialize(), &check, &damage)) {
        LogError("training failed: the trained network is unusable (%s); the previous one stays",
                 damage.c_str());
        {
            std::lock_guard<std::mutex> guard(fLock);
            fTraining = false;
        }
        BMessage error(MSG_SERVER_ERROR);
        error.AddString(FIELD_VELTRANA_ERR,
                        "The training failed: the network it produced is unusable, and the "
                        "previous network is kept. Press Execute to train again; if it fails "
                        "again, report the problem with the server's log.");
        fNotifier.Post(signature, error, true);
        return;
    }
    std::string result = DescribeTraining(report, lesson.tolerance, fTrainingBudget,
                                          !trained.Gate().IsEmpty(), fAdapt.enabled);
    const std::vector<uint8_t> stored = trained.Serialize();
    const ReplayGuard::Identity id = ReplayGuard::NetworkId(stored);
    std::shared_ptr<ReplayGuard> memory =
        ReplayGuard::Start(ReplayPath(), id, trained.Shape().inputs, trained.Reference().Entries());
    // The previous network's reference may still learn from a test under way; it must not
    // write over the file of the new one.
    if (std::shared_ptr<OwnerAdaptation> previous = CurrentState().reference) {
        previous->Retire();
    }
    std::shared_ptr<OwnerAdaptation> reference =
        OwnerAdaptation::Start(ReferencePath(), id.hash, trained.Reference(), fAdapt);
    auto network = std::make_shared<const Network>(std::move(trained));
    {
        std::lock_guard<std::mutex> guard(fLock);
        fNetwork = network;
        fGuard = memory;
        fReference = reference;
        fTraining = false;
    }
    // The file is in place before the person waiting hears, and synced afterwards.
    std::string why;
    const bool saved = fStore.Save(*network, &why, false);
    if (!saved) {
        result += "; not saved (" + why + "), kept until the server stops";
    }
    Log("training done: %s", result.c_str());
    BMessage done(MSG_LEARNING_DONE);
    done.AddString(FIELD_LEARNING_RESULT, result);
    fNotifier.Post(signature, done, true);
    if (saved && !fStore.Sync(&why)) {
        Log("%s", why.c_str());
    }
    // The replay memory's training patterns are the network's own, so a crash between the two
    // files, or a damaged replay file, never lets a training entry be tested.
    if (fBeforeReplayMemory) {
        // The notification goes out first, so that whoever stops here has heard of the training.
        fNotifier.Drain(std::chrono::milliseconds(2000));
        fBeforeReplayMemory();
    }
    std::string replay;
    memory->Save(&replay);
    Log("%s", replay.c_str());
    reference->Save(&replay);
    Log("%s", replay.c_str());
}

void VeltranaApp::HandleThink(BMessage* message)
{
    std::string signature;
    ThinkRequest think;
    Refusal refusal;
    if (!DecodeThink(*message, &signature, &think, &refusal)) {
        Refuse(message, signature, refusal.reply, refusal.advice);
        return;
    }
    // Behind the tests of the same application that are held, in the order they came. Those go
    // first if there is room by now (the word that there is may not have reached the loop).
    if (fResuming == nullptr && fHeldCount < kHeldLimit && fHeld.count(signature) != 0) {
        HandleRoom(signature);
        auto held = fHeld.find(signature);
        if (held != fHeld.end() && !held->second.empty()) {
            if (BMessage* detached = DetachCurrentMessage(); detached == message) {
                held->second.emplace_back(detached);
                fHeldCount++;
                return;
            }
        }
    }
    const auto [network, memory, reference, training] = CurrentState();
    if (!network) {
        if (training) {
            Refuse(message, signature, "[ERROR] No network is ready yet: training is under way",
                   "No network is ready yet: training is under way. Wait for the message that "
                   "learning has finished, then test again.");
        } else {
            Refuse(message, signature, "[ERROR] No network has been trained yet",
                   "No network has been trained yet. Record your entries and impostor entries "
                   "and press Execute to train, then test.");
        }
        return;
    }
    const int inputs = network->Shape().inputs;
    if (static_cast<int>(think.values.size()) != inputs) {
        std::string what = "The test entry has " + std::to_string(think.values.size()) +
                           " timing values but the network was trained on " +
                           std::to_string(inputs);
        Refuse(message, signature, "[ERROR] " + what,
               what + ". Type the same word as in training, or train again on the new word.");
        return;
    }
    if (!CheckTestVector(think.values, &refusal)) {
        Refuse(message, signature, refusal.reply, refusal.advice);
        return;
    }
    // The verdict has its place before the entry is remembered as tested; a refusal from here on
    // sends its error in that place, and a return without either gives the place back.
    if (ReserveNotification(message, signature, "the test was not made", true) !=
        Place::kReserved) {
        return;
    }
    fPlaceHeld = true;
    struct Unused {
        VeltranaApp& app;
        const std::string& signature;
        ~Unused()
        {
            if (app.fPlaceHeld) {
                app.fPlaceHeld = false;
                app.fNotifier.Release(signature);
            }
        }
    } place{*this, signature};
    const char* again = " Type your word again, press Add Entry, then Execute to test it.";
    const ReplayGuard::Seen seen = memory->CheckAndRemember(think.values, &network->Reference());
    const NotTyped copy = NotTypedOf(seen);
    if (copy.reply != nullptr) {
        Refuse(message, signature, copy.reply, std::string(copy.reason) + again);
        return;
    }
    // An imitation of the centre of the reference as it has followed the owner is refused too.
    const std::shared_ptr<const OwnerReference> owner = reference->Reference();
    if (reference->ImitatesCentre(*owner, think.values.data())) {
        Refuse(message, signature,
               "[ERROR] The test entry imitates the average of your accepted entries",
               std::string("The test entry lies closer to the average of your accepted entries "
                           "than your own entries ever come, so it was made from them, not "
                           "typed.") +
                   again);
        return;
    }
    // The verdict is measured from the owner's reference as it stands now.
    const double logit = network->PacedLogit(*owner, think.values.data());
    const double score = reference->Verdict(network->Gate(), *owner, logit, think.values.data());
    BMessage answer;
    answer.AddString(FIELD_GET_IT, "Test entry received. The verdict follows.");
    message->SendReply(&answer);
    BMessage result(MSG_THINK_RESULT);
    result.AddDouble(FIELD_I_THINK, score);
    result.AddInt32(FIELD_INPUT_NEURONS, inputs);
    // The request's generation comes back as it was sent, so a client can pair results.
    result.AddInt32(FIELD_GENERATION, think.generation);
    EchoRequestId(*message, &result);
    fPlaceHeld = false;
    fNotifier.Post(signature, result, true);
    reference->Learn(network->Gate(), *owner, logit, think.values.data(), score);
}

void VeltranaApp::HandleStatus(BMessage* message)
{
    const auto [network, memory, reference, training] = CurrentState();
    std::string text =
        network ? "trained network with " + std::to_string(network->Shape().inputs) + " inputs"
                : std::string("no trained network");
    const int32 learned = reference ? static_cast<int32>(reference->Learned()) : 0;
    if (learned > 0) {
        text += ", its verdict has learned from " + std::to_string(learned) + " accepted entries";
    }
    if (training) {
        text += ", training under way";
    }
    BMessage answer(MSG_SERVER_STATUS);
    answer.AddString(FIELD_GET_IT, text);
    answer.AddBool("trained", static_cast<bool>(network));
    answer.AddInt32("inputs", network ? network->Shape().inputs : 0);
    answer.AddBool("training", training);
    answer.AddInt32("learned", learned);
    const Notifier::Counters counters = fNotifier.Count();
    answer.AddInt64("longest_handling_us", fLongestHandling.load());
    answer.AddInt32("longest_handling_what", static_cast<int32>(fLongestWhat.load()));
    answer.AddInt64("notifications_delivered", static_cast<int64>(counters.delivered));
    answer.AddInt64("notifications_dropped", static_cast<int64>(counters.dropped));
    answer.AddInt64("notifications_refused", static_cast<int64>(counters.refused));
    message->SendReply(&answer);
}

void VeltranaApp::Notify(const std::string& signature, BMessage* notification)
{
    fNotifier.Post(signature, *notification);
}

VeltranaApp::Place VeltranaApp::ReserveNotification(BMessage* message, const std::string& signature,
                                                    const char* consequence, bool mayHold)
{
    const Notifier::Admission admission = fNotifier.Reserve(signature);
    std::string reply;
    std::string advice;
    switch (admission) {
    case Notifier::Admission::kAdmitted:
        return Place::kReserved;
    case Notifier::Admission::kTargetFull:
        if (mayHold && fResuming != nullptr) {
            // Handled again and still no room: back to the head of the line.
            fHeld[signature].push_front(std::move(*fResuming));
            fHeldCount++;
            return Place::kHeld;
        }
        if (mayHold && fHeldCount < kHeldLimit) {
            if (BMessage* detached = DetachCurrentMessage(); detached == message) {
                fHeld[signature].emplace_back(detached);
                fHeldCount++;
                return Place::kHeld;
            }
        }
        [[fallthrough]];
    case Notifier::Admission::kOutboxFull:
        reply = std::string("[ERROR] The server has too many messages waiting for your "
                            "application; ") +
                consequence;
        advice = "Your application has not yet taken the server's earlier messages. Wait a "
                 "moment, then press Execute again.";
        break;
    case Notifier::Admission::kNotTaking:
        reply = std::string("[ERROR] Your application did not take the server's last message in "
                            "time; ") +
                consequence;
        advice = "Your application did not take the server's messages in time, so the server "
                 "sends it none for a few seconds. Wait a moment, then press Execute again.";
        break;
    case Notifier::Admission::kStopped:
        reply = std::string("[ERROR] The server cannot send messages now; ") + consequence;
        advice = "The server is stopping or cannot send messages. Restart it, then press "
                 "Execute again.";
        break;
    }
    Log("no room for a notification to %s (%s)", signature.c_str(), Notifier::Describe(admission));
    // The reply is the one word that can reach the requester: no notification would.
    Refuse(message, std::string(), reply, advice);
    return Place::kRefused;
}

void VeltranaApp::HandleRoom(const std::string& signature)
{
    auto held = fHeld.find(signature);
    while (held != fHeld.end() && !held->second.empty()) {
        std::unique_ptr<BMessage> request = std::move(held->second.front());
        held->second.pop_front();
        fHeldCount--;
        fResuming = &request;
        HandleThink(request.get());
        fResuming = nullptr;
        // Held once more: the rest waits for the next word of room.
        if (request == nullptr) {
            break;
        }
        held = fHeld.find(signature);
    }
    held = fHeld.find(signature);
    if (held != fHeld.end() && held->second.empty()) {
        fHeld.erase(held);
    }
}

} // namespace veltrana
