/*
 * VeltranaApp: the neural-network server's application object.
 *
 * It registers under the server signature and answers the two requests of the service
 * protocol in its loop, at once, with a reply carrying "GetIt". A training request that passes
 * the checks starts a worker thread that trains, saves the network and then notifies the
 * application named in the request (MSG_LEARNING_DONE). A test request is answered from the
 * current network in the loop itself and notified at once (MSG_THINK_RESULT). Every refused
 * request gets a "GetIt" that says why and a MSG_SERVER_ERROR that says what to do.
 *
 * Notifications leave the loop through a Notifier, so no target can hold the loop. The
 * notification of an accepted request has its place reserved from the start. A test whose
 * application has too many notifications waiting is held, unanswered, until the notifier says
 * there is room (MSG_ROOM_FOR), and then handled in the order it came: a client that sends faster
 * than its application takes the results is slowed down instead of losing them. Held requests
 * are bounded (kHeldLimit); past that, and for an application that does not take its
 * notifications at all, the request is refused in its reply, which says why. A trained
 * network is installed and saved only when it would load again (every value finite); otherwise
 * the previous network stays and the user is told the training failed. One training may take at
 * most a fixed time (Limits.h), after which it stops with the network it has reached.
 *
 * One training at a time: a training request that arrives while another trains is refused as
 * busy (reply and MSG_SERVER_ERROR). A test request while training is answered with the network
 * trained before, or refused when there is none yet. The current network is an immutable
 * shared object swapped under a lock, so tests never wait for a training.
 *
 * A test vector that no person can have typed (TestVectorCheck) or that repeats a training
 * pattern or an earlier test of the current network (ReplayGuard) is refused like any other bad
 * request. The replay memory is swapped together with the network it belongs to, and so is the
 * owner's reference (OwnerAdaptation) that the verdict is measured with and that follows the
 * owner's clearly accepted entries.
 */
#pragma once

#include "Lesson.h"
#include "Limits.h"
#include "Network.h"
#include "Notifier.h"
#include "OwnerAdaptation.h"
#include "ReplayGuard.h"
#include "StateStore.h"

#include <Application.h>
#include <Messenger.h>
#include <bkit/KitThread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace veltrana {

// The server's own status request (not part of the application's protocol): the reply has
// "GetIt" with a summary, "trained" (bool), "inputs" (int32, 0 without a network), "training"
// (bool), "learned" (int32: the entries the owner's reference has learned from), and for
// measurements "longest_handling_us" (int64: the longest the loop took over one message),
// "longest_handling_what" (int32: that message's code) and the notifier's counts
// "notifications_delivered", "notifications_dropped" and "notifications_refused" (int64).
constexpr uint32 MSG_SERVER_STATUS = FourCC("vsta");
// Posted by the notifier to the server's own loop: an application whose queue was full has room
// again ("signature", string).
constexpr uint32 MSG_ROOM_FOR = FourCC("vrom");

struct ServerOptions {
    // (transfer none) Opened and locked; it must outlive the application.
    StateStore* store = nullptr;
    // The network loaded from the store, if any.
    std::shared_ptr<const Network> network;
    uint64_t seed = 1;
    // The longest one training may take.
    double trainingBudgetSeconds = kTrainingBudgetSeconds;
    // How the owner's reference follows the owner's accepted entries.
    AdaptOptions adapt;
    int readyFd = -1; // Written to and closed in ReadyToRun, when set.
    // Runs on each trained network before it is checked, and once the network's file is in
    // place before the replay memory's is written (for the tests' fault hooks).
    std::function<void(Network*)> afterTraining;
    std::function<void()> beforeReplayMemory;
};

class VeltranaApp : public BApplication {
public:
    explicit VeltranaApp(const ServerOptions& options);
    ~VeltranaApp() override;

    void ReadyToRun() override;
    void MessageReceived(BMessage* message) override;
    // Stops a training under way (without saving or notifying) and waits for its thread.
    bool QuitRequested() override;

    // The current network; null before any training. Safe from any thread.
    std::shared_ptr<const Network> CurrentNetwork() const;

private:
    // The current network and whether a training is under way, read together.
    struct State {
        std::shared_ptr<const Network> network;
        std::shared_ptr<ReplayGuard> guard;         // Null exactly when network is.
        std::shared_ptr<OwnerAdaptation> reference; // Null exactly when network is.
        bool training = false;
    };
    State CurrentState() const;

    // The handlers and Refuse() answer the request they are given; it stays the loop's.
    void Handle(BMessage* message);
    void HandleLesson(BMessage* message);
    void HandleThink(BMessage* message);
    void HandleStatus(BMessage* message);
    void Refuse(BMessage* message, const std::string& signature, const std::string& reply,
                const std::string& advice);
    void Train(Lesson lesson, std::string signature);
    // Stops a training under way, if any, and waits for its thread.
    void StopTraining();
    // Queues a copy of the notification (the caller keeps it) for the application with the
    // signature.
    void Notify(const std::string& signature, BMessage* notification);
    // Reserves the place of the notification a request will bring. When there is none, holds a
    // test request for later when it may (returns kHeld: the loop then owns it), or refuses the
    // request with a reply that says why and what is `consequence` (kRefused).
    enum class Place { kReserved, kHeld, kRefused };
    Place ReserveNotification(BMessage* message, const std::string& signature,
                              const char* consequence, bool mayHold);
    // Handles the held tests of the application, in order, while there is room.
    void HandleRoom(const std::string& signature);
    // Where the replay memory of the saved network lives.
    std::string ReplayPath() const { return fStore.ReplayPath(); }
    // Where the owner's reference of the saved network lives.
    std::string ReferencePath() const { return fStore.Folder() + "/reference.vref"; }

    StateStore& fStore;
    uint64_t fSeed;
    double fTrainingBudget;
    int fReadyFd;
    std::function<void(Network*)> fAfterTraining;
    std::function<void()> fBeforeReplayMemory;
    AdaptOptions fAdapt;
    Notifier fNotifier;

    mutable std::mutex fLock;
    std::shared_ptr<const Network> fNetwork;
    std::shared_ptr<ReplayGuard> fGuard;
    std::shared_ptr<OwnerAdaptation> fReference;
    bool fTraining = false;
    // The last training's thread; it joins the one before it when it starts.
    std::shared_ptr<bkit::KitThread> fWorker;
    std::atomic<bool> fCancel{false};
    // Test requests held until their application has room, in the order they came; loop only.
    static constexpr size_t kHeldLimit = 4096;
    std::map<std::string, std::deque<std::unique_ptr<BMessage>>> fHeld;
    size_t fHeldCount = 0;
    // While a held request is handled again: where it lives, so it can be held once more.
    std::unique_ptr<BMessage>* fResuming = nullptr;
    // Loop only: the test being handled holds its verdict's reserved place.
    bool fPlaceHeld = false;
    // The longest the loop took over one message, in microseconds.
    std::atomic<int64> fLongestHandling{0};
    std::atomic<uint32> fLongestWhat{0};
};

} // namespace veltrana
