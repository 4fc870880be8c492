// The claim on a signature that lets one application of it run per user.
#include "TestSupport.h"

#include <bkit/LaunchClaim.h>
#include <bkit/Roster.h>
#include <bkit/RosterFolder.h>

#include <Application.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace remote_test;
using bkit::remote::LaunchClaim;

namespace {

constexpr const char* kSignature = "application/x-vnd.claim-test";

TEST(LaunchClaim, OneHolderPerSignatureUntilItLetsGo)
{
    ScratchFolder scratch;
    scratch.UseAsRoster();
    LaunchClaim first;
    LaunchClaim second;
    LaunchClaim other;
    ASSERT_EQ(first.Take(kSignature), B_OK);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(first.Take(kSignature), B_OK) << "taken again by its holder";
    EXPECT_EQ(second.Take(kSignature), B_NAME_IN_USE);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(other.Take("application/x-vnd.claim-other"), B_OK) << "another signature";
    first.Release();
    EXPECT_EQ(second.Take(kSignature), B_OK);
    // Signatures differ in case only: one application.
    LaunchClaim upper;
    EXPECT_EQ(upper.Take("application/x-vnd.Claim-Test"), B_NAME_IN_USE);
}

// A holder that dies without letting go (a crash) leaves the signature free.
TEST(LaunchClaim, AHolderThatDiesLeavesNoClaim)
{
    ScratchFolder scratch;
    scratch.UseAsRoster();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        LaunchClaim held;
        const char byte = held.Take(kSignature) == B_OK ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1) {
            _exit(2);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    pollfd waiter{ready[0], POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(poll(&waiter, 1, 10000), 1);
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 1) << "the other process could not take the claim";

    LaunchClaim mine;
    EXPECT_EQ(mine.Take(kSignature), B_NAME_IN_USE);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(mine.Take(kSignature), B_OK);
}

// The claim's file is opened where the folder check looked, never through a link.
TEST(LaunchClaim, RefusesALinkInTheFilesPlace)
{
    ScratchFolder scratch;
    scratch.UseAsRoster();
    ASSERT_EQ(mkdir(scratch.RosterPath().c_str(), 0700), 0);
    const std::string target = scratch.Path() + "/elsewhere";
    const std::string claim =
        scratch.RosterPath() + "/" + bkit::remote::EscapeSignature(kSignature) + ".claim";
    ASSERT_EQ(symlink(target.c_str(), claim.c_str()), 0);
    LaunchClaim refused;
    EXPECT_NE(refused.Take(kSignature), B_OK);
    EXPECT_FALSE(refused.IsHeld());
    struct stat st {};
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link's target was created";
}

// An application launched exclusively claims its signature before it registers: a second one
// neither runs nor registers, and the first one's end frees the signature.
TEST(LaunchClaim, AnExclusiveApplicationDoesNotRegisterWhileTheSignatureIsClaimed)
{
    ScratchFolder scratch;
    scratch.UseAsRoster();
    {
        LaunchClaim running;
        ASSERT_EQ(running.Take(kSignature), B_OK);
        status_t status = B_OK;
        BApplication second(kSignature, B_EXCLUSIVE_LAUNCH, &status);
        EXPECT_EQ(status, B_NAME_IN_USE);
        EXPECT_EQ(second.InitCheck(), B_NAME_IN_USE);
        EXPECT_EQ(bkit::roster::Find(kSignature, nullptr, nullptr), B_BAD_TEAM_ID);
    }
    {
        BApplication first(kSignature, B_EXCLUSIVE_LAUNCH, nullptr);
        ASSERT_EQ(first.InitCheck(), B_OK);
        EXPECT_EQ(bkit::roster::Find(kSignature, nullptr, nullptr), B_OK);
        LaunchClaim later;
        EXPECT_EQ(later.Take(kSignature), B_NAME_IN_USE);
    }
    LaunchClaim afterwards;
    EXPECT_EQ(afterwards.Take(kSignature), B_OK);
}

} // namespace
