/*
 * Keeps a process-wide table of the windows on the display and works out from it where a dialog
 * goes and what title it shows. A caller holding Lock() can ask for the owner and the number of
 * dialogs, compute frame and title from them, and add the new window without another such caller
 * stepping in between. The table methods lock for themselves and hand out copies; the frame and
 * title calculations work on their arguments and never touch the table.
 */
#include <bkit/WindowPlacement.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <vector>

namespace bkit {

namespace {

// Each dialog that opens while others are up sits this much lower and to the right.
constexpr float kCascadeStep = 24;

// Held while a window is placed and shown (see Lock()).
std::recursive_mutex sOrderLock;
// Guards the table; held only for a look or a change, never while waiting for anything.
std::mutex sTableLock;
// Windows on the display, in the order shown.
std::vector<WindowPlacement::Entry> sEntries;

} // namespace

// The caller must keep the returned object, since its destruction releases the lock. The mutex is
// recursive, so a thread that holds it may lock again.
std::unique_lock<std::recursive_mutex> WindowPlacement::Lock()
{
    return std::unique_lock<std::recursive_mutex>(sOrderLock);
}

void WindowPlacement::Add(const Entry& entry)
{
    std::lock_guard guard(sTableLock);
    // Keeps one entry per id; a window added again moves to the end and counts as the newest.
    std::erase_if(sEntries, [&](const Entry& e) { return e.id == entry.id; });
    sEntries.push_back(entry);
}

std::optional<WindowPlacement::Entry> WindowPlacement::OwnerOfDialog(int32 caller)
{
    std::lock_guard guard(sTableLock);
    // The caller's own window wins even if it is a dialog itself, so a dialog can own another.
    for (const Entry& entry : sEntries) {
        if (entry.id == caller) {
            return entry;
        }
    }
    for (auto it = sEntries.rbegin(); it != sEntries.rend(); ++it) {
        if (!it->modal) {
            return *it;
        }
    }
    return std::nullopt;
}

// Counts every modal entry, so a new dialog has to ask before it is added or it would count
// itself.
int32 WindowPlacement::CountDialogs()
{
    std::lock_guard guard(sTableLock);
    return static_cast<int32>(
        std::count_if(sEntries.begin(), sEntries.end(), [](const Entry& e) { return e.modal; }));
}

void WindowPlacement::Moved(int32 id, BRect frame)
{
    std::lock_guard guard(sTableLock);
    // An unknown id changes nothing, and a known one keeps its place in the order.
    for (Entry& entry : sEntries) {
        if (entry.id == id) {
            entry.frame = frame;
        }
    }
}

void WindowPlacement::Retitled(int32 id, const std::string& title)
{
    std::lock_guard guard(sTableLock);
    for (Entry& entry : sEntries) {
        if (entry.id == id) {
            entry.title = title;
        }
    }
}

void WindowPlacement::Removed(int32 id)
{
    std::lock_guard guard(sTableLock);
    std::erase_if(sEntries, [&](const Entry& e) { return e.id == id; });
}

BRect WindowPlacement::DialogFrame(BRect dialog, const std::optional<Entry>& owner,
                                   int32 dialogsBelow, BRect screen)
{
    const float width = dialog.Width();
    const float height = dialog.Height();
    float left = 0;
    float top = 0;
    if (owner) {
        // An owner at left 100, 400 wide, and a dialog 200 wide give 100 + 100 = 200; two dialogs
        // below add 48, so left becomes 248.
        left = owner->frame.left + (owner->frame.Width() - width) / 2;
        top = owner->frame.top + (owner->frame.Height() - height) / 2;
    } else {
        left = screen.left + (screen.Width() - width) / 2;
        // Puts the dialog's middle a third of the way down: 900 high with a dialog of 100 gives
        // 300 - 50 = 250.
        top = screen.top + screen.Height() / 3 - height / 2;
    }
    const float cascade = kCascadeStep * static_cast<float>(dialogsBelow);
    left = std::floor(left + cascade);
    top = std::floor(top + cascade);
    // The screen's left and top are applied last, so a dialog larger than the screen keeps its
    // left-top corner visible and runs off the other side.
    left = std::max(screen.left, std::min(left, screen.right - width));
    top = std::max(screen.top, std::min(top, screen.bottom - height));
    return BRect(left, top, left + width, top + height);
}

std::string WindowPlacement::DialogTitle(const std::optional<Entry>& owner,
                                         const std::string& title)
{
    std::string name = owner && !owner->title.empty() ? owner->title : ProgramName();
    // Avoids doubling: "Editor" with "Editor" stays "Editor", while "Editor" with "Save" gives
    // "Editor - Save".
    if (title.empty() || title == name) {
        return name;
    }
    return name + " - " + title;
}

std::string WindowPlacement::ProgramName()
{
    // The null test matters because a std::string must not be built from a null pointer.
    std::string name =
        program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    if (!name.empty()) {
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name;
}

} // namespace bkit
