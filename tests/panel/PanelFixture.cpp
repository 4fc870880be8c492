/*
 * Runs a DorrikView in a window on the headless display and reads back what it did. StartPanel
 * must come first: it scripts the answer to the start-up question, builds the view and window, and
 * keeps the display id that keys and clicks are sent to. Those only queue work for the window, so
 * the helpers call Settle before a test looks at results. Control states and the store are read
 * with the window locked, while the messages the window keeps have a mutex of their own. Type,
 * Backspace and PressEnter share one running clock, which each moves on.
 */
#include "PanelFixture.h"

#include <bkit/KeyCodes.h>

#include <algorithm>

namespace {

// In microseconds, so 5 seconds for each Sync.
constexpr bigtime_t kDeadline = 5000000;

} // namespace

bkit::HeadlessBackend& Display()
{
    // A local static, so the display is installed once, on the first call, and shared by the tests
    // that follow.
    static bkit::HeadlessBackend& backend = []() -> bkit::HeadlessBackend& {
        bkit::HeadlessBackend& installed = bkit::HeadlessBackend::Install();
        // An alert nobody scripted fails the test but still gets answer 0, so the panel is not
        // left waiting for one.
        installed.SetUnexpectedAlertHandler([](const bkit::AlertInfo& info) {
            ADD_FAILURE() << "unexpected alert \"" << info.title << "\": " << info.text;
            return 0;
        });
        return installed;
    }();
    return backend;
}

// Keeps the value modulo 2^32, and the result may be negative: 5000000000 gives 705032704 and
// 3000000000 gives -1294967296.
int32 Low32(bigtime_t when)
{
    return static_cast<int32>(static_cast<uint32>(static_cast<uint64>(when)));
}

PanelWindow::PanelWindow()
    : BWindow(BRect(100, 100, 600, 400), "Panel under test", B_TITLED_WINDOW,
              B_NOT_RESIZABLE | B_NOT_ZOOMABLE)
{
}

void PanelWindow::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case MSG_UPDATE_STATUS:
    case MSG_TEST_PATTERN:
    case MSG_RECORD_IMPOSTOR: {
        std::lock_guard<std::mutex> hold(fLock);
        // Stored as a copy, because the looper deletes the message after dispatch. The lock is
        // needed as this runs in the window's thread while the test reads from its own.
        fReceived.push_back(*message);
        break;
    }
    default:
        BWindow::MessageReceived(message);
        break;
    }
}

std::vector<BMessage> PanelWindow::Received(uint32 what) const
{
    std::lock_guard<std::mutex> hold(fLock);
    std::vector<BMessage> result;
    for (const BMessage& message : fReceived) {
        if (message.what == what) {
            result.push_back(message);
        }
    }
    return result;
}

void PanelTest::SetUp()
{
    Display().ClearAlertExpectations();
    // The display outlives each test and its alert list is not emptied here, so AlertTexts starts
    // from this index.
    alertsBefore = Display().AlertsShown().size();
}

void PanelTest::TearDown()
{
    if (window != nullptr) {
        Settle();
        // Quit needs the lock and destroys the window with its views, so both pointers are cleared
        // afterwards.
        if (window->Lock()) {
            window->Quit();
        }
        window = nullptr;
        view = nullptr;
    }
    EXPECT_EQ(Display().PendingAlertExpectations(), 0) << "an expected alert was not shown";
    Display().ClearAlertExpectations();
}

void PanelTest::StartPanel(int32 answer)
{
    // Must precede the view's construction, which brings up the question.
    Display().ExpectAlert("What do you want to do ?", answer);
    view = new DorrikView(B_FOLLOW_NONE);
    window = new PanelWindow();
    window->AddChild(view);
    window->Show();
    id = window->DisplayId();
    ASSERT_GE(id, 0);
    Settle();
}

void PanelTest::Settle()
{
    // One round is not enough, since a handled message may queue another: a key presses a button,
    // whose handler sends the counts.
    for (int round = 0; round < 4; round++) {
        ASSERT_TRUE(Display().Sync(id, kDeadline)) << "the window did not answer in time";
    }
}

void PanelTest::Down(int32 key, const std::string& bytes, bigtime_t when)
{
    ASSERT_EQ(Display().KeyDown(id, key, bytes, 0, when), B_OK);
}

void PanelTest::Up(int32 key, const std::string& bytes, bigtime_t when)
{
    ASSERT_EQ(Display().KeyUp(id, key, bytes, 0, when), B_OK);
}

std::vector<bigtime_t> PanelTest::Type(const std::string& text, bigtime_t hold, bigtime_t gap)
{
    std::vector<bigtime_t> presses;
    for (char c : text) {
        int32 key = 0;
        bool shift = false;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(bkit::KeyForCharacter(c, &key, &shift)) << c;
        std::string bytes(1, c);
        // With the default times, "ab" typed at 5000000 is released at 5080000, pressed again at
        // 5200000, and returns {5000000, 5200000}.
        presses.push_back(clock);
        Down(key, bytes, clock);
        clock += hold;
        Up(key, bytes, clock);
        clock += gap;
    }
    Settle();
    return presses;
}

void PanelTest::TypeTimed(const std::string& text, const std::vector<bigtime_t>& presses,
                          const std::vector<bigtime_t>& releases)
{
    ASSERT_EQ(text.size(), presses.size());
    ASSERT_EQ(text.size(), releases.size());
    struct Event {
        bigtime_t when;
        bool down;
        int32 key;
        std::string bytes;
    };
    std::vector<Event> events;
    for (size_t index = 0; index < text.size(); index++) {
        int32 key = 0;
        bool shift = false;
        ASSERT_TRUE(bkit::KeyForCharacter(text[index], &key, &shift)) << text[index];
        std::string bytes(1, text[index]);
        events.push_back({presses[index], true, key, bytes});
        events.push_back({releases[index], false, key, bytes});
    }
    // Stable, so events at equal times keep the order they were added in: a key released just as
    // the next goes down is sent first.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& l, const Event& r) { return l.when < r.when; });
    for (const Event& event : events) {
        if (event.down) {
            Down(event.key, event.bytes, event.when);
        } else {
            Up(event.key, event.bytes, event.when);
        }
    }
    Settle();
}

void PanelTest::Backspace()
{
    Down(bkit::kKeyBackspace, "\b", clock);
    clock += 50000;
    Up(bkit::kKeyBackspace, "\b", clock);
    clock += 50000;
    Settle();
}

void PanelTest::TypeKeys(const char* keys)
{
    for (const char* k = keys; *k != '\0'; k++) {
        if (*k == '<') {
            Backspace();
        } else {
            // Typed one by one, so each key is settled before the next is sent, unlike a whole
            // word given to Type.
            Type(std::string(1, *k));
        }
    }
}

void PanelTest::PressEnter(int32 key)
{
    Down(key, "\n", clock);
    clock += 50000;
    Up(key, "\n", clock);
    clock += 50000;
    Settle();
}

void PanelTest::ClickAdd()
{
    ASSERT_EQ(Display().ClickView(id, "Add Pattern"), B_OK);
    Settle();
}

void PanelTest::ClearWith(int32 answer)
{
    Display().ExpectAlert("What do you want to clear ?", answer);
    ASSERT_EQ(Display().ClickView(id, "Clear Pattern"), B_OK);
    Settle();
}

void PanelTest::AddLearningEntry(const std::string& word)
{
    const int32 before = Snapshot().PatternCount();
    Type(word);
    ClickAdd();
    ASSERT_EQ(Snapshot().PatternCount(), before + 1) << word << " was not stored";
}

PatternStore PanelTest::Snapshot()
{
    PatternStore copy;
    Locked([&] { copy = view->Store(); });
    return copy;
}

ControlStates PanelTest::States()
{
    // Zeroed first, so the fields have defined values even if the window cannot be locked.
    ControlStates s{};
    Locked([&] {
        s.text = view->typing_control->Text();
        s.typingEnabled = view->typing_control->IsEnabled();
        s.testValue = view->test_check_box->Value();
        s.testEnabled = view->test_check_box->IsEnabled();
        s.impostorValue = view->impostor_check_box->Value();
        s.impostorEnabled = view->impostor_check_box->IsEnabled();
        s.addEnabled = view->add_button->IsEnabled();
        s.launchEnabled = view->launch_button->IsEnabled();
        s.clearEnabled = view->clear_button->IsEnabled();
    });
    return s;
}

std::vector<std::string> PanelTest::AlertTexts() const
{
    std::vector<std::string> texts;
    std::vector<bkit::HeadlessBackend::AlertRecord> shown = Display().AlertsShown();
    for (size_t index = alertsBefore; index < shown.size(); index++) {
        texts.push_back(shown[index].info.text);
    }
    return texts;
}

std::vector<std::pair<int32, int32>> PanelTest::Counts() const
{
    std::vector<std::pair<int32, int32>> counts;
    for (const BMessage& message : window->Received(MSG_UPDATE_STATUS)) {
        // A count of -1 means that the message lacks that field.
        counts.emplace_back(message.GetInt32("Scheme", -1), message.GetInt32("Impostors", -1));
    }
    return counts;
}
