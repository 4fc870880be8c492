// The one rule for the folders only their user may change.
#include <bkit/PrivateFolder.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using bkit::PrivateFolder;
using Fault = PrivateFolder::Fault;

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char scratch[] = "/tmp/private-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        fScratch = scratch;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(fScratch, ignored);
    }

    // The fault Open() finds at path; a folder that passes must come back open, as itself.
    Fault Check(const std::string& path, bool create, mode_t forbidden)
    {
        // Open() reports in two ways, by descriptor and by finding, and a folder that passes must
        // agree in both.
        PrivateFolder::Finding finding;
        const int fd = PrivateFolder::Open(path, create, forbidden, &finding);
        if (fd >= 0) {
            struct stat opened {};
            struct stat named {};
            EXPECT_EQ(::fstat(fd, &opened), 0);
            EXPECT_EQ(::lstat(path.c_str(), &named), 0);
            // lstat() does not follow a link, so the inodes would differ if Open() had followed
            // one.
            EXPECT_EQ(opened.st_ino, named.st_ino) << path;
            ::close(fd);
            EXPECT_EQ(finding.fault, Fault::kNone);
        }
        return finding.fault;
    }

    std::string Folder(const char* name, mode_t mode)
    {
        const std::string path = fScratch + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        // mkdir() is subject to the umask, so the exact mode has to be set afterwards.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    std::string fScratch;
};

TEST_F(PrivateFolderTest, EachCallerForbidsItsOwnModeBits)
{
    // A folder fails when its mode shares a bit with forbidden: 0755 and 022 share none, 0755 and
    // 077 share 055, 0770 and 022 share 020, 0703 and 022 share 002.
    struct Case {
        const char* name;
        mode_t mode;
        mode_t forbidden;
        Fault expected;
    } cases[] = {
        {"private", 0700, 077, Fault::kNone},
        {"readable, for a rule of writing", 0755, 022, Fault::kNone},
        {"readable, for a rule of reaching", 0755, 077, Fault::kOpenToOthers},
        {"writable by the group", 0770, 022, Fault::kOpenToOthers},
        {"writable by others", 0703, 022, Fault::kOpenToOthers},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = Folder(("case" + std::to_string(index++)).c_str(), c.mode);
        EXPECT_EQ(Check(path, false, c.forbidden), c.expected) << c.name;
    }
}

TEST_F(PrivateFolderTest, WhatIsNotTheUsersOwnFolderIsNamedAsSuch)
{
    // The target would pass by itself, so the link is the only possible fault.
    const std::string target = Folder("target", 0700);
    const std::string link = fScratch + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(Check(link, true, 077), Fault::kSymbolicLink);

    const std::string file = fScratch + "/file";
    // Mode 0600 has none of the forbidden bits, which leaves the kind of file as the fault.
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(Check(file, true, 077), Fault::kNotAFolder);

    EXPECT_EQ(Check(fScratch + "/missing", false, 077), Fault::kCannotExamine);
    PrivateFolder::Finding finding;
    // Only the last part of a path is created, so a missing parent is an error. Open() is called
    // directly because Check() does not hand on the error number.
    EXPECT_EQ(PrivateFolder::Open(fScratch + "/no/parent", true, 077, &finding), -1);
    EXPECT_EQ(finding.fault, Fault::kCannotCreate);
    EXPECT_EQ(finding.error, ENOENT);
}

TEST_F(PrivateFolderTest, AMissingFolderIsCreatedPrivate)
{
    const std::string path = fScratch + "/made";
    // With no umask to help, the private mode must come from Open() itself. The mask belongs to
    // the whole process and is restored before the ASSERT, which could leave early.
    const mode_t saved = ::umask(0);
    EXPECT_EQ(Check(path, true, 077), Fault::kNone);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the bits for the file type and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
