/*
 * PendingRequests: the server's notifications that the window waits for.
 *
 * The window opens a request before it sends it and puts the request's id in it (the server
 * copies the id into the notifications about that request); it waits for the notification
 * while it handles the reply, and closes the request when it has what it waited for or gives
 * up. The application's thread hands every notification in (Deliver):
 *
 * - one that carries the id of an open request is kept for the window, which shows it;
 * - one that carries the id of a request the window gave up on, or of none it knows (an earlier
 *   run's), is written to the kit's trace and dropped: the person was told that request failed;
 *   but a training that was accepted goes on after its reply, and what is said of it later is
 *   the application's to show;
 * - one without an id comes from a server that does not copy ids: a verdict goes to the oldest
 *   test still waiting for one, else it is dropped like a late one; the end of a training goes
 *   to the training whose reply is still up, else the application shows it; an error goes to a
 *   refused request that waits for its advice, or to a training whose reply is still up, else
 *   the application shows it.
 *
 * So every notification about a request is shown after the reply, by the window that asked,
 * and only while it waits. Safe from any thread; Wait() blocks only the window that calls it,
 * Deliver() never blocks. The process has one (Shared()).
 */
#pragma once

#include <Message.h>
#include <OS.h>
#include <SupportDefs.h>

#include <condition_variable>
#include <list>
#include <mutex>

class PendingRequests {
public:
    enum class Kind { kLesson, kThink };

    // The process's own.
    static PendingRequests& Shared();

    PendingRequests();
    PendingRequests(const PendingRequests&) = delete;
    PendingRequests& operator=(const PendingRequests&) = delete;

    // A new request, waited for from now on; its id is never 0 and is not reused.
    int64 Open(Kind kind);
    // The server answered the request: accepted (its reply says it took it) or refused.
    void Replied(int64 id, bool accepted);
    // Waits at most timeout for the request's notification; true with a copy in *notification.
    // An unknown id yields false at once.
    bool Wait(int64 id, bigtime_t timeout, BMessage* notification);
    // The window no longer waits for the request; a notification for it that comes later is
    // dropped, but for an accepted training, whose end and failure the application shows.
    // True, with a copy in *notification when given, when the request's notification had come:
    // the window shows it, as it came while the window waited. Closing an unknown id does
    // nothing and yields false.
    bool Close(int64 id, BMessage* notification = nullptr);

    // Hands in a message the application received. True when it was a notification about a
    // request (kept for its window, or dropped): the application shows nothing for it. False
    // for every other message, which the application handles itself.
    bool Deliver(const BMessage& message);

private:
    enum class Phase { kSent, kAccepted, kRefused };
    struct Request {
        int64 id;
        Kind kind;
        Phase phase;
        bool answered;
        BMessage notification;
    };

    // The open request that takes a notification without an id, or null.
    Request* MatchWithoutId(uint32 what);
    Request* Find(int64 id);
    // Writes the dropped notification to the trace.
    static void TraceDropped(const BMessage& message, int64 id, const char* why);

    std::mutex fLock;
    std::condition_variable fChanged;
    std::list<Request> fOpen; // in the order opened
    // Accepted trainings closed lately: notifications about them are the application's.
    std::list<int64> fTrainings;
    int64 fNextId;
};
