/*
 * The headless display backend: no drawing, deterministic metrics, input injected by tests.
 *
 * Fonts measure 7 pixels a character for the plain and fixed faces and 8 for bold, scaled by
 * size/12; at 12 points ascent 10, descent 3, leading 1. The backend keeps the last display list
 * of every window, so tests can read what a window shows and where. Input helpers post the
 * messages a real display would send (key-downs and key-ups with "key", "bytes", "modifiers"
 * and "when"; mouse-downs and mouse-ups; the close box) to the window's looper.
 *
 * Alerts are answered from a script: ExpectAlert() queues an expected alert (by a part of its
 * text or title) with the button to press; when an alert is shown the first matching expectation
 * is used and the button is pressed by posting bkit::kMsgAlertButton to the alert. An alert that
 * nothing expects goes to the unexpected-alert handler; the default one prints the alert and
 * aborts the process, so a test never hangs on a forgotten question. Popup menus are answered
 * the same way by ChoosePopup().
 *
 * Every member is thread-safe.
 */
#pragma once

#include <DisplayBackend.h>
#include <Messenger.h>
#include <OS.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bkit {

class HeadlessBackend : public DisplayBackend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // Makes a headless backend, installs it as the kit's display and returns it (transfer
    // none); the kit owns it until UninstallDisplayBackend().
    static HeadlessBackend& Install();

    // DisplayBackend.
    const char* Name() const override { return "headless"; }
    status_t CreateWindow(int32 id, const WindowSettings& settings, BMessenger target) override;
    void DestroyWindow(int32 id) override;
    void ShowWindow(int32 id, bool show) override;
    void SetWindowTitle(int32 id, const std::string& title) override;
    void SetWindowFrame(int32 id, BRect frame) override;
    void ActivateWindow(int32 id) override;
    void Present(int32 id, std::shared_ptr<const DisplayList> list) override;
    void ShowPopup(int32 id, int32 popupId, BPoint where,
                   const std::vector<PopupItem>& items) override;
    void AlertShown(int32 id, const AlertInfo& info, BMessenger alertWindow) override;
    FontMetrics GetFontMetrics(const FontSettings& font) override;
    float StringWidth(const FontSettings& font, const char* text, int32 length) override;
    BRect ScreenFrame() override;

    // What a window is and shows.
    struct WindowInfo {
        int32 id = -1;
        WindowSettings settings;
        bool visible = false;
        bool destroyed = false;
        int32 presents = 0; // how many display lists it was given
        std::shared_ptr<const DisplayList> list;
    };
    // Live windows (not destroyed), in creation order.
    std::vector<WindowInfo> Windows() const;
    // The live window with the title, or -1.
    int32 FindWindow(const std::string& title) const;
    bool GetWindow(int32 id, WindowInfo* info) const;
    // Waits until a visible live window with the title exists; its id, or -1 at the deadline.
    int32 WaitForWindow(const std::string& title, bigtime_t timeout);
    // Waits until the window has left the display; false at the deadline.
    bool WaitForWindowDestroyed(int32 id, bigtime_t timeout);
    // Waits until no live window has the title; false at the deadline.
    bool WaitForWindowGone(const std::string& title, bigtime_t timeout);
    // Waits until the window's looper has handled every message queued before this call (it
    // posts a message and waits for its answer); false at the deadline or when it is gone.
    bool Sync(int32 id, bigtime_t timeout = 5000000);
    // The last display list the window presented (null before the first).
    std::shared_ptr<const DisplayList> LastList(int32 id) const;
    // The texts the window draws, in drawing order.
    std::vector<std::string> Strings(int32 id) const;
    // The first DrawString op whose text contains the part; false when none.
    bool FindString(int32 id, const std::string& part, DisplayOp* op = nullptr) const;
    // The frame of the first view with the name in the last display list (window coordinates).
    bool ViewFrame(int32 id, const std::string& viewName, BRect* frame) const;

    // Input. when = 0 takes system_time(). Each posts to the window's looper and returns the
    // post's status; the window handles it later, in its own thread. A key-up for a window that
    // has gone meanwhile (its key-down closed it) reaches nothing and is B_OK.
    status_t KeyDown(int32 id, int32 key, const std::string& bytes, uint32 modifiers = 0,
                     bigtime_t when = 0);
    status_t KeyUp(int32 id, int32 key, const std::string& bytes, uint32 modifiers = 0,
                   bigtime_t when = 0);
    // A key-down and its key-up.
    status_t PressKey(int32 id, int32 key, const std::string& bytes, uint32 modifiers = 0);
    // Types ASCII text key by key (down, up), with the US keyboard's codes.
    status_t TypeText(int32 id, const std::string& text);
    status_t MouseDown(int32 id, BPoint where, uint32 buttons = 1, int32 clicks = 1);
    status_t MouseUp(int32 id, BPoint where);
    status_t MouseMoved(int32 id, BPoint where, uint32 buttons = 0);
    // A mouse-down and mouse-up at the point (window coordinates).
    status_t Click(int32 id, BPoint where);
    // A click in the middle of the named view as the last display list shows it;
    // B_NAME_NOT_FOUND when no such view was drawn.
    status_t ClickView(int32 id, const std::string& viewName);
    // A click in the middle of the first drawn string that contains part (a menu title, say);
    // B_NAME_NOT_FOUND when no such string was drawn.
    status_t ClickString(int32 id, const std::string& part);
    // The close box: B_QUIT_REQUESTED to the window.
    status_t CloseWindow(int32 id);
    // Posts any message to the window (a copy).
    status_t Post(int32 id, const BMessage& message);

    // Alerts.
    struct AlertRecord {
        AlertInfo info;
        int32 window = -1; // the alert's window id (its last display list stays readable)
        int32 answer = -1; // the button pressed for it, -1 while unanswered
        bool expected = false;
    };
    // The next alert whose text or title contains part is answered with button index.
    void ExpectAlert(const std::string& part, int32 buttonIndex);
    // Expectations not yet used.
    int32 PendingAlertExpectations() const;
    void ClearAlertExpectations();
    // Called for an alert nothing expects; returns the button to press (-1: press none).
    using UnexpectedAlertHandler = std::function<int32(const AlertInfo&)>;
    // Null restores the default handler (print and abort).
    void SetUnexpectedAlertHandler(UnexpectedAlertHandler handler);
    std::vector<AlertRecord> AlertsShown() const;
    // Waits until at least count alerts have been shown; false at the deadline.
    bool WaitForAlerts(size_t count, bigtime_t timeout);

    // Popups.
    struct PopupRecord {
        int32 window = -1;
        std::vector<PopupItem> items;
        int32 chosen = -1;
    };
    // The next popup is answered with the item with this label (none when absent: -1).
    void ChoosePopup(const std::string& label);
    std::vector<PopupRecord> PopupsShown() const;

    // Screen size (default 1024 x 768).
    void SetScreenFrame(BRect frame);

    // The default unexpected-alert handler: prints the alert to stderr and aborts.
    static int32 AbortOnUnexpectedAlert(const AlertInfo& info);

private:
    struct Window {
        WindowInfo info;
        BMessenger target;
    };
    struct Expectation {
        std::string part;
        int32 button;
    };

    BMessenger TargetOf(int32 id) const;
    // Whether a window with this id was ever created (it may be gone since).
    bool WasCreated(int32 id) const;
    status_t PostTo(int32 id, BMessage& message);

    mutable std::mutex fLock;
    std::condition_variable fChanged;
    std::map<int32, Window> fWindows;
    std::vector<int32> fOrder;
    std::deque<Expectation> fExpectations;
    UnexpectedAlertHandler fUnexpected;
    std::vector<AlertRecord> fAlerts;
    std::deque<std::string> fPopupChoices;
    std::vector<PopupRecord> fPopups;
    BRect fScreen{0, 0, 1023, 767};
};

} // namespace bkit
