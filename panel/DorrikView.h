/*
 * DorrikView: the control panel that fills the main window below its menu bar.
 *
 * It holds the typing field, the "Test this entry" and "Impostors" check boxes and the "Add
 * Entry", "Clear Entry" and "Execute" buttons. The constructor creates and places them and asks
 * whether this run tests an entry or records patterns; AllAttached wires the buttons to the
 * view and installs the key filters on the typing field. Key messages from the filters fill
 * the recording of the view's pattern store (RecordKeyEvent); "Add Entry" turns the recording into
 * a stored pattern or the test vector (AddPattern); "Clear Entry" discards the recording or every
 * pattern (ClearPattern); "Execute" sends the patterns or the test vector to the server
 * (LaunchProcess).
 *
 * Every handler runs in the window's thread. Handlers that touch the controls call Valid()
 * first and return when it yields false. The view owns its pattern store, which belongs to the
 * view's window like the controls: it is used in the window's thread or with the window locked.
 */
#pragma once

#include "PatternStore.h"

#include <View.h>

class BButton;
class BCheckBox;
class BMessage;
class BTextControl;

class DorrikView : public BView {
public:
    // Builds the controls and asks the start-up question in a modal alert; returns once the
    // user has answered. resizingMode is the view's resizing mode.
    explicit DorrikView(uint32 resizingMode);
    ~DorrikView() override;

    void MessageReceived(BMessage* message) override;
    void AllAttached() override;

    // Handlers of the buttons' messages; the messages' contents are not read, and the caller
    // keeps them.
    void AddPattern(BMessage* message);
    void ClearPattern(BMessage* message);
    void LaunchProcess(BMessage* message);

    // Records one MSG_KEY_PRESSED or MSG_KEY_RELEASED in the pattern store; a MSG_KEY_REPEATED
    // only marks the entry as one to refuse.
    void RecordKeyEvent(BMessage* message);

    // True when all six controls exist; otherwise reports the first missing one through
    // ierror and yields false.
    bool Valid();
    // Enables "Add Entry" exactly when the typing field holds text.
    void SetButtonState();

    // The six controls, created by the constructor and owned by the view hierarchy from then
    // on. They are public so that the service client and the tests reach them.
    BTextControl* typing_control = nullptr;
    BCheckBox* test_check_box = nullptr;
    BCheckBox* impostor_check_box = nullptr;
    BButton* add_button = nullptr;
    BButton* clear_button = nullptr;
    BButton* launch_button = nullptr;

    // The recording, the stored patterns and the test vector; for the view's window only.
    PatternStore& Store() { return fStore; }
    const PatternStore& Store() const { return fStore; }

private:
    // Tells the user why the entry is refused, then empties the recording and the field.
    void RefuseEntry(const char* text);
    // Posts MSG_UPDATE_STATUS with the pattern counts to the view's window, if it has one.
    void PostCounts();

    PatternStore fStore;
};
