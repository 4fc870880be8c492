/*
 * The display backend: the only way the kit reaches a screen.
 *
 * Looper threads never draw. A window's thread renders its view tree into a DisplayList
 * (rectangles, lines, strings, bevels, colours, fonts, clips, in window coordinates) and hands
 * the whole list to Present(); the backend repaints from the latest list it was given. Input goes
 * the other way: the backend turns every event into a BMessage (B_KEY_DOWN, B_KEY_UP,
 * B_MODIFIERS_CHANGED, B_MOUSE_DOWN, B_MOUSE_UP, B_MOUSE_MOVED, B_QUIT_REQUESTED for the close
 * box, B_WINDOW_ACTIVATED) and sends it to the window through the messenger given at creation.
 *
 * Every member may be called from any thread; implementations synchronise themselves.
 * Two backends exist: a headless one for tests and one that draws real X11 windows.
 */
#pragma once

#include <GraphicsDefs.h>
#include <Messenger.h>
#include <Rect.h>
#include <SupportDefs.h>

#include <memory>
#include <string>
#include <vector>

namespace bkit {

struct FontSettings {
    enum Face : uint8 { kPlain, kBold, kFixed };
    Face face = kPlain;
    float size = 12;
    bool operator==(const FontSettings&) const = default;
};

struct FontMetrics {
    float ascent = 0;
    float descent = 0;
    float leading = 0;
};

struct DisplayOp {
    enum class Kind : uint8 {
        kFillRect,    // rect, color
        kStrokeRect,  // rect, color (one-pixel outline on the rect's edges)
        kStrokeLine,  // from, to, color
        kFillEllipse, // rect, color
        kStrokeEllipse,
        kDrawString, // text, from (baseline start), font, color
        kBevel,      // rect, raised: light top-left and dark bottom-right edges (or reverse)
        kPushClip,   // rect: later ops are clipped to it (intersected with the current clip)
        kPopClip,
    };
    Kind kind = Kind::kFillRect;
    rgb_color color{0, 0, 0, 255};
    BRect rect;
    BPoint from;
    BPoint to;
    std::string text;
    FontSettings font;
    bool raised = true;
    // Name of the view that drew the op, for tests and debugging.
    std::string view;
};

// Where a view lay when the list was made, for tests and input injection.
struct ViewRect {
    std::string name;
    BRect frame; // window coordinates
};

struct DisplayList {
    rgb_color background{216, 216, 216, 255};
    std::vector<DisplayOp> ops;
    // Every visible view, in drawing order (parents before children).
    std::vector<ViewRect> views;
};

struct WindowSettings {
    BRect frame; // the content area, in screen coordinates
    std::string title;
    uint32 type = 0;  // window_type of the interface kit
    uint32 flags = 0; // window flags (B_NOT_RESIZABLE, B_NOT_ZOOMABLE, ...)
    bool modal = false;
    int32 parent = -1; // a modal window stays above and transient for this window
    // What a window manager shows for the window, when it differs from title (dialogs).
    std::string displayTitle;
};

struct PopupItem {
    std::string label;
    std::string shortcut; // shown at the right, e.g. "Ctrl+W"; may be empty
    bool separator = false;
    bool enabled = true;
};

struct AlertInfo {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    int32 type = 0; // alert_type
};

// Kit-internal codes the backend sends to windows.
enum : uint32 {
    // A popup closed: "popup" (int32, the id given to ShowPopup), "index" (int32, -1: none).
    kMsgPopupDone = FourCC("_PPD"),
    // Press an alert's button: "index" (int32). Sent by a backend that answers alerts itself.
    kMsgAlertButton = FourCC("_ABP"),
    // Answered with a reply once the window has handled every message queued before it.
    kMsgSync = FourCC("_SYN"),
};

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    virtual const char* Name() const = 0;

    // Windows, by an id the kit chooses. Events for the window go to target.
    virtual status_t CreateWindow(int32 id, const WindowSettings& settings, BMessenger target) = 0;
    virtual void DestroyWindow(int32 id) = 0;
    virtual void ShowWindow(int32 id, bool show) = 0;
    virtual void SetWindowTitle(int32 id, const std::string& title) = 0;
    // The content area in screen coordinates.
    virtual void SetWindowFrame(int32 id, BRect frame) = 0;
    virtual void ActivateWindow(int32 id) = 0;
    // Replaces what the window shows.
    virtual void Present(int32 id, std::shared_ptr<const DisplayList> list) = 0;

    // Opens a popup menu at a point of the window; the choice comes back as kMsgPopupDone.
    virtual void ShowPopup(int32 id, int32 popupId, BPoint where,
                           const std::vector<PopupItem>& items) = 0;

    // An alert window was shown and waits for a button (kMsgAlertButton to alertWindow answers
    // it). A backend with a person in front of it does nothing here.
    virtual void AlertShown(int32 id, const AlertInfo& info, BMessenger alertWindow) = 0;

    virtual FontMetrics GetFontMetrics(const FontSettings& font) = 0;
    virtual float StringWidth(const FontSettings& font, const char* text, int32 length) = 0;
    virtual BRect ScreenFrame() = 0;
};

// The kit's display is chosen by the program, in sight: the executable's main opens its backend
// and installs it before the first window or font (a display that cannot be opened is an error
// it reports and exits on); tests install theirs. Nothing is installed behind the program's
// back.

// The installed backend, shared with the caller for the length of its use (transfer full of
// one reference), so uninstalling it meanwhile cannot delete it under the caller. Calling it
// with none installed is a programming error: it prints why and aborts.
std::shared_ptr<DisplayBackend> Display();
// Installs a backend (transfer full), in place of the one installed before.
void InstallDisplayBackend(std::unique_ptr<DisplayBackend> backend);
// Installs a backend (transfer full) that ends with the application's loop: the loop-end hooks
// uninstall it, so its threads do not outlive BApplication::Run().
void InstallDisplayBackendForLoop(std::unique_ptr<DisplayBackend> backend);
// Removes the installed backend; it is deleted once the last caller using it lets go.
void UninstallDisplayBackend();
bool HasDisplayBackend();

} // namespace bkit
