// The "Execute" handler of the control panel: sends the stored patterns or the test vector to
// the neural-network server, shows its reply, then the notification about the request (a
// test's verdict), and sets the panel up for the next step. Every alert of one request comes
// from this window's thread, one after the other, so the verdict is the last and on top.

#include "Constants.h"
#include "DorrikView.h"
#include "Notification.h"
#include "PanelAlert.h"
#include "PatternStore.h"
#include "PendingRequests.h"
#include "Requests.h"
#include "ServiceProtocol.h"

#include <Button.h>
#include <CheckBox.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <TextControl.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kInvalidReply = "[ERROR] Invalid reply from the server";
constexpr const char* kErrorPrefix = "[ERROR]";
constexpr const char* kNoTestEntryText =
    "[ERROR] Type your word and press Add Entry first: every test needs a new entry";

// How long the delivery of a request, and then its reply, may take. The server answers at once,
// so a server that takes longer is stopped or hung and is treated as one that is not running.
constexpr bigtime_t kServerTimeout = 3 * 1000 * 1000;
// How long the window waits for the notification about a request once it has the reply and the
// reply's alert is closed. The server sends it right after the reply.
constexpr bigtime_t kNotificationTimeout = 3 * 1000 * 1000;

// Sends the request to the server and waits a bounded time for its reply. A server that is not
// running, a failed delivery or a reply that does not come in time leaves the reply without
// "GetIt", which is all that matters.
void SendToServer(BMessage& request, BMessage& reply)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM, nullptr);
    server.SendMessage(&request, &reply, kServerTimeout, kServerTimeout);
}

// Whether a reply's text says the server refused the request: marked as a refusal or worded as
// an error (a server that does not mark its refusals still words them so).
bool IsRefusal(const BMessage& reply, const char* text)
{
    bool refused = false;
    if (reply.FindBool(FIELD_REFUSED, &refused) == B_OK && refused) {
        return true;
    }
    return std::strncmp(text, kErrorPrefix, std::strlen(kErrorPrefix)) == 0;
}

// Shows a notification about the request as the application shows it.
void ShowNotification(const BMessage& notification)
{
    NotificationAlert shown;
    if (AlertForNotification(notification, &shown)) {
        ShowPanelAlert(shown.text, shown.button);
    }
}

// Sends the request with an id of its own and tells the user, in this order, what came of it;
// yields whether the server took it.
//
// - No reply: the invalid-reply error. The request is given up, and a notification about it
//   that comes later (a stopped server that resumes) is not shown.
// - A refusal: one alert, with the advice of the server's error notification when it comes in
//   time, else with the reply's own text.
// - Taken: the reply, and once it is dismissed the notification about the request: a test waits
//   for its verdict (and says so when none comes), a training shows its end here only when it
//   came while the reply was up; otherwise the application shows it when it comes.
bool Converse(BMessage& request, PendingRequests::Kind kind)
{
    PendingRequests& pending = PendingRequests::Shared();
    const int64 id = pending.Open(kind);
    request.AddInt64(FIELD_REQUEST_ID, id);
    BMessage reply;
    SendToServer(request, reply);

    const char* text = nullptr;
    if (reply.FindString(FIELD_GET_IT, &text) != B_OK) {
        pending.Close(id);
        ShowPanelAlert(kInvalidReply);
        return false;
    }
    // The reply's text is copied: the reply is replaced below.
    const std::string replyText = text;
    BMessage notification;
    if (IsRefusal(reply, text)) {
        pending.Replied(id, false);
        pending.Wait(id, kNotificationTimeout, &notification);
        const bool advised = pending.Close(id, &notification);
        const char* advice = nullptr;
        if (advised && notification.what == MSG_SERVER_ERROR &&
            notification.FindString(FIELD_VELTRANA_ERR, &advice) == B_OK && advice[0] != '\0') {
            const bool worded = std::strncmp(advice, kErrorPrefix, std::strlen(kErrorPrefix)) == 0;
            ShowPanelAlert(
                (worded ? std::string(advice) : "[ERROR] " + std::string(advice)).c_str());
        } else {
            ShowPanelAlert(replyText.c_str());
        }
        return false;
    }

    pending.Replied(id, true);
    // A reply closed without an answer: the application is quitting, and nothing more is said.
    if (ShowPanelAlert(replyText.c_str()) < 0) {
        pending.Close(id);
        return true;
    }
    const bool test = kind == PendingRequests::Kind::kThink;
    if (test) {
        pending.Wait(id, kNotificationTimeout, &notification);
    }
    // Whatever came until the request is closed came while the window waited.
    if (pending.Close(id, &notification)) {
        ShowNotification(notification);
    } else if (test) {
        ShowPanelAlert(STR_NO_VERDICT);
    }
    return true;
}

} // namespace

void DorrikView::LaunchProcess(BMessage*)
{
    if (!Valid()) {
        return;
    }

    PatternStore& store = fStore;
    const bool testRequest = test_check_box->Value() != 0;
    BMessage request;

    if (!testRequest) {
        // Every stored row was cut from an entry of the reference's length, so the rows are
        // sliced with the reference's input count. The latest input count may be that of a
        // later refused entry or of a test entry, and slicing with it would send targets as
        // inputs. With no row stored there is nothing to slice, and the latest entry's count
        // gives the layer sizes.
        const int32 inputs =
            store.PatternCount() > 0 ? store.ReferenceInputCount() : store.InputCount();
        BuildLessonRequest(request, store.Rows(), store.PatternCount(), inputs);

        // A refused training leaves the recording as it was, so the user can do what the
        // error says; an accepted one switches to test mode, with the field open for tests
        // even when a full store had closed it.
        if (Converse(request, PendingRequests::Kind::kLesson)) {
            test_check_box->SetValue(1);
            impostor_check_box->SetValue(0);
            typing_control->SetEnabled(true);
        }
        return;
    }

    // Only an entry added since the last test or clear is sent: the row is empty after a clear
    // and holds the last tested entry after a test, and neither was typed for this test.
    if (store.HasFreshTestEntry()) {
        BuildThinkRequest(request, store.TestVector(), store.InputCount());
        Converse(request, PendingRequests::Kind::kThink);
    } else {
        ShowPanelAlert(kNoTestEntryText);
    }

    // Whatever the reply, the test vector is spent and the panel is ready for the next entry.
    store.DiscardTestEntry();
    typing_control->SetEnabled(true);
    test_check_box->SetEnabled(true);
    // Whether a training pattern is stored is the count's to say: the first slot of the first
    // row is a hold time, which may be 0 in a stored pattern.
    if (store.PatternCount() == 0) {
        launch_button->SetEnabled(false);
        clear_button->SetEnabled(false);
    }
}
