/*
 * Stands in for a real display by recording what the kit asks of it and sending windows the
 * messages a user's actions would cause. Calls from the kit change the window records under fLock
 * and signal fChanged; the waiting methods sleep on that condition and test the records again at
 * each signal. Input goes the other way: a message is built, the window's messenger is copied out
 * under the lock, and the send happens after the lock is released. A destroyed window keeps its
 * record, marked as destroyed, so its last display list can still be read while input to it fails.
 * Alerts and popups take their answers from queues that must be filled before they appear.
 */
#include <HeadlessBackend.h>

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <Message.h>
#include <bkit/KeyCodes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bkit {

namespace {

// The timeout is in microseconds from now, so 5000000 is five seconds ahead. The steady clock
// keeps waits unaffected by changes to the system time. The value must be small enough for the
// addition to fit the clock's range, so an "infinite" maximum does not belong here.
std::chrono::steady_clock::time_point Deadline(bigtime_t timeout)
{
    return std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
}

// Counts UTF-8 characters, not bytes, stopping at length bytes or at a NUL, whichever comes first.
int32 CountCharacters(const char* text, int32 length)
{
    int32 count = 0;
    for (int32 i = 0; i < length && text[i] != '\0'; i++) {
        // Continuation bytes have the form 10xxxxxx and are skipped: "é" is the bytes C3 A9, and
        // only C3 counts.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            count++;
        }
    }
    return count;
}

// An empty part is found in any text, so an expectation with an empty part matches whichever alert
// comes next.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// The handler is set from the start, so an alert shown before any set-up already reaches the
// default one.
HeadlessBackend::HeadlessBackend() : fUnexpected(&HeadlessBackend::AbortOnUnexpectedAlert) {}

HeadlessBackend::~HeadlessBackend() = default;

HeadlessBackend& HeadlessBackend::Install()
{
    auto backend = std::make_unique<HeadlessBackend>();
    // Taken before the move: only the owning pointer changes hands, the object stays where it is,
    // so the reference remains good.
    HeadlessBackend& result = *backend;
    InstallDisplayBackend(std::move(backend));
    return result;
}

// Never returns; the int32 result is there only to fit UnexpectedAlertHandler.
int32 HeadlessBackend::AbortOnUnexpectedAlert(const AlertInfo& info)
{
    std::fprintf(stderr, "Unexpected alert \"%s\": \"%s\"; buttons:", info.title.c_str(),
                 info.text.c_str());
    for (const std::string& button : info.buttons) {
        std::fprintf(stderr, " [%s]", button.c_str());
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// DisplayBackend.

status_t HeadlessBackend::CreateWindow(int32 id, const WindowSettings& settings, BMessenger target)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Records are never erased, so the id of a destroyed window counts as in use too and cannot be
    // given to a new one.
    if (fWindows.count(id) != 0) {
        return B_NAME_IN_USE;
    }
    Window& window = fWindows[id];
    window.info.id = id;
    window.info.settings = settings;
    window.target = target;
    // fOrder gains an id exactly when fWindows does, which is why the loops over fOrder can use
    // at() without a check.
    fOrder.push_back(id);
    fChanged.notify_all();
    return B_OK;
}

void HeadlessBackend::DestroyWindow(int32 id)
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at == fWindows.end()) {
        return;
    }
    // Marks the record instead of erasing it: LastList() still works on the window, and KeyUp()
    // can tell a closed window from an id that never existed.
    at->second.info.destroyed = true;
    at->second.info.visible = false;
    at->second.target = BMessenger();
    fChanged.notify_all();
}

void HeadlessBackend::ShowWindow(int32 id, bool show)
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at == fWindows.end() || at->second.info.destroyed) {
        return;
    }
    at->second.info.visible = show;
    fChanged.notify_all();
}

void HeadlessBackend::SetWindowTitle(int32 id, const std::string& title)
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at == fWindows.end()) {
        return;
    }
    at->second.info.settings.title = title;
    fChanged.notify_all();
}

void HeadlessBackend::SetWindowFrame(int32 id, BRect frame)
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at != fWindows.end()) {
        // No signal here, since no wait condition looks at the frame. The mouse helpers read it to
        // work out screen positions.
        at->second.info.settings.frame = frame;
    }
}

void HeadlessBackend::ActivateWindow(int32 id)
{
    BMessenger target;
    {
        std::lock_guard<std::mutex> guard(fLock);
        auto at = fWindows.find(id);
        if (at == fWindows.end() || at->second.info.destroyed) {
            return;
        }
        // Copied so that the send below runs without fLock; a send that blocks then cannot hold up
        // other users of the backend.
        target = at->second.target;
    }
    BMessage message(B_WINDOW_ACTIVATED);
    // Only this window hears of the change; no other window is sent a message with "active" false.
    message.AddBool("active", true);
    target.SendMessage(&message);
}

void HeadlessBackend::Present(int32 id, std::shared_ptr<const DisplayList> list)
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at == fWindows.end() || at->second.info.destroyed) {
        return;
    }
    // The list is replaced, never altered, so a reader still holding the previous one from
    // LastList() is undisturbed.
    at->second.info.list = std::move(list);
    at->second.info.presents++;
    fChanged.notify_all();
}

void HeadlessBackend::ShowPopup(int32 id, int32 popupId, BPoint,
                                const std::vector<PopupItem>& items)
{
    BMessenger target;
    int32 chosen = -1;
    {
        std::lock_guard<std::mutex> guard(fLock);
        auto at = fWindows.find(id);
        if (at == fWindows.end() || at->second.info.destroyed) {
            return;
        }
        target = at->second.target;
        // One queued label is used up per popup, even if no item matches it. With nothing queued
        // the popup is dismissed with -1.
        if (!fPopupChoices.empty()) {
            std::string label = fPopupChoices.front();
            fPopupChoices.pop_front();
            for (size_t i = 0; i < items.size(); i++) {
                // Separators and disabled items cannot be chosen, but they still count in the
                // index: with Open, a separator and Close, the label "Close" gives 2.
                if (!items[i].separator && items[i].enabled && items[i].label == label) {
                    chosen = static_cast<int32>(i);
                    break;
                }
            }
        }
        // Recorded before the answer is sent, so the record is in place by the time the window
        // reacts.
        fPopups.push_back({id, items, chosen});
        fChanged.notify_all();
    }
    BMessage done(kMsgPopupDone);
    done.AddInt32("popup", popupId);
    done.AddInt32("index", chosen);
    target.SendMessage(&done);
}

void HeadlessBackend::AlertShown(int32 id, const AlertInfo& info, BMessenger alertWindow)
{
    int32 answer = -1;
    bool expected = false;
    UnexpectedAlertHandler handler;
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Searched in the order queued, and the first match wins: with "Save" queued before "Save
        // changes", an alert reading "Save changes?" uses up "Save".
        for (auto at = fExpectations.begin(); at != fExpectations.end(); ++at) {
            if (Contains(info.text, at->part) || Contains(info.title, at->part)) {
                answer = at->button;
                expected = true;
                // Erasing invalidates the iterator, so the answer is read first and the loop is
                // left at once.
                fExpectations.erase(at);
                break;
            }
        }
        if (!expected) {
            // The handler is copied out and called without fLock, because the mutex is not
            // recursive: a handler that calls back into the backend would otherwise lock itself
            // out.
            handler = fUnexpected;
        }
    }
    if (!expected) {
        // The default handler aborts here, so an alert nobody expected reaches the records below
        // only under a handler that returns.
        answer = handler ? handler(info) : -1;
    }
    {
        std::lock_guard<std::mutex> guard(fLock);
        // The signal comes before the button press is sent, so a caller woken by WaitForAlerts()
        // may run while the alert is still open. Wait for the window to go if that matters.
        fAlerts.push_back({info, id, answer, expected});
        fChanged.notify_all();
    }
    // A negative answer presses nothing and leaves the alert open.
    if (answer >= 0) {
        BMessage press(kMsgAlertButton);
        press.AddInt32("index", answer);
        alertWindow.SendMessage(&press);
    }
}

FontMetrics HeadlessBackend::GetFontMetrics(const FontSettings& font)
{
    // At size 24 the scale is 2, giving ascent 20, descent 6 and leading 2.
    float scale = font.size / 12;
    return FontMetrics{10 * scale, 3 * scale, 1 * scale};
}

float HeadlessBackend::StringWidth(const FontSettings& font, const char* text, int32 length)
{
    if (text == nullptr || length <= 0) {
        return 0;
    }
    float perCharacter = font.face == FontSettings::kBold ? 8 : 7;
    // length is in bytes but the width goes by characters: "Open" in bold at size 12 is 8 * 1 * 4
    // = 32 wide.
    return perCharacter * (font.size / 12) * static_cast<float>(CountCharacters(text, length));
}

BRect HeadlessBackend::ScreenFrame()
{
    std::lock_guard<std::mutex> guard(fLock);
    return fScreen;
}

void HeadlessBackend::SetScreenFrame(BRect frame)
{
    std::lock_guard<std::mutex> guard(fLock);
    // No window is told of the new size; it shows in the next ScreenFrame() call.
    fScreen = frame;
}

// What windows show.

std::vector<HeadlessBackend::WindowInfo> HeadlessBackend::Windows() const
{
    std::lock_guard<std::mutex> guard(fLock);
    std::vector<WindowInfo> result;
    for (int32 id : fOrder) {
        const Window& window = fWindows.at(id);
        if (!window.info.destroyed) {
            result.push_back(window.info);
        }
    }
    return result;
}

// Hidden windows are found too, unlike in WaitForWindow(). If several share the title, the one
// created first is returned.
int32 HeadlessBackend::FindWindow(const std::string& title) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (int32 id : fOrder) {
        const Window& window = fWindows.at(id);
        if (!window.info.destroyed && window.info.settings.title == title) {
            return id;
        }
    }
    return -1;
}

// Also succeeds for a destroyed window, so check info->destroyed. A null info just asks whether
// the id is known.
bool HeadlessBackend::GetWindow(int32 id, WindowInfo* info) const
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at == fWindows.end()) {
        return false;
    }
    if (info != nullptr) {
        *info = at->second.info;
    }
    return true;
}

int32 HeadlessBackend::WaitForWindow(const std::string& title, bigtime_t timeout)
{
    std::unique_lock<std::mutex> guard(fLock);
    int32 found = -1;
    // The condition is tested before sleeping, so a window already on show is returned at once,
    // and once more at the deadline. It sets found while fLock is held.
    fChanged.wait_until(guard, Deadline(timeout), [&] {
        for (int32 id : fOrder) {
            const Window& window = fWindows.at(id);
            if (!window.info.destroyed && window.info.visible &&
                window.info.settings.title == title) {
                found = id;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool HeadlessBackend::WaitForWindowDestroyed(int32 id, bigtime_t timeout)
{
    std::unique_lock<std::mutex> guard(fLock);
    return fChanged.wait_until(guard, Deadline(timeout), [&] {
        auto at = fWindows.find(id);
        // An id that was never created counts as gone and returns true at once.
        return at == fWindows.end() || at->second.info.destroyed;
    });
}

bool HeadlessBackend::WaitForWindowGone(const std::string& title, bigtime_t timeout)
{
    std::unique_lock<std::mutex> guard(fLock);
    return fChanged.wait_until(guard, Deadline(timeout), [&] {
        for (const auto& [id, window] : fWindows) {
            // Hidden windows still hold their title here. A window given another title satisfies
            // the wait as well as a destroyed one, and so does a title not yet in use.
            if (!window.info.destroyed && window.info.settings.title == title) {
                return false;
            }
        }
        return true;
    });
}

bool HeadlessBackend::Sync(int32 id, bigtime_t timeout)
{
    BMessenger target = TargetOf(id);
    if (!target.IsValid()) {
        return false;
    }
    BMessage sync(kMsgSync);
    BMessage reply;
    // The timeout applies to delivery and to the reply separately, so the call can last up to
    // about twice as long. Do not call it from the window's own thread, which would be waiting for
    // itself.
    if (target.SendMessage(&sync, &reply, timeout, timeout) != B_OK) {
        return false;
    }
    return reply.what == kMsgSync;
}

std::shared_ptr<const DisplayList> HeadlessBackend::LastList(int32 id) const
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    return at == fWindows.end() ? nullptr : at->second.info.list;
}

std::vector<std::string> HeadlessBackend::Strings(int32 id) const
{
    std::vector<std::string> result;
    // LastList() holds the lock only while copying the pointer; the list is const and kept alive
    // by that copy, so it is read without the lock.
    if (auto list = LastList(id)) {
        for (const DisplayOp& op : list->ops) {
            if (op.kind == DisplayOp::Kind::kDrawString) {
                result.push_back(op.text);
            }
        }
    }
    return result;
}

bool HeadlessBackend::FindString(int32 id, const std::string& part, DisplayOp* found) const
{
    if (auto list = LastList(id)) {
        for (const DisplayOp& op : list->ops) {
            if (op.kind == DisplayOp::Kind::kDrawString && Contains(op.text, part)) {
                if (found != nullptr) {
                    *found = op;
                }
                return true;
            }
        }
    }
    return false;
}

bool HeadlessBackend::ViewFrame(int32 id, const std::string& viewName, BRect* frame) const
{
    if (auto list = LastList(id)) {
        for (const ViewRect& view : list->views) {
            if (view.name == viewName) {
                if (frame != nullptr) {
                    *frame = view.frame;
                }
                return true;
            }
        }
    }
    return false;
}

// Input.

bool HeadlessBackend::WasCreated(int32 id) const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fWindows.find(id) != fWindows.end();
}

// Gives an invalid messenger for an unknown or destroyed window, which callers detect with
// IsValid().
BMessenger HeadlessBackend::TargetOf(int32 id) const
{
    std::lock_guard<std::mutex> guard(fLock);
    auto at = fWindows.find(id);
    if (at == fWindows.end() || at->second.info.destroyed) {
        return BMessenger();
    }
    return at->second.target;
}

status_t HeadlessBackend::PostTo(int32 id, BMessage& message)
{
    BMessenger target = TargetOf(id);
    if (!target.IsValid()) {
        // KeyUp() depends on this exact code to recognise a window that has closed.
        return B_BAD_PORT_ID;
    }
    return target.SendMessage(&message);
}

status_t HeadlessBackend::Post(int32 id, const BMessage& message)
{
    BMessage copy(message);
    return PostTo(id, copy);
}

namespace {

BMessage KeyMessage(uint32 what, int32 key, const std::string& bytes, uint32 modifiers,
                    bigtime_t when)
{
    BMessage message(what);
    // Zero means "now", so a stamp of 0 cannot itself be sent.
    message.AddInt64("when", when != 0 ? when : system_time());
    message.AddInt32("key", key);
    message.AddInt32("modifiers", static_cast<int32>(modifiers));
    message.AddString("bytes", bytes);
    // The first byte as a signed value: "é" starts with C3, which becomes -61. Empty text gives 0.
    message.AddInt8("byte", static_cast<int8>(bytes.empty() ? 0 : bytes[0]));
    return message;
}

} // namespace

status_t HeadlessBackend::KeyDown(int32 id, int32 key, const std::string& bytes, uint32 modifiers,
                                  bigtime_t when)
{
    BMessage message = KeyMessage(B_KEY_DOWN, key, bytes, modifiers, when);
    return PostTo(id, message);
}

status_t HeadlessBackend::KeyUp(int32 id, int32 key, const std::string& bytes, uint32 modifiers,
                                bigtime_t when)
{
    BMessage message = KeyMessage(B_KEY_UP, key, bytes, modifiers, when);
    status_t status = PostTo(id, message);
    // A key-down may close its window (a key that answers an alert): the key still comes up,
    // and its release reaches no window, as on a real display.
    if (status == B_BAD_PORT_ID && WasCreated(id)) {
        return B_OK;
    }
    return status;
}

status_t HeadlessBackend::PressKey(int32 id, int32 key, const std::string& bytes, uint32 modifiers)
{
    // If the key-down cannot be delivered, no key-up follows.
    if (status_t status = KeyDown(id, key, bytes, modifiers); status != B_OK) {
        return status;
    }
    return KeyUp(id, key, bytes, modifiers);
}

status_t HeadlessBackend::TypeText(int32 id, const std::string& text)
{
    for (char c : text) {
        int32 key = 0;
        bool shift = false;
        // Works byte by byte and stops at the first one without a key; the characters before it
        // have already been sent.
        if (!KeyForCharacter(c, &key, &shift)) {
            return B_BAD_VALUE;
        }
        std::string bytes(1, c);
        // Shift shows only in the modifiers of the key's own messages; no separate message
        // announces Shift going down or up.
        if (status_t status =
                PressKey(id, key, bytes, shift ? static_cast<uint32>(B_SHIFT_KEY) : 0u);
            status != B_OK) {
            return status;
        }
    }
    return B_OK;
}

namespace {

BMessage MouseMessage(uint32 what, BPoint where, BPoint screen, uint32 buttons, int32 clicks)
{
    BMessage message(what);
    message.AddInt64("when", system_time());
    message.AddPoint("where", where);
    message.AddPoint("screen_where", screen);
    message.AddInt32("buttons", static_cast<int32>(buttons));
    message.AddInt32("modifiers", 0);
    // Only a mouse-down carries a click count; for the other kinds the argument is ignored.
    if (what == B_MOUSE_DOWN) {
        message.AddInt32("clicks", clicks);
    }
    return message;
}

} // namespace

status_t HeadlessBackend::MouseDown(int32 id, BPoint where, uint32 buttons, int32 clicks)
{
    WindowInfo info;
    if (!GetWindow(id, &info)) {
        return B_BAD_PORT_ID;
    }
    BMessage message =
        MouseMessage(B_MOUSE_DOWN, where, where + info.settings.frame.LeftTop(), buttons, clicks);
    return PostTo(id, message);
}

status_t HeadlessBackend::MouseUp(int32 id, BPoint where)
{
    WindowInfo info;
    if (!GetWindow(id, &info)) {
        return B_BAD_PORT_ID;
    }
    // Buttons are 0 because the field tells what is still held after the release.
    BMessage message = MouseMessage(B_MOUSE_UP, where, where + info.settings.frame.LeftTop(), 0, 0);
    return PostTo(id, message);
}

status_t HeadlessBackend::MouseMoved(int32 id, BPoint where, uint32 buttons)
{
    WindowInfo info;
    if (!GetWindow(id, &info)) {
        return B_BAD_PORT_ID;
    }
    BMessage message =
        MouseMessage(B_MOUSE_MOVED, where, where + info.settings.frame.LeftTop(), buttons, 0);
    return PostTo(id, message);
}

status_t HeadlessBackend::Click(int32 id, BPoint where)
{
    if (status_t status = MouseDown(id, where); status != B_OK) {
        return status;
    }
    // If the mouse-down has already closed the window, this gives B_BAD_PORT_ID; mouse-ups have no
    // exception like the one in KeyUp().
    return MouseUp(id, where);
}

status_t HeadlessBackend::ClickView(int32 id, const std::string& viewName)
{
    BRect frame;
    if (!ViewFrame(id, viewName, &frame)) {
        return B_NAME_NOT_FOUND;
    }
    // A frame from (10, 20) to (50, 40) is clicked at (30, 30).
    return Click(id, BPoint((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2));
}

status_t HeadlessBackend::ClickString(int32 id, const std::string& part)
{
    DisplayOp op;
    if (!FindString(id, part, &op)) {
        return B_NAME_NOT_FOUND;
    }
    float width = StringWidth(op.font, op.text.c_str(), static_cast<int32>(op.text.size()));
    float ascent = GetFontMetrics(op.font).ascent;
    // Aims at the middle of the whole string, not of the matching part, half an ascent above the
    // baseline. Plain "File" at size 12 drawn from (10, 20) is 28 wide with ascent 10, so the
    // click lands at (24, 15).
    return Click(id, BPoint(op.from.x + width / 2, op.from.y - ascent / 2));
}

status_t HeadlessBackend::CloseWindow(int32 id)
{
    // This only asks: the window decides in its own thread, so use WaitForWindowDestroyed() to
    // learn that it closed.
    BMessage message(B_QUIT_REQUESTED);
    return PostTo(id, message);
}

// Alerts and popups.

void HeadlessBackend::ExpectAlert(const std::string& part, int32 buttonIndex)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Must be queued before the alert is shown; an alert already recorded is not looked at again.
    fExpectations.push_back({part, buttonIndex});
}

int32 HeadlessBackend::PendingAlertExpectations() const
{
    std::lock_guard<std::mutex> guard(fLock);
    // Anything left at the end of a test is an alert that was expected but never came.
    return static_cast<int32>(fExpectations.size());
}

void HeadlessBackend::ClearAlertExpectations()
{
    std::lock_guard<std::mutex> guard(fLock);
    fExpectations.clear();
}

void HeadlessBackend::SetUnexpectedAlertHandler(UnexpectedAlertHandler handler)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Keeps fUnexpected from ever being empty. An alert already being handled goes on with the
    // handler it copied.
    fUnexpected = handler ? std::move(handler) : &HeadlessBackend::AbortOnUnexpectedAlert;
}

std::vector<HeadlessBackend::AlertRecord> HeadlessBackend::AlertsShown() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fAlerts;
}

bool HeadlessBackend::WaitForAlerts(size_t count, bigtime_t timeout)
{
    std::unique_lock<std::mutex> guard(fLock);
    // Counts all alerts since the backend was made, as the records are never cleared: after two
    // alerts, waiting for the next one takes a count of 3.
    return fChanged.wait_until(guard, Deadline(timeout), [&] { return fAlerts.size() >= count; });
}

void HeadlessBackend::ChoosePopup(const std::string& label)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Labels are used strictly in order, one per popup, without the search for a match that alerts
    // get.
    fPopupChoices.push_back(label);
}

std::vector<HeadlessBackend::PopupRecord> HeadlessBackend::PopupsShown() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fPopups;
}

} // namespace bkit
