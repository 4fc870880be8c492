/*
 * RemoteTarget: one application reached over its socket, and the connections kept open to it.
 *
 * A send takes an idle connection, or makes one (the roster folder is checked first, and created
 * when it is missing, as at start; the listening peer must run as this user, and be the process
 * the target's name gives), and gives it back
 * once its exchange is complete, so one messenger's messages follow each other on one connection
 * and the checks are made once per connection, not per message. A kept connection that the peer
 * has closed, or that has been idle longer than kIdleLimit, is closed when it would next be used;
 * one that failed mid-exchange is closed at once. When writing a frame on a kept connection fails,
 * or the receiver closes it before answering a one-way frame, the frame goes again on a new one:
 * nothing arrives twice, since a receiver drops a frame it has not read whole.
 *
 * When the socket file is missing while its process lives (somebody removed the roster folder, and
 * the application is about to publish its socket again), a send waits for the socket to come back,
 * within the delivery timeout and at most kReappearWait.
 *
 * Thread-safe: sends from several threads at once each use a connection of their own.
 */
#pragma once

#include <bkit/UniqueFd.h>

#include <OS.h>
#include <SupportDefs.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class BMessage;

namespace bkit::remote {

class Deadline;

class RemoteTarget {
public:
    // Well below the listener's idle timeout, so a kept connection is seldom one the receiver is
    // closing.
    static constexpr bigtime_t kIdleLimit = 1000 * 1000;
    static constexpr bigtime_t kReappearWait = 2 * 1000 * 1000;
    // At most this many idle connections are kept.
    static constexpr size_t kMaxIdle = 4;

    // team is the target's process id, or -1 when unknown.
    RemoteTarget(std::string socketPath, team_id team);

    RemoteTarget(const RemoteTarget&) = delete;
    RemoteTarget& operator=(const RemoteTarget&) = delete;

    const std::string& Path() const { return fPath; }
    team_id Team() const { return fTeam; }
    // How many connections the target has made so far.
    int32 ConnectionsMade() const { return fConnectionsMade.load(); }

    // How far a send got, for a caller that must not send a message twice.
    enum class Outcome {
        kNotSent,  // The receiver cannot have read the frame whole: no connection, or a failed
                   // write.
        kUnknown,  // Written whole, and no answer came (a timeout, a broken connection).
        kAnswered, // The receiver answered: with its reply, or with the status it gave the frame.
    };

    // Sends the message (transfer none). With reply null, waits for the receiver's word that
    // the message was queued; else fills *reply with the answer. The receiver's refusal (a full
    // queue) comes back as its error status. The connection must be listened on by this user
    // and, when the team is known, by that very process. *outcome, when given, tells how far
    // the send got.
    status_t Send(const BMessage& message, BMessage* reply, bigtime_t deliveryTimeout,
                  bigtime_t replyTimeout, Outcome* outcome = nullptr);

private:
    struct IdleConnection {
        UniqueFd fd;
        bigtime_t since = 0;
    };

    status_t Connect(const Deadline& deadline, UniqueFd* out);
    UniqueFd TakeIdle();
    void GiveBack(UniqueFd fd);

    const std::string fPath;
    const team_id fTeam;
    std::atomic<int32> fConnectionsMade{0};
    std::mutex fMutex;
    std::vector<IdleConnection> fIdle;
};

} // namespace bkit::remote
