#include <Alert.h>

#include <Application.h>

#include <Button.h>
#include <DisplayBackend.h>
#include <Message.h>
#include <TextView.h>
#include <bkit/KeyCodes.h>
#include <bkit/KitThread.h>
#include <bkit/LooperPort.h>
#include <bkit/Metrics.h>
#include <bkit/Trace.h>
#include <bkit/WindowPlacement.h>
#include <bkit/WindowPrivate.h>
#include <bkit/WindowRegistry.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A button of the alert was pressed: "which" (int32).
constexpr uint32 kMsgAlertButtonPressed = FourCC("_ALB");

constexpr float kMargin = 10;
constexpr float kIconSize = 32;
constexpr float kButtonSpacing = 10;
constexpr float kUsualButtonWidth = 75;
constexpr float kMinimumTextWidth = 200;
constexpr float kMaximumTextWidth = 340;
// The alert's edge: a dark outline inside a raised bevel, so an alert stands out from what lies
// under it even where no window manager draws a border. It lies under every other view.
class AlertFrame : public BView {
public:
    explicit AlertFrame(BRect frame) : BView(frame, "_frame_", B_FOLLOW_ALL_SIDES, B_WILL_DRAW)
    {
        SetViewColor(B_TRANSPARENT_COLOR);
    }

    void Draw(BRect) override
    {
        BRect bounds = Bounds();
        SetHighColor(96, 96, 96);
        StrokeRect(bounds);
        bounds.InsetBy(1, 1);
        DrawBevel(bounds, true);
    }
};

class AlertIcon : public BView {
public:
    AlertIcon(BRect frame, alert_type type)
        : BView(frame, "_icon_", B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW), fType(type)
    {
        SetViewColor(B_TRANSPARENT_COLOR);
    }

    void Draw(BRect) override
    {
        BRect bounds = Bounds();
        const char* glyph = "i";
        switch (fType) {
        case B_INFO_ALERT:
            SetHighColor(48, 96, 200);
            FillEllipse(bounds);
            break;
        case B_IDEA_ALERT:
            SetHighColor(250, 210, 40);
            FillEllipse(bounds);
            glyph = "!";
            break;
        case B_WARNING_ALERT: {
            SetHighColor(240, 180, 0);
            BPoint top((bounds.left + bounds.right) / 2, bounds.top);
            // A triangle, filled line by line.
            for (float y = bounds.top; y <= bounds.bottom; y++) {
                float half = (y - bounds.top) / 2;
                StrokeLine(BPoint(top.x - half, y), BPoint(top.x + half, y));
            }
            glyph = "!";
            break;
        }
        case B_STOP_ALERT:
            SetHighColor(200, 32, 32);
            FillEllipse(bounds);
            glyph = "X";
            break;
        case B_EMPTY_ALERT:
            return;
        }
        SetHighColor(fType == B_INFO_ALERT || fType == B_STOP_ALERT ? 255 : 0,
                     fType == B_INFO_ALERT || fType == B_STOP_ALERT ? 255 : 0,
                     fType == B_INFO_ALERT || fType == B_STOP_ALERT ? 255 : 0);
        SetFont(be_bold_font);
        float width = StringWidth(glyph);
        DrawString(glyph, BPoint(std::floor((bounds.Width() - width) / 2),
                                 std::floor(bounds.Height() / 2) + 5));
    }

private:
    alert_type fType;
};

// Shared between the alert and the thread that waits in Go(), which must not touch the alert
// once it may be gone.
struct AlertSync {
    std::mutex lock;
    std::condition_variable changed;
    bool gone = false;
    int32 index = B_ERROR;
};

} // namespace

namespace bkit {

struct AlertState {
    std::string text;
    alert_type type = B_INFO_ALERT;
    std::vector<BButton*> buttons;
    BTextView* textView = nullptr;
    std::shared_ptr<AlertSync> sync = std::make_shared<AlertSync>();
    BInvoker* invoker = nullptr;
    bool answered = false;

    ~AlertState() { delete invoker; }
};

} // namespace bkit

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : BWindow(BRect(0, 0, 0, 0), title, B_MODAL_WINDOW,
              B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_NOT_CLOSABLE | B_NOT_MINIMIZABLE),
      fAlertState(std::make_unique<bkit::AlertState>())
{
    bkit::AlertState& state = *fAlertState;
    state.text = text != nullptr ? text : "";
    state.type = type;
    SetModal(true);

    std::vector<std::string> labels;
    for (const char* label : {button0, button1, button2}) {
        if (label == nullptr) {
            break;
        }
        labels.emplace_back(label);
    }
    if (labels.empty()) {
        labels.emplace_back("OK");
    }

    // Buttons first: their sizes decide the alert's width.
    float buttonHeight = 0;
    std::vector<float> widths;
    for (size_t i = 0; i < labels.size(); i++) {
        auto* message = new BMessage(kMsgAlertButtonPressed);
        message->AddInt32("which", static_cast<int32>(i));
        auto* button =
            new BButton(BRect(0, 0, 0, 0), labels[i].c_str(), labels[i].c_str(), message);
        float w = 0;
        button->GetPreferredSize(&w, &buttonHeight);
        widths.push_back(w);
        state.buttons.push_back(button);
    }
    float widest = widths.empty() ? 0.0f : *std::max_element(widths.begin(), widths.end());
    for (float& w : widths) {
        if (width == B_WIDTH_FROM_WIDEST) {
            w = widest;
        } else if (width == B_WIDTH_AS_USUAL) {
            w = std::max(w, kUsualButtonWidth);
        }
    }
    float buttonsWidth = kButtonSpacing * static_cast<float>(widths.size() - 1);
    for (float w : widths) {
        buttonsWidth += w;
    }

    float textLeft = type == B_EMPTY_ALERT ? kMargin : kMargin + kIconSize + kMargin;
    float longest = 0;
    {
        size_t start = 0;
        while (start <= state.text.size()) {
            size_t end = state.text.find('\n', start);
            if (end == std::string::npos) {
                end = state.text.size();
            }
            longest =
                std::max(longest, be_plain_font->StringWidth(state.text.c_str() + start,
                                                             static_cast<int32>(end - start)));
            start = end + 1;
        }
    }
    float textWidth = std::clamp(std::ceil(longest) + 4, kMinimumTextWidth, kMaximumTextWidth);
    float alertWidth = std::max(textLeft + textWidth + kMargin, buttonsWidth + 2 * kMargin);
    textWidth = alertWidth - textLeft - kMargin;

    auto* textView =
        new BTextView(BRect(textLeft, kMargin, textLeft + textWidth, kMargin + 10), "_text_",
                      BRect(0, 0, textWidth, 10), B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
    textView->SetViewColor(B_TRANSPARENT_COLOR);
    textView->SetText(state.text.c_str());
    textView->MakeEditable(false);
    float line = bkit::LineHeight(*be_plain_font);
    float textHeight = line * static_cast<float>(textView->CountLines());
    textView->ResizeTo(textWidth, textHeight);
    textView->SetTextRect(BRect(0, 0, textWidth, textHeight));
    state.textView = textView;

    float contentBottom = kMargin + textHeight;
    if (type != B_EMPTY_ALERT) {
        AddChild(
            new AlertIcon(BRect(kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize), type));
        contentBottom = std::max(contentBottom, kMargin + kIconSize);
    }
    AddChild(textView);

    float buttonTop = contentBottom + 2 * kMargin;
    float x = alertWidth - kMargin - buttonsWidth;
    for (size_t i = 0; i < state.buttons.size(); i++) {
        BButton* button = state.buttons[i];
        button->MoveTo(x, buttonTop);
        button->ResizeTo(widths[i], buttonHeight);
        AddChild(button);
        x += widths[i] + kButtonSpacing;
    }
    state.buttons.back()->MakeDefault(true);
    // The default button has the keyboard: Space presses it, Tab moves to the others.
    state.buttons.back()->MakeFocus(true);

    float alertHeight = buttonTop + buttonHeight + kMargin;
    AddChild(new AlertFrame(BRect(0, 0, alertWidth, alertHeight)), ChildAt(0));
    // Show() places the alert over the window it belongs to; with none behind it (a question
    // before the first window), a window manager may close it, which quits the application.
    bkit::WindowPrivate::State(this).placeOverOwner = true;
    bkit::WindowPrivate::State(this).closableWithoutOwner = true;
    ResizeTo(alertWidth, alertHeight);
}

BAlert::~BAlert()
{
    std::shared_ptr<AlertSync> sync = fAlertState->sync;
    std::lock_guard<std::mutex> guard(sync->lock);
    if (!fAlertState->answered) {
        sync->index = B_ERROR;
    }
    sync->gone = true;
    sync->changed.notify_all();
}

int32 BAlert::Go()
{
    std::shared_ptr<AlertSync> sync = fAlertState->sync;
    if (bkit::QuittingAtOnce()) {
        // The application quits at once: nobody is asked any more.
        Lock();
        Quit();
        return B_ERROR;
    }
    // The window that waits shows its latest state while the alert is up.
    if (auto* caller = dynamic_cast<BWindow*>(BLooper::LooperForThread());
        caller != nullptr && caller != this) {
        caller->Lock();
        caller->UpdateIfNeeded();
        caller->Unlock();
    }
    thread_id thread = -1;
    {
        // Dialogs opened at once by two threads reach the trace in the order they are stacked.
        auto order = bkit::WindowPlacement::Lock();
        Show();
        Lock();
        thread = bkit::WindowPrivate::State(this).thread;
        Activate();
        Publish();
        CloseIfQuittingAtOnce();
        Unlock();
    }

    int32 index = B_ERROR;
    {
        std::unique_lock<std::mutex> guard(sync->lock);
        sync->changed.wait(guard, [&] { return sync->gone; });
        index = sync->index;
    }
    // The alert has quit itself; wait for its thread so nothing of it outlives Go().
    if (thread >= 0) {
        bkit::KitThread::JoinKept(thread);
    }
    return index;
}

status_t BAlert::Go(BInvoker* invoker)
{
    fAlertState->invoker = invoker;
    if (bkit::QuittingAtOnce()) {
        Lock();
        Quit();
        return B_OK;
    }
    auto order = bkit::WindowPlacement::Lock();
    Show();
    Lock();
    Publish();
    CloseIfQuittingAtOnce();
    Unlock();
    return B_OK;
}

void BAlert::CloseIfQuittingAtOnce()
{
    // Registered by Show(): a quit at once that began since sees the alert, or the alert sees
    // the quit here.
    if (bkit::QuittingAtOnce()) {
        Port()->RequestQuit();
    }
}

void BAlert::Publish()
{
    bkit::AlertState& state = *fAlertState;
    bkit::AlertInfo info;
    info.title = Title();
    info.text = state.text;
    info.type = static_cast<int32>(state.type);
    std::vector<BRect> frames;
    for (BButton* button : state.buttons) {
        info.buttons.emplace_back(button->Label());
        frames.push_back(button->ConvertToScreen(button->Bounds()));
    }
    bkit::TraceEvent("alert")
        .Add("title", info.title)
        .Add("text", info.text)
        .Add("buttons", info.buttons)
        .Add("button_frames", frames)
        .Write();
    bkit::Display()->AlertShown(DisplayId(), info, BMessenger(this));
}

BButton* BAlert::ButtonAt(int32 index) const
{
    const auto& buttons = fAlertState->buttons;
    if (index < 0 || index >= static_cast<int32>(buttons.size())) {
        return nullptr;
    }
    return buttons[static_cast<size_t>(index)];
}

int32 BAlert::CountButtons() const
{
    return static_cast<int32>(fAlertState->buttons.size());
}

BTextView* BAlert::TextView() const
{
    return fAlertState->textView;
}

alert_type BAlert::Type() const
{
    return fAlertState->type;
}

void BAlert::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case kMsgAlertButtonPressed:
    case bkit::kMsgAlertButton: {
        int32 index =
            message->GetInt32(message->what == kMsgAlertButtonPressed ? "which" : "index", -1);
        if (index >= 0 && index < CountButtons()) {
            Answer(index);
        }
        break;
    }
    default:
        BWindow::MessageReceived(message);
    }
}

void BAlert::DispatchMessage(BMessage* message, BHandler* handler)
{
    // An alert ends only through one of its buttons (or when the application quits it). The
    // close of one that no window lies behind quits the application at once.
    if (message->what == B_QUIT_REQUESTED && handler == this && !fAlertState->answered) {
        if (bkit::WindowPrivate::State(this).ownerless) {
            bkit::QuitAtOnce(be_app != nullptr ? be_app->Port() : nullptr);
        }
        return;
    }
    BWindow::DispatchMessage(message, handler);
}

bool BAlert::HandleUnusedKey(BMessage* keyMessage)
{
    int32 key = keyMessage->GetInt32("key", 0);
    const char* bytes = keyMessage->GetString("bytes", "");
    if (key == bkit::kKeyEscape || (bytes[0] == B_ESCAPE && bytes[1] == '\0')) {
        ButtonAt(0)->Press();
        return true;
    }
    return BWindow::HandleUnusedKey(keyMessage);
}

void BAlert::Answer(int32 index)
{
    bkit::AlertState& state = *fAlertState;
    if (state.answered) {
        return;
    }
    state.answered = true;
    bkit::TraceEvent("alert-answer")
        .Add("index", index)
        .Add("label", ButtonAt(index)->Label())
        .Write();
    {
        std::lock_guard<std::mutex> guard(state.sync->lock);
        state.sync->index = index;
    }
    // The window the alert lay over gives the keyboard back to its text field.
    bkit::WindowPrivate::DialogAnswered(bkit::WindowPrivate::State(this).ownerId);
    if (state.invoker != nullptr) {
        BMessage copy(state.invoker->Message() != nullptr ? *state.invoker->Message() : BMessage());
        copy.RemoveName("which");
        copy.AddInt32("which", index);
        state.invoker->Invoke(&copy);
    }
    Quit();
}
