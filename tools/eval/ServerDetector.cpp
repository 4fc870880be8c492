/*
 * Turns training and scoring into message exchanges with a running server. Each exchange has two
 * stages: Send() delivers the request and takes the immediate reply, then the inbox waits for the
 * notification that carries the outcome. Learned() needs only the first stage, as its answer is in
 * the reply. Failures return false with a reason in `why`, which must not be null; a refused test
 * entry is also remembered in fRefused.
 */
#include "ServerDetector.h"

#include <Requests.h>
#include <ServiceProtocol.h>
#include <VeltranaApp.h>

#include <algorithm>
#include <vector>

namespace eval {

namespace {

// These times are in microseconds: 30 seconds for a reply, 120 for training and 10 for a test
// result.
constexpr bigtime_t kReplyTimeout = 30 * 1000 * 1000;
constexpr bigtime_t kTrainingTimeout = 120 * 1000 * 1000;
constexpr bigtime_t kResultTimeout = 10 * 1000 * 1000;

} // namespace

bool ServerDetector::Send(BMessage* request, std::string* why, std::string* text)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    if (!server.IsValid()) {
        *why = "no server is running";
        return false;
    }
    BMessage reply;
    // The timeout is passed twice, once for delivering the request and once for awaiting the
    // reply, so one call can take up to twice kReplyTimeout.
    status_t status = server.SendMessage(request, &reply, kReplyTimeout, kReplyTimeout);
    if (status != B_OK) {
        *why = std::string("the server did not answer: ") + bkit::StatusText(status);
        return false;
    }
    // Points into the reply's own data, so the text is copied out before the reply goes out of
    // scope.
    const char* getIt = nullptr;
    if (reply.FindString(FIELD_GET_IT, &getIt) != B_OK) {
        *why = "the reply has no \"GetIt\"";
        return false;
    }
    if (text != nullptr) {
        *text = getIt;
    }
    return true;
}

bool ServerDetector::Train(const KeystrokeData& data, const SubjectSplit& split, std::string* why)
{
    const int inputs = data.Inputs();
    // One flat block, zero-filled so that unused slots are defined; row r starts at r *
    // kRequestRowSlots, which lets the block be passed as an array of rows below.
    std::vector<int32> rows(split.training.size() * kRequestRowSlots, 0);
    for (size_t r = 0; r < split.training.size(); r++) {
        const std::vector<int32>& vector = split.training[r].repetition->vector;
        int32* row = rows.data() + r * kRequestRowSlots;
        std::copy(vector.begin(), vector.end(), row);
        // The target follows the vector's last value: a vector of 19 values counts as 18 inputs
        // and has its target in slot 19. Vector and target together must fit into
        // kRequestRowSlots.
        row[inputs + 1] = split.training[r].target > 0.5 ? 1 : 0;
    }
    BMessage request;
    BuildLessonRequest(request, reinterpret_cast<const int32(*)[kRequestRowSlots]>(rows.data()),
                       static_cast<int32>(split.training.size()), inputs);
    if (!Send(&request, why)) {
        return false;
    }
    BMessage note;
    // Waiting for the error message as well ends the wait at once when training fails, instead of
    // after the full timeout.
    if (!fInbox->Wait({MSG_LEARNING_DONE, MSG_SERVER_ERROR}, kTrainingTimeout, &note)) {
        *why = "no notification after the training request";
        return false;
    }
    if (note.what == MSG_SERVER_ERROR) {
        *why = std::string("server error: ") + note.GetString(FIELD_VELTRANA_ERR, "?");
        return false;
    }
    return true;
}

bool ServerDetector::Score(const KeystrokeData& /*data*/, const Repetition& test, double* score,
                           std::string* why)
{
    // Cleared first, so that Refused() speaks of the latest test only, even when this one fails
    // before any notification.
    fRefused = false;
    int32 vector[kRequestRowSlots] = {};
    std::copy(test.vector.begin(), test.vector.end(), vector);
    BMessage request;
    // The input count is one less than the number of values, the same convention that places the
    // target in Train().
    BuildThinkRequest(request, vector, static_cast<int32>(test.vector.size()) - 1);
    std::string text;
    // The reply's text is kept because the error notification alone does not tell a refused entry
    // from other failures.
    if (!Send(&request, why, &text)) {
        return false;
    }
    BMessage note;
    if (!fInbox->Wait({MSG_THINK_RESULT, MSG_SERVER_ERROR}, kResultTimeout, &note)) {
        *why = "no notification after the test request";
        return false;
    }
    if (note.what == MSG_SERVER_ERROR) {
        *why = std::string("server error: ") + note.GetString(FIELD_VELTRANA_ERR, "?");
        // The server's refusals of the entry itself, as against having no network to ask.
        fRefused = text.rfind("[ERROR] The test entry", 0) == 0;
        return false;
    }
    if (note.FindDouble(FIELD_I_THINK, score) != B_OK) {
        *why = "the result has no \"IThink\"";
        return false;
    }
    return true;
}

// Does not use Send(), which would fail a reply that lacks the "GetIt" field.
bool ServerDetector::Learned(int32* learned, std::string* why)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    if (!server.IsValid()) {
        *why = "no server is running";
        return false;
    }
    BMessage request(veltrana::MSG_SERVER_STATUS);
    BMessage reply;
    const status_t status = server.SendMessage(&request, &reply, kReplyTimeout, kReplyTimeout);
    if (status != B_OK) {
        *why = std::string("the server did not answer: ") + bkit::StatusText(status);
        return false;
    }
    if (reply.FindInt32("learned", learned) != B_OK) {
        *why = "the status has no \"learned\"";
        return false;
    }
    return true;
}

} // namespace eval
