/*
 * Carries the application object from construction to shutdown. The constructor checks the
 * signature, takes the launch claim if asked and registers; a failure skips the later steps and is
 * kept for InitCheck(). Run() loops in the calling thread, where DispatchMessage() turns system
 * messages into hook calls and lets a quit request reach Quit() only if QuitRequested() agrees.
 * After the loop, Run() takes down windows, other loopers, registration and claim, in that order.
 */
#include <Application.h>

#include <Message.h>
#include <bkit/KitThread.h>
#include <bkit/LaunchClaim.h>
#include <bkit/LocalReply.h>
#include <bkit/LooperPort.h>
#include <bkit/LooperPrivate.h>
#include <bkit/Roster.h>
#include <bkit/WindowRegistry.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

// Set by the first object constructed, even if its signature is bad, and cleared by that object's
// destructor. A non-null value makes a further application object fail with B_NOT_ALLOWED.
BApplication* be_app = nullptr;
BMessenger be_app_messenger;

namespace bkit {

struct ApplicationState {
    std::string signature;
    status_t initStatus = B_NO_INIT;
    // True from a successful Register() until Run() unregisters; tells the destructor whether that
    // is still to be done.
    bool registered = false;
    bool readyToRunDone = false;
    remote::LaunchClaim claim;
};

} // namespace bkit

namespace {

constexpr size_t kMaxSignatureLength = 255;

// A MIME token character (RFC 2045): printable, no space and none of the special characters.
bool IsTokenChar(char c)
{
    // Also rejects bytes above ASCII, whether char is signed (they are negative) or not (they
    // exceed 127). The terminator must not reach strchr(), which would find it.
    if (c <= ' ' || c >= 127) {
        return false;
    }
    return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// "application/" followed by a non-empty MIME subtype.
bool IsValidSignature(const char* signature)
{
    static constexpr char kPrefix[] = "application/";
    constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
    if (signature == nullptr) {
        return false;
    }
    size_t length = std::strlen(signature);
    // The prefix has 12 characters, so valid lengths run from 13 to 255.
    if (length <= kPrefixLength || length > kMaxSignatureLength) {
        return false;
    }
    if (strncasecmp(signature, kPrefix, kPrefixLength) != 0) {
        return false;
    }
    for (const char* p = signature + kPrefixLength; *p != '\0'; p++) {
        if (!IsTokenChar(*p)) {
            return false;
        }
    }
    return true;
}

} // namespace

BApplication::BApplication(const char* signature) : BApplication(signature, nullptr) {}

BApplication::BApplication(const char* signature, status_t* error)
    : BApplication(signature, B_MULTIPLE_LAUNCH, error)
{
}

// Does not throw on a bad signature or a failed registration: the object exists either way, and
// the status tells whether it is usable.
BApplication::BApplication(const char* signature, uint32 launchFlags, status_t* error)
    : BLooper(signature), fAppState(std::make_unique<bkit::ApplicationState>())
{
    bkit::ApplicationState& a = *fAppState;
    a.signature = signature != nullptr ? signature : "";
    if (be_app != nullptr) {
        std::fprintf(stderr, "application: there is already an application object\n");
        a.initStatus = B_NOT_ALLOWED;
    } else if (!IsValidSignature(signature)) {
        std::fprintf(stderr,
                     "application: bad signature \"%s\": it must be an "
                     "\"application/...\" MIME type\n",
                     a.signature.c_str());
        a.initStatus = B_BAD_VALUE;
    } else {
        a.initStatus = B_OK;
    }
    if (be_app == nullptr) {
        be_app = this;
        be_app_messenger = BMessenger(nullptr, this);
    }
    // The claim comes before the registration, so that of copies started together only the one
    // that holds it ever registers.
    if (a.initStatus == B_OK && (launchFlags & B_EXCLUSIVE_LAUNCH) != 0) {
        a.initStatus = a.claim.Take(a.signature.c_str());
    }
    if (a.initStatus == B_OK) {
        status_t status = bkit::roster::Register(this, a.signature.c_str());
        if (status == B_OK) {
            a.registered = true;
        } else {
            std::fprintf(stderr, "application: cannot register \"%s\": %s\n", a.signature.c_str(),
                         bkit::StatusText(status));
            a.initStatus = status;
        }
    }
    if (error != nullptr) {
        *error = a.initStatus;
    }
}

BApplication::~BApplication()
{
    // After Run() the registration is already gone, so this acts only when Run() was never called
    // or did not finish.
    if (fAppState->registered) {
        bkit::roster::Unregister();
    }
    fAppState->claim.Release();
    if (be_app == this) {
        be_app = nullptr;
        be_app_messenger = BMessenger();
    }
}

status_t BApplication::InitCheck() const
{
    return fAppState->initStatus;
}

const char* BApplication::Signature() const
{
    return fAppState->signature.c_str();
}

thread_id BApplication::Run()
{
    // Lets a second Run() call ReadyToRun() again.
    fAppState->readyToRunDone = false;
    bkit::ResetQuitAtOnce();
    BMessage ready(B_READY_TO_RUN);
    auto first = std::make_unique<BMessage>(ready);
    bkit::MessagePrivate::SetTarget(*first, Token(), false);
    // Messages may have been queued since the constructor registered the application; posting to
    // the front puts this one ahead of them, and such a post is never refused for a full queue.
    Port()->Post(std::move(first), true);

    bkit::KitThread::RunHere(Name(), [this] { RunLoopInCurrentThread(); });

    // Shutdown, in the order bkit/KitThread.h states: quit the windows that are still open and
    // join every window thread, then the application's other loopers, stop the listener, then
    // run the loop-end hooks.
    for (const std::shared_ptr<bkit::LooperPort>& port : bkit::WindowPorts()) {
        if (!port->IsOpen()) {
            continue;
        }
        thread_id thread = port->Thread();
        port->RequestQuit();
        bkit::KitThread::JoinKept(thread);
    }
    // Then the application's other loopers: each quits in its own thread and is joined.
    for (const std::shared_ptr<bkit::LooperPort>& port :
         bkit::LooperPrivate::TakeApplicationLoopers()) {
        thread_id thread = port->Thread();
        if (port->RequestQuit()) {
            bkit::KitThread::JoinKept(thread);
        }
    }
    bkit::KitThread::JoinFinished();
    if (fAppState->registered) {
        bkit::roster::Unregister();
        // Keeps the destructor from unregistering a second time.
        fAppState->registered = false;
    }
    // Unregistered, the application takes no more messages: a new copy may start now.
    fAppState->claim.Release();
    bkit::KitThread::RunLoopEndHooks();
    bkit::ResetQuitAtOnce();
    // No thread was started for the loop, so the id is that of the caller.
    return bkit::CurrentThread();
}

void BApplication::Quit()
{
    bkit::LooperPrivate& s = bkit::LooperPrivate::Of(this);
    // In the loop's own thread the port is only marked, so the current message is finished before
    // the loop ends.
    if (IsLooperThread()) {
        Port()->MarkQuitting();
        return;
    }
    // From another thread: the loop stops at the next message; the application object stays.
    Port()->Stop();
    // Drops every nested hold of the calling thread, so the caller no longer owns the lock on
    // return.
    s.lock.ReleaseAll();
}

// Stops at the first window that stays open. Windows that agreed before it have already quit and
// do not come back: with three windows where the second refuses, the first is gone and the third
// is never asked.
bool BApplication::QuitRequested()
{
    // Ask each window in turn, holding no lock while a window decides.
    bkit::LooperPrivate& s = bkit::LooperPrivate::Of(this);
    // A window may need the application's lock while it decides, and would wait forever if this
    // thread kept it. The count restores the same nesting at the end.
    int32 held = s.lock.ReleaseAll();
    bool agreed = true;
    for (const std::shared_ptr<bkit::LooperPort>& port : bkit::WindowPorts()) {
        if (!port->IsOpen() || port->IsQuitting()) {
            continue;
        }
        auto wait = std::make_shared<bkit::ReplyWait>();
        auto request = std::make_unique<BMessage>(B_QUIT_REQUESTED);
        bkit::MessagePrivate::SetTarget(*request, port->LooperToken(), false);
        bkit::MessagePrivate::SetReplyChannel(*request,
                                              std::make_shared<bkit::WaitingReplyChannel>(wait));
        if (port->Post(std::move(request)) != B_OK) {
            continue; // Gone meanwhile.
        }
        // The answer comes when the window has handled the request (or dropped it).
        wait->Wait(B_INFINITE_TIMEOUT, nullptr);
        // The content of the reply is not looked at; whether the window closed or began to quit is
        // the answer.
        if (port->IsOpen() && !port->IsQuitting()) {
            agreed = false;
            break;
        }
        bkit::KitThread::JoinKept(port->Thread());
    }
    s.lock.Reacquire(held);
    return agreed;
}

void BApplication::ReadyToRun() {}

void BApplication::AboutRequested() {}

void BApplication::ArgvReceived(int32 argc, char** argv)
{
    (void)argc;
    (void)argv;
}

void BApplication::DispatchMessage(BMessage* message, BHandler* handler)
{
    // The hooks below are for messages aimed at the application itself; those for its other
    // handlers take the usual way.
    if (message == nullptr || handler != this) {
        BLooper::DispatchMessage(message, handler);
        return;
    }
    switch (message->what) {
    case B_READY_TO_RUN:
        // A repeated B_READY_TO_RUN within one Run() is ignored.
        if (!fAppState->readyToRunDone) {
            fAppState->readyToRunDone = true;
            ReadyToRun();
        }
        break;
    case B_ABOUT_REQUESTED:
        AboutRequested();
        break;
    case B_ARGV_RECEIVED: {
        std::vector<std::string> args;
        const char* arg = nullptr;
        for (int32 i = 0; message->FindString("argv", i, &arg) == B_OK; i++) {
            args.emplace_back(arg);
        }
        std::vector<char*> argv;
        // Pointers are taken only once args is complete, since a growing vector may move its
        // strings. Two arguments give argc 2 and three elements, the last null as in main(). The
        // array lives only until ArgvReceived() returns.
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ArgvReceived(static_cast<int32>(args.size()), argv.data());
        break;
    }
    case B_QUIT_REQUESTED:
        if (QuitRequested()) {
            Quit();
        }
        break;
    default:
        BLooper::DispatchMessage(message, handler);
        break;
    }
}

void BApplication::MessageReceived(BMessage* message)
{
    BLooper::MessageReceived(message);
}

int32 BApplication::CountWindows() const
{
    return static_cast<int32>(bkit::Windows().size());
}

// Each call takes a new snapshot, so an index below an earlier CountWindows() can be out of range
// by now and give null. The pointer is usable only while that window cannot quit.
BLooper* BApplication::WindowAt(int32 index) const
{
    std::vector<BLooper*> windows = bkit::Windows();
    if (index < 0 || static_cast<size_t>(index) >= windows.size()) {
        return nullptr;
    }
    return windows[static_cast<size_t>(index)];
}
