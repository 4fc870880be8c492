// kit_demo: a small window of the kit for the X tests. A text field whose text view reports
// every key-down and key-up through a filter (the filter dispatches the key to the text view
// first, then sends a notification with "key" and "when"), a check box, two buttons (one is
// the default), a menu with "Close" on Control+W, and an alert behind the "Ask" button.
//
// With DEMO_NOTICE set, "Ask" also has the application open an alert "Notice" of its own.
//
// What it receives goes as JSON lines to the file named by DEMO_LOG:
//   {"event":"ready","frames":{"field":[l,t,r,b],...}}   views' frames on the screen
//   {"event":"raw","what":"down"|"up"|"mods",...}        each key message, as the filter saw it
//   {"event":"key","what":"down"|"up","key":K,"when":T,"text":"..."}   each notification
//   {"event":"button","name":"..."} {"event":"check","value":V}
//   {"event":"alert-result","index":I} {"event":"quit"}
#include <Alert.h>
#include <AppDefs.h>
#include <Application.h>
#include <Button.h>
#include <CheckBox.h>
#include <DisplayBackend.h>
#include <Invoker.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Message.h>
#include <MessageFilter.h>
#include <TextControl.h>
#include <TextView.h>
#include <View.h>
#include <Window.h>
#include <bkit/FltkBackend.h>
#include <bkit/KitThread.h>
#include <bkit/Trace.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32 kMsgKeyDown = FourCC("dKDN");
constexpr uint32 kMsgKeyUp = FourCC("dKUP");
constexpr uint32 kMsgDefault = FourCC("dDEF");
constexpr uint32 kMsgAsk = FourCC("dASK");
constexpr uint32 kMsgCheck = FourCC("dCHK");
constexpr uint32 kMsgNotice = FourCC("dNOT");

void Log(const std::string& body)
{
    static const int fd = [] {
        const char* path = std::getenv("DEMO_LOG");
        return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    static std::mutex lock;
    if (fd < 0) {
        return;
    }
    const std::string line = "{" + body + "}\n";
    std::lock_guard guard(lock);
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
}

std::string Rect(BRect r)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[%g,%g,%g,%g]", static_cast<double>(r.left),
                  static_cast<double>(r.top), static_cast<double>(r.right),
                  static_cast<double>(r.bottom));
    return buffer;
}

// The key recorder's filter: the key goes to the text view at once, then a notification with
// the key code and the time goes to the target; the looper does not dispatch the key again.
class KeyNotifier : public BMessageFilter, public BInvoker {
public:
    // Takes ownership of note.
    KeyNotifier(uint32 what, BMessage* note, BHandler* target)
        : BMessageFilter(what), BInvoker(note, target)
    {
    }

    filter_result Filter(BMessage* message, BHandler** target) override
    {
        const char* bytes = "";
        message->FindString("bytes", &bytes);
        Log("\"event\":\"raw\",\"what\":\"" +
            std::string(message->what == B_KEY_DOWN ? "down" : "up") + "\",\"key\":" +
            std::to_string(message->GetInt32("key", -1)) + ",\"bytes\":" + bkit::JsonQuote(bytes) +
            ",\"modifiers\":" + std::to_string(message->GetInt32("modifiers", 0)) +
            ",\"repeat\":" + std::to_string(message->GetInt32("be:key_repeat", 0)) +
            ",\"when\":" + std::to_string(message->GetInt64("when", 0)));
        Looper()->DispatchMessage(message, *target);
        int32 key = 0;
        int64 when = 0;
        message->FindInt32("key", &key);
        message->FindInt64("when", &when);
        BMessage* note = Message();
        if (note->ReplaceInt32("key", key) != B_OK) {
            note->AddInt32("key", key);
            note->AddInt64("when", when);
        } else {
            note->ReplaceInt64("when", when);
        }
        Invoke();
        return B_SKIP_MESSAGE;
    }
};

filter_result LogModifiers(BMessage* message, BHandler**, BMessageFilter*)
{
    Log("\"event\":\"raw\",\"what\":\"mods\",\"modifiers\":" +
        std::to_string(message->GetInt32("modifiers", 0)) +
        ",\"old\":" + std::to_string(message->GetInt32("be:old_modifiers", 0)));
    return B_DISPATCH_MESSAGE;
}

class DemoView : public BView {
public:
    DemoView() : BView(BRect(0, 0, 0, 0), "panel", B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW)
    {
        SetViewColor(B_PANEL_BACKGROUND_COLOR);
        fField = new BTextControl(BRect(0, 0, 0, 0), "field", "Typing :", "", nullptr);
        fCheck = new BCheckBox(BRect(0, 0, 0, 0), "check", "Remember", new BMessage(kMsgCheck));
        fAsk = new BButton(BRect(0, 0, 0, 0), "ask", "Ask", new BMessage(kMsgAsk));
        fDefault = new BButton(BRect(0, 0, 0, 0), "ok", "Default", new BMessage(kMsgDefault));
        AddChild(fField);
        AddChild(fCheck);
        AddChild(fAsk);
        AddChild(fDefault);
    }

    void AllAttached() override
    {
        BView::AllAttached();
        fField->ResizeToPreferred();
        fField->ResizeTo(260, fField->Bounds().Height());
        fField->MoveTo(10, 10);
        fCheck->ResizeToPreferred();
        fCheck->MoveTo(10, fField->Frame().bottom + 10);
        fAsk->ResizeToPreferred();
        fDefault->ResizeToPreferred();
        fAsk->MoveTo(10, fCheck->Frame().bottom + 12);
        fDefault->MoveTo(fAsk->Frame().right + 12, fAsk->Frame().top);
        ResizeTo(fField->Frame().right + 10, fDefault->Frame().bottom + 10);
        fCheck->SetTarget(this);
        fAsk->SetTarget(this);
        fDefault->SetTarget(this);
        fDefault->MakeDefault(true);
        fField->TextView()->AddFilter(new KeyNotifier(B_KEY_DOWN, new BMessage(kMsgKeyDown), this));
        fField->TextView()->AddFilter(new KeyNotifier(B_KEY_UP, new BMessage(kMsgKeyUp), this));
    }

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
        case kMsgKeyDown:
        case kMsgKeyUp:
            Log("\"event\":\"key\",\"what\":\"" +
                std::string(message->what == kMsgKeyDown ? "down" : "up") +
                "\",\"key\":" + std::to_string(message->GetInt32("key", -1)) +
                ",\"when\":" + std::to_string(message->GetInt64("when", 0)) +
                ",\"text\":" + bkit::JsonQuote(fField->Text()));
            break;
        case kMsgDefault:
            Log("\"event\":\"button\",\"name\":\"ok\"");
            break;
        case kMsgCheck:
            Log("\"event\":\"check\",\"value\":" + std::to_string(fCheck->Value()));
            break;
        case kMsgAsk: {
            Log("\"event\":\"button\",\"name\":\"ask\"");
            // With DEMO_NOTICE set, the application opens an alert of its own at the same time,
            // as a server's notification may come while the window asks something.
            if (std::getenv("DEMO_NOTICE") != nullptr) {
                be_app->PostMessage(kMsgNotice);
            }
            auto* alert = new BAlert("Question", "Do you like this window ?", "No", "Yes");
            const int32 answer = alert->Go();
            Log("\"event\":\"alert-result\",\"index\":" + std::to_string(answer));
            break;
        }
        default:
            BView::MessageReceived(message);
        }
    }

    std::string Frames() const
    {
        std::string out = "{";
        const BView* views[] = {fField, fField->TextView(), fCheck, fAsk, fDefault};
        const char* names[] = {"field", "text", "check", "ask", "ok"};
        for (size_t i = 0; i < 5; ++i) {
            if (i > 0) {
                out += ",";
            }
            out += "\"" + std::string(names[i]) +
                   "\":" + Rect(views[i]->ConvertToScreen(views[i]->Bounds()));
        }
        return out + "}";
    }

private:
    BTextControl* fField = nullptr;
    BCheckBox* fCheck = nullptr;
    BButton* fAsk = nullptr;
    BButton* fDefault = nullptr;
};

class DemoWindow : public BWindow {
public:
    DemoWindow()
        : BWindow(BRect(100, 100, 400, 260), "Kit Demo", B_TITLED_WINDOW,
                  B_NOT_RESIZABLE | B_NOT_ZOOMABLE)
    {
        auto* bar = new BMenuBar(BRect(0, 0, 0, 0), "menubar");
        auto* menu = new BMenu("Window");
        menu->AddItem(new BMenuItem("Ask...", new BMessage(kMsgAsk)));
        menu->AddSeparatorItem();
        menu->AddItem(new BMenuItem("Close", new BMessage(B_QUIT_REQUESTED), 'W'));
        bar->AddItem(menu);
        AddChild(bar);
        fView = new DemoView();
        AddChild(fView);
        fView->MoveTo(0, bar->Frame().bottom + 1);
        ResizeTo(fView->Frame().right, fView->Frame().bottom);
        menu->SetTargetForItems(this);
        AddCommonFilter(new BMessageFilter(B_MODIFIERS_CHANGED, &LogModifiers));
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what == kMsgAsk) {
            PostMessage(message, fView);
        } else {
            BWindow::MessageReceived(message);
        }
    }

    bool QuitRequested() override
    {
        Log("\"event\":\"quit\"");
        be_app->PostMessage(B_QUIT_REQUESTED);
        return true;
    }

    DemoView* View() const { return fView; }

private:
    DemoView* fView = nullptr;
};

class DemoApp : public BApplication {
public:
    DemoApp() : BApplication("application/x-vnd.Silvaren-KitDemo") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != kMsgNotice) {
            BApplication::MessageReceived(message);
            return;
        }
        const int32 answer = (new BAlert("Notice", "Learning phase finished.", "Good !"))->Go();
        Log("\"event\":\"notice-result\",\"index\":" + std::to_string(answer));
    }

    void ReadyToRun() override
    {
        auto* window = new DemoWindow();
        window->Show();
        if (window->Lock()) {
            BView* bar = window->FindView("menubar");
            std::string frames = window->View()->Frames();
            if (bar != nullptr) {
                frames.pop_back();
                frames += ",\"menubar\":" + Rect(bar->ConvertToScreen(bar->Bounds())) + "}";
            }
            Log("\"event\":\"ready\",\"frames\":" + frames);
            window->Unlock();
        }
    }
};

} // namespace

int main()
{
    // Process-wide settings first, while this is the only thread.
    std::setlocale(LC_CTYPE, "");
    std::string error;
    if (bkit::FltkBackend::InstallForLoop(&error) != B_OK) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    DemoApp app;
    if (app.InitCheck() != B_OK) {
        std::fprintf(stderr, "kit_demo: the application could not start\n");
        return 1;
    }
    app.Run();
    // No kit thread may outlive the loop: no looper thread is left, and the display backend
    // (with its thread) is gone.
    if (int32 loopers = bkit::KitThread::CountKept(); loopers != 0 || bkit::HasDisplayBackend()) {
        std::fprintf(stderr, "kit_demo: %d looper threads%s left after the loop ended\n",
                     static_cast<int>(loopers),
                     bkit::HasDisplayBackend() ? " and the display" : "");
        return 3;
    }
    return 0;
}
