/*
 * Implements the kit's clock and sleep, the texts of its status codes, and the out-of-line parts
 * of its points, rectangles and pointer lists. The rectangle methods work straight on the four
 * edges and do not repair an inverted result, so callers test IsValid() where that matters. The
 * copying variants run the changing ones on a local copy. List methods check an index before they
 * touch the vector and answer a bad one with false or null.
 */
#include <Errors.h>
#include <GraphicsDefs.h>
#include <List.h>
#include <OS.h>
#include <Rect.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

bigtime_t system_time()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole microseconds: 3 s and 1999 ns give 3000001.
    return static_cast<bigtime_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

status_t snooze(bigtime_t microseconds)
{
    if (microseconds <= 0) {
        return B_OK;
    }
    // Split because nanosleep() takes less than a second in its nanosecond part: 2500000 becomes 2
    // s and 500000000 ns.
    timespec ts{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>((microseconds % 1000000) * 1000)};
    // An interrupted nanosleep() writes the time left back into ts, so a signal does not lengthen
    // or restart the whole sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return B_OK;
}

namespace bkit {
const char* StatusText(int32_t status)
{
    // One line a status reads best as a table.
    // clang-format off
    switch (status) {
    // Also answers B_NO_ERROR, which has the same value and so cannot have a case of its own.
    case B_OK: return "no error";
    case B_ERROR: return "general error";
    case B_NO_MEMORY: return "out of memory";
    case B_IO_ERROR: return "input/output error";
    case B_PERMISSION_DENIED: return "permission denied";
    case B_BAD_INDEX: return "index out of range";
    case B_BAD_TYPE: return "bad type";
    case B_BAD_VALUE: return "invalid argument";
    case B_MISMATCHED_VALUES: return "mismatched values";
    case B_NAME_NOT_FOUND: return "name not found";
    case B_NAME_IN_USE: return "name in use";
    case B_TIMED_OUT: return "timed out";
    case B_INTERRUPTED: return "interrupted";
    case B_WOULD_BLOCK: return "operation would block";
    case B_CANCELED: return "canceled";
    case B_NO_INIT: return "not initialised";
    case B_BUSY: return "busy";
    case B_NOT_ALLOWED: return "operation not allowed";
    case B_BAD_DATA: return "bad data";
    case B_DONT_DO_THAT: return "forbidden operation";
    case B_UNSUPPORTED: return "unsupported";
    case B_BAD_PORT_ID: return "target is gone";
    case B_BAD_TEAM_ID: return "no such application";
    case B_BAD_THREAD_ID: return "no such thread";
    case B_BAD_HANDLER: return "bad handler";
    case B_BAD_REPLY: return "bad reply";
    case B_DUPLICATE_REPLY: return "message was already replied to";
    case B_MESSAGE_TO_SELF: return "message sent to self";
    case B_MISMATCHED_LOOPER: return "handler belongs to another looper";
    case B_NOT_A_MESSAGE: return "not a message";
    case B_NO_REPLY_CHANNEL: return "no one is waiting for a reply";
    case B_BAD_SIGNATURE: return "bad application signature";
    case B_LAUNCH_FAILED: return "launch failed";
    case B_ENTRY_NOT_FOUND: return "entry not found";
    case B_CONNECTION_BROKEN: return "connection broken";
    default: return "unknown error";
    }
    // clang-format on
}
} // namespace bkit

void BPoint::ConstrainTo(const BRect& rect)
{
    // std::clamp needs its lower bound not above the upper one; std::max ensures that for an
    // inverted rectangle, where left 0 and right -1 put x at 0.
    x = std::clamp(x, rect.left, std::max(rect.left, rect.right));
    y = std::clamp(y, rect.top, std::max(rect.top, rect.bottom));
}

void BPoint::PrintToStream() const
{
    std::printf("BPoint(x:%.0f, y:%.0f)\n", static_cast<double>(x), static_cast<double>(y));
}

BRect& BRect::InsetBy(float dx, float dy)
{
    // Both sides move, so the width shrinks by twice dx: edges 0 and 10 inset by 6 become 6 and 4,
    // an invalid rectangle. Negative values enlarge it.
    left += dx;
    right -= dx;
    top += dy;
    bottom -= dy;
    return *this;
}

BRect& BRect::OffsetBy(float dx, float dy)
{
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
    return *this;
}

BRect& BRect::OffsetTo(float x, float y)
{
    // Moves by the difference, which keeps the size: left 10 and right 30 sent to 25 become 25 and
    // 45.
    return OffsetBy(x - left, y - top);
}

BRect BRect::InsetByCopy(float dx, float dy) const
{
    BRect r = *this;
    return r.InsetBy(dx, dy);
}

BRect BRect::OffsetByCopy(float dx, float dy) const
{
    BRect r = *this;
    return r.OffsetBy(dx, dy);
}

BRect BRect::OffsetToCopy(float x, float y) const
{
    BRect r = *this;
    return r.OffsetTo(x, y);
}

bool BRect::Contains(BPoint p) const
{
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

bool BRect::Contains(const BRect& r) const
{
    // Compares edges only and does not ask whether r is valid.
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
}

bool BRect::Intersects(const BRect& r) const
{
    // Shared edges count, so a rectangle ending at 10 meets one starting at 10; an invalid one
    // meets nothing.
    return IsValid() && r.IsValid() && r.left <= right && r.right >= left && r.top <= bottom &&
           r.bottom >= top;
}

BRect BRect::operator&(const BRect& r) const
{
    // Rectangles that do not meet give an invalid result: 0 to 10 with 20 to 30 yields left 20 and
    // right 10.
    return BRect(std::max(left, r.left), std::max(top, r.top), std::min(right, r.right),
                 std::min(bottom, r.bottom));
}

BRect BRect::operator|(const BRect& r) const
{
    // An invalid operand still takes part: a default rectangle joined with (5, 5, 10, 10) gives
    // (0, 0, 10, 10).
    return BRect(std::min(left, r.left), std::min(top, r.top), std::max(right, r.right),
                 std::max(bottom, r.bottom));
}

bool BRect::operator==(const BRect& r) const
{
    // Exact float comparison, without tolerance for rounding.
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
}

void BRect::PrintToStream() const
{
    std::printf("BRect(l:%.1f, t:%.1f, r:%.1f, b:%.1f)\n", static_cast<double>(left),
                static_cast<double>(top), static_cast<double>(right), static_cast<double>(bottom));
}

BList::BList(int32 count)
{
    // Only reserves room; the list still starts empty.
    if (count > 0) {
        fItems.reserve(static_cast<size_t>(count));
    }
}

bool BList::AddItem(void* item)
{
    fItems.push_back(item);
    return true;
}

bool BList::AddItem(void* item, int32 index)
{
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > CountItems()) {
        return false;
    }
    fItems.insert(fItems.begin() + index, item);
    return true;
}

bool BList::RemoveItem(void* item)
{
    int32 index = IndexOf(item);
    if (index < 0) {
        return false;
    }
    // Takes out the first match only; further copies of the same pointer stay.
    fItems.erase(fItems.begin() + index);
    return true;
}

void* BList::RemoveItem(int32 index)
{
    if (index < 0 || index >= CountItems()) {
        return nullptr;
    }
    void* item = fItems[static_cast<size_t>(index)];
    fItems.erase(fItems.begin() + index);
    return item;
}

void BList::MakeEmpty()
{
    // Drops the pointers and leaves the objects they point to alone.
    fItems.clear();
}

void* BList::ItemAt(int32 index) const
{
    // This check also lets LastItem() work on an empty list, where it asks for index -1. A stored
    // null looks the same to the caller as a bad index.
    if (index < 0 || index >= CountItems()) {
        return nullptr;
    }
    return fItems[static_cast<size_t>(index)];
}

int32 BList::IndexOf(void* item) const
{
    auto it = std::find(fItems.begin(), fItems.end(), item);
    return it == fItems.end() ? -1 : static_cast<int32>(it - fItems.begin());
}
