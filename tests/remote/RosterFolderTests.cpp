// The roster folder's checks and the names of sockets.
#include "TestSupport.h"

#include <bkit/Roster.h>
#include <bkit/RosterFolder.h>

#include <Message.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace remote_test;
using bkit::remote::CheckRosterFolder;

TEST(RosterFolder, CreatesAMissingFolderPrivate)
{
    ScratchFolder scratch;
    std::string path = scratch.Path() + "/new";
    ASSERT_EQ(CheckRosterFolder(path), B_OK);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory would fail the next check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second check of the same folder passes.
    EXPECT_EQ(CheckRosterFolder(path), B_OK);
}

TEST(RosterFolder, RefusesFoldersOthersCouldReach)
{
    ScratchFolder scratch;
    // make builds the unsuitable entry at the given path and returns false if that fails, which
    // keeps a broken setup apart from a wrong verdict.
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {
            "open to group and others",
            [](const std::string& p) {
                // The umask can take bits away from the mode given to mkdir but does not affect
                // chmod, so the second call sets the exact mode.
                return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0755) == 0;
            },
        },
        {
            "writable by group",
            [](const std::string& p) {
                return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0770) == 0;
            },
        },
        {
            "a symbolic link to a good folder",
            [&scratch](const std::string& p) {
                // The target itself would be accepted, so the refusal must be due to the link.
                std::string target = scratch.Path() + "/target";
                return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), p.c_str()) == 0;
            },
        },
        {"a plain file",
         [](const std::string& p) {
             // The mode is private, which leaves the type of the entry as the reason to refuse it.
             int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && close(fd) == 0;
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The paths run from case0 to case3, so no case meets what an earlier one left behind.
        std::string path = scratch.Path() + "/case" + std::to_string(index++);
        ASSERT_TRUE(c.make(path)) << c.what;
        EXPECT_EQ(CheckRosterFolder(path), B_PERMISSION_DENIED) << c.what;
    }
}

TEST(RosterFolder, RefusesAFolderOfAnotherUser)
{
    // Changing the owner to another user is reserved for root; for anyone else the setup below
    // would fail.
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    ScratchFolder scratch;
    std::string path = scratch.Path() + "/theirs";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the one thing wrong with the folder.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(CheckRosterFolder(path), B_PERMISSION_DENIED);
}

TEST(RosterFolder, FindAndRegisterRefuseABadFolder)
{
    ScratchFolder scratch;
    scratch.UseAsRoster();
    // The folder exists before the roster is used. It has to be refused as it is, not quietly
    // brought to the right mode.
    ASSERT_EQ(mkdir(scratch.RosterPath().c_str(), 0755), 0);
    ASSERT_EQ(chmod(scratch.RosterPath().c_str(), 0755), 0);
    std::string path;
    team_id team = -1;
    EXPECT_EQ(bkit::roster::Find("application/x-vnd.BKit-Anything", &path, &team),
              B_PERMISSION_DENIED);
    // The expected status is that of the folder, so the folder has to be judged before the null
    // first argument matters.
    EXPECT_EQ(bkit::roster::Register(nullptr, "application/x-vnd.BKit-Anything"),
              B_PERMISSION_DENIED);
    BMessage message(FourCC("test"));
    // No such socket exists. In a good folder this gives B_BAD_PORT_ID, so the status here shows
    // that the folder was checked first.
    EXPECT_EQ(bkit::roster::Send(scratch.RosterPath() + "/x.1.sock", message, nullptr, 1000, 0),
              B_PERMISSION_DENIED);
    EXPECT_TRUE(scratch.RosterFiles().empty());
    // These tests have no fixture to clean up after them, so the variable is removed by hand.
    unsetenv("BKIT_ROSTER_DIR");
}

TEST(RosterFolder, SocketNamesAreDistinctAndCaseFree)
{
    using bkit::remote::EscapeSignature;
    // Letters become lower case, and a character outside the permitted set becomes an underscore
    // and its hexadecimal code: '/' is _2f and '_' is _5f. The pid and ".sock" follow.
    EXPECT_EQ(bkit::remote::SocketName("application/x-vnd.Foo_Bar", 42),
              "application_2fx-vnd.foo_5fbar.42.sock");
    EXPECT_EQ(EscapeSignature("Application/X-VND.A"), EscapeSignature("application/x-vnd.a"));
    // The underscore has to be escaped itself: a_b gives a_5fb and a/b gives a_2fb, so the two
    // cannot meet.
    EXPECT_NE(EscapeSignature("application/a_b"), EscapeSignature("application/a/b"));

    // The names have 318 and 319 characters and differ only in the last. Cutting both at 64 would
    // make them equal, so the short form has to depend on the whole signature.
    std::string longA = "application/x-vnd." + std::string(300, 'a');
    std::string longB = longA + "b";
    EXPECT_LE(EscapeSignature(longA.c_str()).size(), 64u);
    EXPECT_NE(EscapeSignature(longA.c_str()), EscapeSignature(longB.c_str()));
    for (char c : EscapeSignature("application/x-vnd.ünïcode \"quoted\"\n")) {
        // The non-ASCII letters arrive as several bytes, and each result is checked by itself.
        // Quotes and the newline must not reach the file name either.
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_')
            << "character " << static_cast<int>(c);
    }
}
