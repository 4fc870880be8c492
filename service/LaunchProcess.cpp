// The "Execute" handler of the control panel: sends the stored patterns or the test vector to
// the neural-network server, shows its reply and sets the panel up for the next step.

#include "DorrikView.h"
#include "PanelAlert.h"
#include "PatternStore.h"
#include "Requests.h"
#include "ServiceProtocol.h"

#include <Button.h>
#include <CheckBox.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <TextControl.h>

#include <cstring>

namespace {

constexpr const char* kInvalidReply = "[ERROR] Invalid reply from the server";
constexpr const char* kErrorPrefix = "[ERROR]";
constexpr const char* kNoTestEntryText =
    "[ERROR] Type your word and press Add Entry first: every test needs a new entry";

// How long the delivery of a request, and then its reply, may take. The server answers at once,
// so a server that takes longer is stopped or hung and is treated as one that is not running.
constexpr bigtime_t kServerTimeout = 3 * 1000 * 1000;

// Sends the request to the server and waits a bounded time for its reply. A server that is not
// running, a failed delivery or a reply that does not come in time leaves the reply without
// "GetIt", which is all that matters.
void SendToServer(BMessage& request, BMessage& reply)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM, nullptr);
    server.SendMessage(&request, &reply, kServerTimeout, kServerTimeout);
}

// Shows the reply's "GetIt" text, or the invalid-reply error when it has none, and waits until
// the alert is dismissed. Yields whether the server took the request: a reply with the text,
// neither marked as a refusal nor worded as an error (a server that does not mark its
// refusals still words them so).
bool ShowReply(const BMessage& reply)
{
    const char* text = nullptr;
    const bool valid = reply.FindString(FIELD_GET_IT, &text) == B_OK;
    ShowPanelAlert(valid ? text : kInvalidReply);
    if (!valid)
        return false;
    bool refused = false;
    if (reply.FindBool(FIELD_REFUSED, &refused) == B_OK && refused)
        return false;
    return std::strncmp(text, kErrorPrefix, std::strlen(kErrorPrefix)) != 0;
}

} // namespace

void DorrikView::LaunchProcess(BMessage*)
{
    if (!Valid())
        return;

    PatternStore& store = pattern_store;
    const bool testRequest = test_check_box->Value() != 0;
    BMessage reply;
    BMessage request;

    if (!testRequest) {
        // Every stored row was cut from an entry of the reference's length, so the rows are
        // sliced with the reference's input count. nombre_neurones_entree may hold the length
        // of a later refused entry or of a test entry, and slicing with it would send targets
        // as inputs. With no row stored there is nothing to slice, and the latest entry's
        // count gives the layer sizes.
        const int32 inputs =
            store.number_of_scheme > 0 ? store.reference_inputs : store.nombre_neurones_entree;
        BuildLessonRequest(request, store.learning_diagraph, store.number_of_scheme, inputs);
        store.y = store.number_of_scheme;
        store.z = 0;

        SendToServer(request, reply);
        // A refused training leaves the recording as it was, so the user can do what the
        // error says; an accepted one switches to test mode, with the field open for tests
        // even when a full store had closed it.
        if (ShowReply(reply)) {
            test_check_box->SetValue(1);
            impostor_check_box->SetValue(0);
            typing_control->SetEnabled(true);
        }
        return;
    }

    // Only an entry added since the last test or clear is sent: the row is empty after a clear
    // and holds the last tested entry after a test, and neither was typed for this test.
    if (store.fresh_test_entry != 0) {
        BuildThinkRequest(request, store.testing_diagraph, store.nombre_neurones_entree);
        SendToServer(request, reply);
        ShowReply(reply);
    } else {
        ShowPanelAlert(kNoTestEntryText);
    }

    // Whatever the reply, the test vector is spent and the panel is ready for the next entry.
    for (int32& slot : store.testing_diagraph)
        slot = 0;
    store.fresh_test_entry = 0;
    store.z = 0;
    typing_control->SetEnabled(true);
    test_check_box->SetEnabled(true);
    // Whether a training pattern is stored is the count's to say: the first slot of the first
    // row is a hold time, which may be 0 in a stored pattern.
    if (store.number_of_scheme == 0) {
        launch_button->SetEnabled(false);
        clear_button->SetEnabled(false);
    }
}
