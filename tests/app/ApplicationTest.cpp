/*
 * Checks that an application's loop starts, reports ready once and ends through a quit message it
 * posts to itself.
 */
#include "TestSupport.h"

#include <Application.h>
#include <Message.h>

#include <gtest/gtest.h>

namespace {

class ReadyApp : public BApplication {
public:
    ReadyApp() : BApplication("application/x-vnd.test-app") {}

    void ReadyToRun() override
    {
        // Without the quit posted next, Run would not return and the test would hang.
        readyCount++;
        PostMessage(B_QUIT_REQUESTED);
    }

    int readyCount = 0;
};

} // namespace

TEST(Application, RunCallsReadyToRunOnceAndQuits)
{
    ReadyApp app;
    ASSERT_EQ(app.InitCheck(), B_OK);
    EXPECT_EQ(be_app, &app);
    app.Run();
    EXPECT_EQ(app.readyCount, 1);
}
