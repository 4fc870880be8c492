#include <bkit/FltkBackend.h>
#include <bkit/FltkWindow.h>
#include <bkit/X11WindowHints.h>

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <Message.h>
#include <OS.h>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace bkit {

namespace {

// Caches of string widths are dropped whole when they reach this many entries.
constexpr size_t kMaxCachedWidths = 8192;

// FLTK's shortcut of a shortcut text such as "Ctrl+W" or "Alt+Q"; 0 when it has no form FLTK
// shows.
int FltkShortcut(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    int mods = 0;
    std::string rest = text;
    for (;;) {
        if (rest.rfind("Ctrl+", 0) == 0) {
            mods |= FL_CTRL;
            rest.erase(0, 5);
        } else if (rest.rfind("Alt+", 0) == 0) {
            mods |= FL_ALT;
            rest.erase(0, 4);
        } else if (rest.rfind("Shift+", 0) == 0) {
            mods |= FL_SHIFT;
            rest.erase(0, 6);
        } else {
            break;
        }
    }
    if (rest.size() != 1) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(rest[0]);
    return mods | (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// A menu label drawn as it is: FLTK would read '&' as an underline mark and a leading '@' as
// a symbol.
std::string PlainMenuLabel(const std::string& label)
{
    std::string out;
    for (char c : label) {
        if (c == '&' || c == '@') {
            out += c;
        }
        out += c;
    }
    return out;
}

} // namespace

std::unique_ptr<FltkBackend> FltkBackend::Create(std::string* error)
{
    std::unique_ptr<FltkBackend> backend(new FltkBackend());
    std::mutex startLock;
    std::condition_variable started;
    bool done = false;
    std::string failure;
    FltkBackend* self = backend.get();
    if (self->fThread.Start("display", [self, &failure, &startLock, &started, &done] {
            self->ThreadMain(&failure, &startLock, &started, &done);
        }) != B_OK) {
        if (error != nullptr) {
            *error = "cannot start the display thread";
        }
        return nullptr;
    }
    {
        std::unique_lock lock(startLock);
        started.wait(lock, [&] { return done; });
    }
    if (!failure.empty()) {
        backend->fThread.Join();
        if (error != nullptr) {
            *error = failure;
        }
        return nullptr;
    }
    return backend;
}

void FltkBackend::ThreadMain(std::string* error, std::mutex* startLock,
                             std::condition_variable* started, bool* done)
{
    auto report = [&](const std::string& failure) {
        std::lock_guard lock(*startLock);
        *error = failure;
        *done = true;
        started->notify_one();
    };

    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        std::string what = name != nullptr && name[0] != '\0' ? std::string("\"") + name + "\""
                                                              : std::string("(DISPLAY is not set)");
        {
            std::lock_guard lock(fQueueLock);
            fStopped = true;
        }
        report("cannot open the X display " + what + ": set DISPLAY or run under an X server");
        return;
    }
    // The first lock makes this thread FLTK's main thread and turns Fl::awake on.
    Fl::lock();
    fl_open_display(display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(fl_display, True, &supported);
    Fl::add_system_handler(&FltkBackend::SystemEvent, this);
    fIntake.OpenInputMethod();
    fScale = DesktopScale::FromDesktop(XResourceManagerString(display), std::getenv("GDK_SCALE"));
    // The kit sees the screen in its units.
    fScreen = BRect(0, 0, std::floor(static_cast<float>(Fl::w()) / fScale.Factor()) - 1,
                    std::floor(static_cast<float>(Fl::h()) / fScale.Factor()) - 1);
    report("");

    try {
        while (!fStop) {
            Fl::wait(1.0);
            RunCommands();
        }
    } catch (const std::exception& e) {
        // The display ends here; the windows' calls get their fallbacks from now on.
        std::fprintf(stderr, "display thread: %s; the display is closed\n", e.what());
    }

    {
        std::lock_guard lock(fQueueLock);
        fStopped = true;
    }
    // Commands queued meanwhile still run, so no caller waits for an answer forever.
    RunCommands();
    fIntake.Close();
    fModals.clear();
    for (auto& entry : fWindows) {
        entry.second->hide();
    }
    fWindows.clear();
    Fl::remove_system_handler(&FltkBackend::SystemEvent);
    Fl::flush();
    Fl::unlock();
}

FltkBackend::~FltkBackend()
{
    if (fThread.IsJoinable()) {
        Post([this] { fStop = true; });
        fThread.Join();
    }
}

status_t FltkBackend::InstallForLoop(std::string* error)
{
    std::unique_ptr<FltkBackend> backend = Create(error);
    if (backend == nullptr) {
        return B_ERROR;
    }
    InstallDisplayBackendForLoop(std::move(backend));
    return B_OK;
}

bool FltkBackend::Post(std::function<void()> command)
{
    bool wake = false;
    {
        std::lock_guard lock(fQueueLock);
        if (fStopped) {
            return false;
        }
        fQueue.push_back(std::move(command));
        wake = !fWakePending;
        fWakePending = true;
    }
    if (wake) {
        WakeLoop();
    }
    return true;
}

void FltkBackend::WakeLoop()
{
    if (Fl::awake(&FltkBackend::Wake, this) != 0) {
        // FLTK's queue of wake-ups is full. A bare wake-up still ends the loop's wait, and
        // the loop runs the commands after every wait.
        Fl::awake(static_cast<void*>(nullptr));
    }
}

template <typename T> T FltkBackend::Call(std::function<T()> function, T fallback)
{
    if (fThread.IsCaller()) {
        return function();
    }
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    // The caller waits for an answer whatever happens to the function.
    if (!Post([&] {
            try {
                promise.set_value(function());
            } catch (...) {
                promise.set_value(fallback);
                throw;
            }
        })) {
        return fallback;
    }
    return future.get();
}

void FltkBackend::Wake(void* self)
{
    static_cast<FltkBackend*>(self)->RunCommands();
}

void FltkBackend::RunCommands()
{
    BKIT_ASSERT_CONTRACT(fThread.IsCaller(),
                         "FltkBackend runs its commands in the display thread only");
    // One at a time, so that a command that runs a nested loop (a popup menu) lets the later
    // ones run in their order meanwhile.
    for (;;) {
        std::function<void()> command;
        {
            std::lock_guard lock(fQueueLock);
            // Posts from now on wake the loop again: the command may run a nested loop that
            // would otherwise never hear of them.
            fWakePending = false;
            if (fQueue.empty()) {
                return;
            }
            command = std::move(fQueue.front());
            fQueue.pop_front();
        }
        command();
    }
}

FltkWindow* FltkBackend::FindWindow(int32 id) const
{
    const auto it = fWindows.find(id);
    return it != fWindows.end() ? it->second.get() : nullptr;
}

FltkWindow* FltkBackend::TopModal() const
{
    return fModals.empty() ? nullptr : FindWindow(fModals.back());
}

bool FltkBackend::Blocked(const FltkWindow& window) const
{
    const FltkWindow* modal = TopModal();
    return modal != nullptr && modal != &window;
}

void FltkBackend::Send(const BMessenger& target, BMessage& message)
{
    // Never wait for a looper: one that waits for the display thread would deadlock.
    target.SendMessage(&message, static_cast<BHandler*>(nullptr), 0);
}

status_t FltkBackend::CreateWindow(int32 id, const WindowSettings& settings, BMessenger target)
{
    if (!settings.frame.IsValid()) {
        return B_BAD_VALUE;
    }
    return Call<status_t>(
        [&]() -> status_t {
            if (fWindows.count(id) != 0) {
                return B_BAD_VALUE;
            }
            fWindows[id] = std::make_unique<FltkWindow>(*this, id, settings, target);
            return B_OK;
        },
        B_ERROR);
}

void FltkBackend::DestroyWindow(int32 id)
{
    Post([this, id] {
        const auto it = fWindows.find(id);
        if (it == fWindows.end()) {
            return;
        }
        if (it->second->shown()) {
            fIntake.WindowGone(fl_xid(it->second.get()));
        }
        it->second->hide();
        std::erase(fModals, id);
        fWindows.erase(it);
    });
}

void FltkBackend::ShowWindow(int32 id, bool show)
{
    Post([this, id, show] {
        FltkWindow* window = FindWindow(id);
        if (window == nullptr) {
            return;
        }
        std::erase(fModals, id);
        if (!show) {
            window->hide();
            return;
        }
        const WindowSettings& settings = window->Settings();
        if (!window->shown()) {
            FltkWindow* parent = FindWindow(settings.parent);
            const Window parentXid = parent != nullptr && parent->shown() ? fl_xid(parent) : 0;
            X11WindowHints::SetBeforeShow(*window);
            // The window manager looks at the window only once every hint is on it.
            XGrabServer(fl_display);
            window->show();
            X11WindowHints::Set(fl_xid(window), parentXid, settings.modal, settings.flags);
            XUngrabServer(fl_display);
            XFlush(fl_display);
        } else {
            window->show();
        }
        if (settings.modal) {
            fModals.push_back(id);
            // The newest dialog is the one to answer: on top, with the keyboard.
            X11WindowHints::Activate(fl_xid(window));
        }
    });
}

void FltkBackend::SetWindowTitle(int32 id, const std::string& title)
{
    Post([this, id, title] {
        if (FltkWindow* window = FindWindow(id)) {
            window->copy_label(title.c_str());
        }
    });
}

void FltkBackend::SetWindowFrame(int32 id, BRect frame)
{
    Post([this, id, frame] {
        if (FltkWindow* window = FindWindow(id)) {
            window->SetFrame(frame);
        }
    });
}

void FltkBackend::ActivateWindow(int32 id)
{
    Post([this, id] {
        FltkWindow* window = FindWindow(id);
        if (window == nullptr || !window->shown()) {
            return;
        }
        // An open dialog stays in front of its window.
        FltkWindow* target = TopModal() != nullptr ? TopModal() : window;
        target->show(); // raises it
        X11WindowHints::Activate(fl_xid(target));
    });
}

void FltkBackend::Present(int32 id, std::shared_ptr<const DisplayList> list)
{
    Post([this, id, list = std::move(list)]() mutable {
        if (FltkWindow* window = FindWindow(id)) {
            window->SetList(std::move(list));
        }
    });
}

void FltkBackend::ShowPopup(int32 id, int32 popupId, BPoint where,
                            const std::vector<PopupItem>& items)
{
    Post([this, id, popupId, where, items] { ShowPopupNow(id, popupId, where, items); });
}

void FltkBackend::ShowPopupNow(int32 id, int32 popupId, BPoint where,
                               const std::vector<PopupItem>& items)
{
    FltkWindow* window = FindWindow(id);
    if (window == nullptr) {
        return;
    }
    // The window may go while the menu is open; its address stays with us.
    const BMessenger target = window->Target();

    std::vector<std::string> labels;
    labels.reserve(items.size());
    std::vector<Fl_Menu_Item> menu;
    menu.reserve(items.size() + 1);
    for (size_t i = 0; i < items.size(); ++i) {
        const PopupItem& item = items[i];
        if (item.separator) {
            if (!menu.empty()) {
                menu.back().flags |= FL_MENU_DIVIDER;
            }
            continue;
        }
        labels.push_back(PlainMenuLabel(item.label));
        Fl_Menu_Item entry{};
        entry.text = labels.back().c_str();
        entry.shortcut_ = FltkShortcut(item.shortcut);
        entry.user_data_ = reinterpret_cast<void*>(static_cast<intptr_t>(i));
        entry.flags = item.enabled ? 0 : FL_MENU_INACTIVE;
        entry.labelfont_ = FL_HELVETICA;
        entry.labelsize_ = std::max(1, fScale.Pixel(12));
        menu.push_back(entry);
    }
    menu.push_back(Fl_Menu_Item{});

    int32 chosen = -1;
    if (menu.size() > 1) {
        // FLTK places a popup relative to the window of the last event.
        const int x = window->x() + fScale.Pixel(where.x) - (Fl::event_x_root() - Fl::event_x());
        const int y = window->y() + fScale.Pixel(where.y) - (Fl::event_y_root() - Fl::event_y());
        // The menu runs a loop of its own: a wake-up lets it run the commands that wait.
        WakeLoop();
        const Fl_Menu_Item* picked = menu.front().popup(x, y);
        if (picked != nullptr) {
            chosen = static_cast<int32>(reinterpret_cast<intptr_t>(picked->user_data_));
        }
    }
    BMessage done(kMsgPopupDone);
    done.AddInt32("popup", popupId);
    done.AddInt32("index", chosen);
    Send(target, done);
}

void FltkBackend::AlertShown(int32, const AlertInfo&, BMessenger)
{
    // A person answers alerts on this display.
}

FontMetrics FltkBackend::GetFontMetrics(const FontSettings& font)
{
    const auto key = std::make_tuple(FltkFontFace(font), font.size);
    {
        std::lock_guard lock(fMetricsLock);
        if (const auto it = fMetrics.find(key); it != fMetrics.end()) {
            return it->second;
        }
    }
    const FontMetrics metrics = Call<FontMetrics>(
        [&] {
            // Measured at the size drawn, in units.
            fl_font(FltkFontFace(font), FltkFontSize(font, fScale));
            const float pixels = fScale.Factor();
            FontMetrics m;
            m.descent = static_cast<float>(fl_descent()) / pixels;
            m.ascent = static_cast<float>(fl_height()) / pixels - m.descent;
            m.leading = std::round(font.size * 0.1f);
            return m;
        },
        FontMetrics{font.size * 0.8f, font.size * 0.25f, 1});
    std::lock_guard lock(fMetricsLock);
    fMetrics[key] = metrics;
    return metrics;
}

float FltkBackend::StringWidth(const FontSettings& font, const char* text, int32 length)
{
    if (text == nullptr || length <= 0) {
        return 0;
    }
    auto key = std::make_tuple(FltkFontFace(font), font.size,
                               std::string(text, static_cast<size_t>(length)));
    {
        std::lock_guard lock(fMetricsLock);
        if (const auto it = fWidths.find(key); it != fWidths.end()) {
            return it->second;
        }
    }
    const std::string& s = std::get<2>(key);
    const float width = Call<float>(
        [&] {
            fl_font(FltkFontFace(font), FltkFontSize(font, fScale));
            return static_cast<float>(fl_width(s.c_str(), static_cast<int>(s.size()))) /
                   fScale.Factor();
        },
        static_cast<float>(length) * font.size * 0.6f);
    std::lock_guard lock(fMetricsLock);
    if (fWidths.size() >= kMaxCachedWidths) {
        fWidths.clear();
    }
    fWidths.emplace(std::move(key), width);
    return width;
}

void FltkBackend::Flush()
{
    Call<bool>(
        [] {
            // A window just shown draws only once FLTK has seen the server expose it: the
            // events that wait are taken first.
            XSync(fl_display, False);
            Fl::check();
            Fl::flush();
            XSync(fl_display, False);
            return true;
        },
        false);
}

BRect FltkBackend::ScreenFrame()
{
    return fScreen;
}

int FltkBackend::SystemEvent(void* event, void* self)
{
    return static_cast<FltkBackend*>(self)->fIntake.Handle(*static_cast<const XEvent*>(event));
}

void FltkBackend::CloseBoxPressed(FltkWindow& window)
{
    BKIT_ASSERT_CONTRACT(fThread.IsCaller(), "FltkBackend::CloseBoxPressed: display thread only");
    // The kit decides whether the window closes; FLTK never hides it on its own.
    if (Blocked(window)) {
        return;
    }
    BMessage message(B_QUIT_REQUESTED);
    Send(window.Target(), message);
}

} // namespace bkit
