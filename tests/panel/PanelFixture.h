/*
 * A control panel in a window on the headless display, driven as a person would drive it:
 * key events go to the window, which routes them through the typing field's filters, and
 * alerts are answered from a script.
 */
#pragma once

#include "Constants.h"
#include "DorrikView.h"
#include "PatternStore.h"

#include <Button.h>
#include <CheckBox.h>
#include <HeadlessBackend.h>
#include <Message.h>
#include <TextControl.h>
#include <Window.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

bkit::HeadlessBackend& Display();

// The window that holds the panel. It keeps the messages that reach it from the panel and its
// check boxes.
class PanelWindow : public BWindow {
public:
    PanelWindow();
    void MessageReceived(BMessage* message) override;

    // Copies of the messages kept, in arrival order.
    std::vector<BMessage> Received(uint32 what) const;

private:
    mutable std::mutex fLock;
    std::vector<BMessage> fReceived;
};

// States of the panel's controls, read under the window's lock.
struct ControlStates {
    std::string text;
    bool typingEnabled;
    int32 testValue;
    bool testEnabled;
    int32 impostorValue;
    bool impostorEnabled;
    bool addEnabled;
    bool launchEnabled;
    bool clearEnabled;
};

class PanelTest : public testing::Test {
public:
    // Answers for the start-up question.
    static constexpr int32 kTestAnEntry = 0;
    static constexpr int32 kRecordPatterns = 1;

protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the panel (answering the start-up question with answer), puts it in a window
    // and shows the window.
    void StartPanel(int32 answer);

    // Waits until the window has handled every message queued so far and those they queued in
    // turn (a key, the button it presses, the handler's count message).
    void Settle();

    // Key events at exact times, in microseconds.
    void Down(int32 key, const std::string& bytes, bigtime_t when);
    void Up(int32 key, const std::string& bytes, bigtime_t when);
    // Types ASCII text key by key: each key is held for hold and the next one goes down gap
    // after the release, from the running clock on. Returns the press times.
    std::vector<bigtime_t> Type(const std::string& text, bigtime_t hold = 80000,
                                bigtime_t gap = 120000);
    // Types ASCII text with exact press and release times (one of each per character, in
    // microseconds), sending the events in time order, so keys may overlap.
    void TypeTimed(const std::string& text, const std::vector<bigtime_t>& presses,
                   const std::vector<bigtime_t>& releases);
    void Backspace();
    // Types the characters one key at a time; '<' stands for Backspace.
    void TypeKeys(const char* keys);
    void PressEnter(int32 key = KEY_ENTER);
    // Presses "Add Entry" with a click, as a person would.
    void ClickAdd();
    // Presses "Clear Entry" and answers its question.
    void ClearWith(int32 answer);
    // Types the word, adds it, and expects it to be stored.
    void AddLearningEntry(const std::string& word);

    ControlStates States();
    // A copy of the panel's pattern store, taken with the window locked.
    PatternStore Snapshot();
    // Runs f with the window locked.
    template <typename F> void Locked(F f)
    {
        ASSERT_TRUE(window->Lock());
        f();
        window->Unlock();
    }

    // The alert texts shown since the test started.
    std::vector<std::string> AlertTexts() const;
    // The counts messages received, as (Scheme, Impostors).
    std::vector<std::pair<int32, int32>> Counts() const;

    PanelWindow* window = nullptr;
    DorrikView* view = nullptr;
    int32 id = -1;
    bigtime_t clock = 5000000;
    size_t alertsBefore = 0;
};

// The press times of an entry, the low 32 bits as the recorder keeps them.
int32 Low32(bigtime_t when);
