// The one way the server opens its files: what lies at a name never makes it wait or follow a
// link, and the stored forms' hash is FNV-1a as published.
#include <FileIo.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using veltrana::FileIo;

// Gives each test its own folder and an open descriptor to it, since FileIo looks names up
// relative to a directory descriptor. The file "target" is a witness: its text changes if a write
// goes through a link that points at it.
class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/file-io-tests-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        fFd = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fFd, 0);
        std::ofstream(fFolder + "/target") << "target";
    }
    void TearDown() override
    {
        ::close(fFd);
        std::filesystem::remove_all(fFolder);
    }

    // A file that can't be opened reads as an empty string, so a comparison with expected text
    // fails instead of throwing.
    std::string Text(const std::string& name) const
    {
        std::ifstream in(fFolder + "/" + name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::string fFolder;
    int fFd = -1;
};

TEST_F(FileIoTest, ReadsOnlyARegularFileOfBoundedSize)
{
    using Result = FileIo::ReadResult;
    struct Case {
        const char* name;
        // Puts the case's object at the path; for "nothing" it leaves the name free.
        std::function<void(const std::string&)> make;
        Result result;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"a file", [](const std::string& p) { std::ofstream(p) << "12345"; }, Result::kRead, ""},
        {"nothing", [](const std::string&) {}, Result::kMissing, "there is no shown"},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Result::kRefused, "shown is a pipe, not a file"},
        {"a link",
         [&](const std::string& p) {
             // The target's 6 bytes are within the bound of 10, so only the link itself can cause
             // the refusal.
             ASSERT_EQ(::symlink((fFolder + "/target").c_str(), p.c_str()), 0);
         },
         Result::kRefused, "shown is a symbolic link, not a file"},
        {"a link to a device",
         [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         Result::kRefused, "shown is a symbolic link, not a file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
         Result::kRefused, "shown is a folder, not a file"},
        {"a file over the bound",
         [](const std::string& p) { std::ofstream(p) << std::string(11, 'x'); }, Result::kRefused,
         "shown is too large (11 bytes, at most 10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fFolder + "/file";
        // mkfifo, symlink and mkdir fail on a name that exists, so the previous case's object goes
        // first. A link is removed itself, not what it points to.
        std::filesystem::remove_all(path);
        c.make(path);
        std::vector<uint8_t> bytes;
        std::string why;
        // "file" is the name opened and "shown" the name expected in messages. The pipe has no
        // writer, so a plain blocking open would hang here.
        EXPECT_EQ(FileIo::Read(fFd, "file", "shown", 10, &bytes, &why), c.result) << why;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(bytes.size(), c.result == Result::kRead ? 5u : 0u);
    }
    // A device by its own name, opened without waiting.
    std::vector<uint8_t> bytes;
    std::string why;
    // An absolute path ignores the directory descriptor. Reading this device to its end would
    // never finish.
    EXPECT_EQ(FileIo::Read(AT_FDCWD, "/dev/zero", "/dev/zero", 10, &bytes, &why),
              FileIo::ReadResult::kRefused);
    EXPECT_EQ(why, "/dev/zero is a device, not a file");
    EXPECT_EQ(Text("target"), "target");
}

TEST_F(FileIoTest, AReplacementNeverWritesThroughWhatLiesAtItsTemporaryName)
{
    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    // From the second round on, "saved" already exists, so replacing an earlier file is covered
    // too.
    for (const char* kind : {"pipe", "link", "file"}) {
        SCOPED_TRACE(kind);
        const std::string temporary = fFolder + "/saved.tmp";
        if (std::string(kind) == "pipe") {
            ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
        } else if (std::string(kind) == "link") {
            ASSERT_EQ(::symlink((fFolder + "/target").c_str(), temporary.c_str()), 0);
        } else {
            // Longer than the new content: overwriting it without truncation would leave "newt
            // from a crash".
            std::ofstream(temporary) << "left from a crash";
        }
        std::string why;
        ASSERT_TRUE(FileIo::Replace(fFd, fFolder, "saved", "saved.tmp", bytes, &why)) << why;
        EXPECT_EQ(Text("saved"), "new");
        // symlink_status examines the name itself, so even a dangling link left behind would be
        // noticed.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
        struct stat info {};
        ASSERT_EQ(::stat((fFolder + "/saved").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(Text("target"), "target");
}

// Zero bytes leave the offset basis unchanged, one byte pins the order of xor before multiply, and
// six bytes pin the chaining.
TEST(FileIoHash, IsFnv1aWithThePublishedOffsetBasis)
{
    // The published test values of 64-bit FNV-1a.
    EXPECT_EQ(FileIo::Fnv1a(nullptr, 0), 0xcbf29ce484222325ull);
    const uint8_t a = 'a';
    EXPECT_EQ(FileIo::Fnv1a(&a, 1), 0xaf63dc4c8601ec8cull);
    const std::string foobar = "foobar";
    EXPECT_EQ(FileIo::Fnv1a(reinterpret_cast<const uint8_t*>(foobar.data()), foobar.size()),
              0x85944171f73967e8ull);
}

} // namespace
