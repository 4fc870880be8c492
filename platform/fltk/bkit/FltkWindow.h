/*
 * One kit window on the screen: a double-buffered FLTK window that repaints itself from the
 * latest display list its kit window presented, and hands pointer events and the close box to
 * the backend. Its frame and its lists are in the kit's units, scaled to the backend's
 * DesktopScale. Lives in the display thread only.
 */
#pragma once

#include <DisplayBackend.h>
#include <bkit/DesktopScale.h>

#include <FL/Fl_Double_Window.H>

#include <memory>

namespace bkit {

class FltkBackend;

class FltkWindow : public Fl_Double_Window {
public:
    // backend is not owned and outlives the window.
    FltkWindow(FltkBackend& backend, int32 id, const WindowSettings& settings, BMessenger target);

    int32 Id() const { return fId; }
    const BMessenger& Target() const { return fTarget; }
    const WindowSettings& Settings() const { return fSettings; }
    // Whether the window has the keyboard, as last reported to the kit.
    bool Active() const { return fActive; }
    void SetActive(bool active) { fActive = active; }

    void SetList(std::shared_ptr<const DisplayList> list);
    // Moves and sizes the content area (screen coordinates, in units).
    void SetFrame(BRect frame);

    void draw() override;
    int handle(int event) override;

private:
    void ApplySizeLimits();

    FltkBackend& fBackend;
    int32 fId;
    WindowSettings fSettings;
    BMessenger fTarget;
    std::shared_ptr<const DisplayList> fList;
    bool fActive = false;
};

// Replays a display list with FLTK's drawing calls, in the current window's coordinates: the
// list's units scaled to pixels; width and height are the window's, in pixels.
void PaintDisplayList(const DisplayList& list, const DesktopScale& scale, int width, int height);

// FLTK's font of a kit font, and its size in pixels at the scale.
int FltkFontFace(const FontSettings& font);
int FltkFontSize(const FontSettings& font, const DesktopScale& scale);

} // namespace bkit
