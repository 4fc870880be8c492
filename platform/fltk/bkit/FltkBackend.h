/*
 * The display backend for people: real X11 windows drawn with FLTK.
 *
 * FLTK and Xlib live in a display thread of their own, which runs FLTK's event loop; no other
 * thread touches them. Calls from other threads become commands queued to the display thread
 * (woken with Fl::awake); the few that need an answer (window creation, font metrics) wait for
 * it. The display thread never waits for a looper: it posts events to windows with a zero
 * timeout, so a window that waits for a font metric can never deadlock with it.
 *
 * X events are taken from the connection before FLTK sees them (see X11EventIntake); FLTK
 * never sees a key while no popup menu is open, so it neither moves a focus nor closes a window
 * on its own. While a modal window (an alert) is shown, keys go to it and the pointer and the
 * close boxes of the other windows are ignored.
 *
 * The kit's units are scaled to the desktop's scale (see DesktopScale), read when the display
 * opens: windows, display lists and font sizes on the way out, pointer positions on the way in.
 * Font metrics and string widths are measured at the size drawn and given back in units, so
 * what the kit measures is what the screen shows.
 *
 * One backend per process: FLTK's state is global.
 */
#pragma once

#include <DisplayBackend.h>

#include <bkit/DesktopScale.h>
#include <bkit/KitThread.h>
#include <bkit/X11EventIntake.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace bkit {

class FltkWindow;

class FltkBackend final : public DisplayBackend {
public:
    // Opens the X display named by $DISPLAY and starts the display thread. Returns null and
    // sets *error when the display cannot be opened.
    static std::unique_ptr<FltkBackend> Create(std::string* error);
    // Creates the backend and installs it as the kit's display until the application's loop
    // ends. B_ERROR, with *error saying why, when the display cannot be opened; the caller (the
    // program's main) reports it and exits.
    static status_t InstallForLoop(std::string* error);
    ~FltkBackend() override;

    const char* Name() const override { return "fltk"; }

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

    // Draws whatever waits to be drawn and returns once the X server has it (tests).
    void Flush();

    // The desktop's scale, read when the display opened; fixed from then on.
    const DesktopScale& Scale() const { return fScale; }

    // Display thread only, called by the windows.
    void CloseBoxPressed(FltkWindow& window);

    // Display thread only, called by the event intake.
    // Sends without waiting for the looper: one that waits for the display thread would
    // deadlock.
    void Send(const BMessenger& target, BMessage& message);
    // The modal window on top, or null.
    FltkWindow* TopModal() const;
    // Whether a modal window other than this one is shown.
    bool Blocked(const FltkWindow& window) const;

private:
    FltkBackend() = default;

    void ThreadMain(std::string* error, std::mutex* startLock, std::condition_variable* started,
                    bool* done);
    // Queues a command for the display thread; false when the thread has stopped.
    bool Post(std::function<void()> command);
    // Runs the function in the display thread and returns its result; fallback when the
    // thread has stopped.
    template <typename T> T Call(std::function<T()> function, T fallback);
    // Wakes the display thread's loop, which then runs the queued commands.
    void WakeLoop();
    static void Wake(void* self);
    void RunCommands();

    static int SystemEvent(void* event, void* self);

    FltkWindow* FindWindow(int32 id) const;
    void ShowPopupNow(int32 id, int32 popupId, BPoint where, const std::vector<PopupItem>& items);

    KitThread fThread;

    std::mutex fQueueLock;
    std::deque<std::function<void()>> fQueue;
    bool fWakePending = false;
    bool fStopped = false;

    // Display thread only.
    bool fStop = false;
    std::map<int32, std::unique_ptr<FltkWindow>> fWindows;
    std::vector<int32> fModals; // shown modal windows, the last on top
    X11EventIntake fIntake{*this};

    // Written before the display thread reports that it is up; read-only afterwards.
    BRect fScreen;
    DesktopScale fScale;

    std::mutex fMetricsLock;
    std::map<std::tuple<int, float>, FontMetrics> fMetrics;
    std::map<std::tuple<int, float, std::string>, float> fWidths;
};

} // namespace bkit
