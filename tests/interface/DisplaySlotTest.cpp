#include <AppDefs.h>
#include <Application.h>
#include <DisplayBackend.h>
#include <HeadlessBackend.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace {

// A headless backend that says when it is deleted.
class CountedBackend : public bkit::HeadlessBackend {
public:
    explicit CountedBackend(std::atomic<int>* deleted) : fDeleted(deleted) {}
    ~CountedBackend() override { ++*fDeleted; }

private:
    std::atomic<int>* fDeleted;
};

// A headless backend that always lives at the same address: the one slot it is made in.
class SameAddressBackend : public bkit::HeadlessBackend {
public:
    static void* operator new(size_t size)
    {
        EXPECT_LE(size, sizeof(sStorage));
        EXPECT_FALSE(sTaken) << "one at a time";
        sTaken = true;
        return sStorage;
    }
    static void operator delete(void*) { sTaken = false; }

private:
    alignas(
        std::max_align_t) static inline unsigned char sStorage[sizeof(bkit::HeadlessBackend) + 64];
    static inline bool sTaken = false;
};

void RunAnApplicationThatQuits()
{
    BApplication app("application/x-vnd.test-display-slot");
    ASSERT_EQ(app.InitCheck(), B_OK);
    app.PostMessage(B_QUIT_REQUESTED);
    app.Run();
}

// A caller keeps the backend it was handed for as long as it uses it, even when the backend is
// uninstalled meanwhile; the backend goes with the last user.
TEST(DisplaySlot, ACallerKeepsTheBackendItIsUsing)
{
    std::atomic<int> deleted{0};
    bkit::InstallDisplayBackend(std::make_unique<CountedBackend>(&deleted));
    std::shared_ptr<bkit::DisplayBackend> held = bkit::Display();
    bkit::UninstallDisplayBackend();
    EXPECT_FALSE(bkit::HasDisplayBackend());
    EXPECT_EQ(deleted, 0);
    EXPECT_STREQ(held->Name(), "headless");
    EXPECT_EQ(held->ScreenFrame().IsValid(), true);
    held.reset();
    EXPECT_EQ(deleted, 1);
}

// A backend installed for the loop ends with BApplication::Run(); one the caller installed is
// the caller's, and a backend for the loop that was replaced does not take its successor along.
TEST(DisplaySlot, OnlyTheBackendForTheLoopEndsWithRun)
{
    std::atomic<int> forLoop{0};
    bkit::InstallDisplayBackendForLoop(std::make_unique<CountedBackend>(&forLoop));
    RunAnApplicationThatQuits();
    EXPECT_EQ(forLoop, 1);
    EXPECT_FALSE(bkit::HasDisplayBackend());

    std::atomic<int> replaced{0};
    std::atomic<int> callers{0};
    bkit::InstallDisplayBackendForLoop(std::make_unique<CountedBackend>(&replaced));
    bkit::InstallDisplayBackend(std::make_unique<CountedBackend>(&callers));
    EXPECT_EQ(replaced, 1) << "a replaced backend is deleted at once";
    RunAnApplicationThatQuits();
    EXPECT_EQ(callers, 0);
    ASSERT_TRUE(bkit::HasDisplayBackend());
    bkit::UninstallDisplayBackend();
    EXPECT_EQ(callers, 1);
}

// The loop's hook knows its backend by a weak reference, not by address: after the backend for
// the loop was replaced and deleted, a later backend made at the same address stays.
TEST(DisplaySlot, AReplacedBackendForTheLoopDoesNotTakeALaterOneAtItsAddress)
{
    bkit::InstallDisplayBackendForLoop(std::make_unique<SameAddressBackend>());
    const bkit::DisplayBackend* first = bkit::Display().get();
    std::atomic<int> between{0};
    bkit::InstallDisplayBackend(std::make_unique<CountedBackend>(&between));
    bkit::InstallDisplayBackend(std::make_unique<SameAddressBackend>());
    EXPECT_EQ(between, 1);
    ASSERT_EQ(bkit::Display().get(), first) << "the fixture did not reuse the address";
    RunAnApplicationThatQuits();
    EXPECT_TRUE(bkit::HasDisplayBackend()) << "the first backend's hook removed the third one";
    bkit::UninstallDisplayBackend();
}

} // namespace
