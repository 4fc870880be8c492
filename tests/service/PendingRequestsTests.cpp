// The requests that wait for the server's notifications: which notification goes to which
// request, which are dropped, and which the application shows itself.

#include "PendingRequests.h"
#include "ServiceProtocol.h"

#include <Message.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using Kind = PendingRequests::Kind;

constexpr bigtime_t kDeadline = 10000000; // 10 s, for events that take microseconds

BMessage Verdict(double output, int64 id = 0)
{
    BMessage message(MSG_THINK_RESULT);
    message.AddDouble(FIELD_I_THINK, output);
    if (id != 0) {
        message.AddInt64(FIELD_REQUEST_ID, id);
    }
    return message;
}

BMessage Notice(uint32 what, int64 id = 0)
{
    BMessage message(what);
    if (what == MSG_SERVER_ERROR) {
        message.AddString(FIELD_VELTRANA_ERR, "advice");
    }
    if (id != 0) {
        message.AddInt64(FIELD_REQUEST_ID, id);
    }
    return message;
}

TEST(PendingRequestsTest, ANotificationWithTheIdGoesToItsRequestOnlyWhileItWaits)
{
    PendingRequests pending;
    const int64 first = pending.Open(Kind::kThink);
    const int64 second = pending.Open(Kind::kThink);
    ASSERT_NE(first, second);

    // The second request's verdict comes first: it is the second's, never the first's.
    EXPECT_TRUE(pending.Deliver(Verdict(0.95, second)));
    BMessage got;
    EXPECT_FALSE(pending.Wait(first, 0, &got));
    ASSERT_TRUE(pending.Wait(second, 0, &got));
    EXPECT_EQ(got.GetDouble(FIELD_I_THINK, 0), 0.95);

    // A second notification for an answered request is dropped; the first stays.
    EXPECT_TRUE(pending.Deliver(Verdict(0.1, second)));
    ASSERT_TRUE(pending.Wait(second, 0, &got));
    EXPECT_EQ(got.GetDouble(FIELD_I_THINK, 0), 0.95);

    // Given up: a late verdict is taken and dropped, so the application shows nothing.
    pending.Close(first);
    EXPECT_TRUE(pending.Deliver(Verdict(0.95, first)));
    EXPECT_FALSE(pending.Wait(first, 0, &got));
    // An id nobody ever opened (an earlier run's) is dropped as well.
    EXPECT_TRUE(pending.Deliver(Verdict(0.95, second + 1000)));
    EXPECT_TRUE(pending.Deliver(Notice(MSG_SERVER_ERROR, second + 1000)));
    pending.Close(second);
}

TEST(PendingRequestsTest, WaitEndsWhenTheNotificationComesOrAtTheDeadline)
{
    PendingRequests pending;
    const int64 id = pending.Open(Kind::kThink);
    pending.Replied(id, true);
    BMessage got;
    // Nothing comes: the bounded wait runs out.
    EXPECT_FALSE(pending.Wait(id, 20000, &got));

    std::thread server([&] { pending.Deliver(Verdict(0.5, id)); });
    EXPECT_TRUE(pending.Wait(id, kDeadline, &got));
    server.join();
    EXPECT_EQ(got.what, MSG_THINK_RESULT);
    pending.Close(id);
    EXPECT_FALSE(pending.Wait(id, kDeadline, &got)) << "a closed request is waited for no more";
}

// What came before the window closed the request came while it waited: Close hands it over.
// After the close, a training that was accepted still has its end and its failure shown by the
// application; a test's verdict and a refusal's advice are dropped.
TEST(PendingRequestsTest, CloseHandsOverWhatCameAndATrainingsLaterNewsAreTheApplications)
{
    PendingRequests pending;
    const int64 test = pending.Open(Kind::kThink);
    pending.Replied(test, true);
    EXPECT_TRUE(pending.Deliver(Verdict(0.95, test)));
    BMessage got;
    ASSERT_TRUE(pending.Close(test, &got));
    EXPECT_EQ(got.GetDouble(FIELD_I_THINK, 0), 0.95);
    EXPECT_FALSE(pending.Close(test, &got)) << "closed once";

    const int64 training = pending.Open(Kind::kLesson);
    pending.Replied(training, true);
    EXPECT_FALSE(pending.Close(training, &got));
    EXPECT_FALSE(pending.Deliver(Notice(MSG_LEARNING_DONE, training)));
    EXPECT_FALSE(pending.Deliver(Notice(MSG_SERVER_ERROR, training)));

    const int64 refused = pending.Open(Kind::kLesson);
    pending.Replied(refused, false);
    pending.Close(refused);
    EXPECT_TRUE(pending.Deliver(Notice(MSG_SERVER_ERROR, refused)));
}

TEST(PendingRequestsTest, IdsAreNeverZeroNorReused)
{
    PendingRequests pending;
    std::set<int64> ids;
    for (int i = 0; i < 1000; i++) {
        const int64 id = pending.Open(i % 2 == 0 ? Kind::kThink : Kind::kLesson);
        EXPECT_NE(id, 0);
        EXPECT_TRUE(ids.insert(id).second);
        pending.Close(id);
    }
    // Another run starts elsewhere, so that its requests never take this run's notifications.
    PendingRequests other;
    EXPECT_EQ(ids.count(other.Open(Kind::kThink)), 0u);
}

TEST(PendingRequestsTest, OtherMessagesAreTheApplications)
{
    PendingRequests pending;
    pending.Open(Kind::kThink);
    EXPECT_FALSE(pending.Deliver(BMessage(FourCC("kFWD"))));
    EXPECT_FALSE(pending.Deliver(BMessage(MSG_THINK)));
}

// Notifications without an id, from a server that does not copy it.
struct WithoutIdCase {
    const char* name;
    Kind kind;
    int phase; // 0 sent, 1 accepted, 2 refused
    uint32 what;
    bool taken;     // the request gets it
    bool delivered; // Deliver's result: true unless the application shows it
};

class WithoutIdTest : public ::testing::TestWithParam<WithoutIdCase> {};

TEST_P(WithoutIdTest, GoesToTheRequestThatCanBeWaitingForIt)
{
    const WithoutIdCase& c = GetParam();
    PendingRequests pending;
    const int64 id = pending.Open(c.kind);
    if (c.phase != 0) {
        pending.Replied(id, c.phase == 1);
    }
    const BMessage notification = c.what == MSG_THINK_RESULT ? Verdict(0.95) : Notice(c.what);
    EXPECT_EQ(pending.Deliver(notification), c.delivered);
    BMessage got;
    EXPECT_EQ(pending.Wait(id, 0, &got), c.taken);
    if (c.taken) {
        EXPECT_EQ(got.what, c.what);
    }
    pending.Close(id);
    // With no request open, a verdict is dropped and the rest is the application's.
    EXPECT_EQ(pending.Deliver(notification), c.what == MSG_THINK_RESULT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutIdTest,
    ::testing::Values(
        WithoutIdCase{"VerdictWhileTheTestIsSent", Kind::kThink, 0, MSG_THINK_RESULT, true, true},
        WithoutIdCase{"VerdictAfterTheReply", Kind::kThink, 1, MSG_THINK_RESULT, true, true},
        WithoutIdCase{"VerdictForARefusedTest", Kind::kThink, 2, MSG_THINK_RESULT, false, true},
        WithoutIdCase{"VerdictWhileATrainingWaits", Kind::kLesson, 1, MSG_THINK_RESULT, false,
                      true},
        WithoutIdCase{"AdviceForARefusal", Kind::kThink, 2, MSG_SERVER_ERROR, true, true},
        WithoutIdCase{"ErrorBeforeTheReply", Kind::kThink, 0, MSG_SERVER_ERROR, false, false},
        WithoutIdCase{"ErrorWhileTheTrainingReplyIsUp", Kind::kLesson, 1, MSG_SERVER_ERROR, true,
                      true},
        WithoutIdCase{"ErrorAfterATestsReply", Kind::kThink, 1, MSG_SERVER_ERROR, false, false},
        WithoutIdCase{"EndWhileTheTrainingReplyIsUp", Kind::kLesson, 1, MSG_LEARNING_DONE, true,
                      true},
        WithoutIdCase{"EndBeforeTheReply", Kind::kLesson, 0, MSG_LEARNING_DONE, false, false},
        WithoutIdCase{"EndWhileATestWaits", Kind::kThink, 1, MSG_LEARNING_DONE, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
