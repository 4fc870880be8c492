/*
 * The roster: which applications run, and how to reach one by signature.
 *
 * Every application listens on a Unix-domain socket in a per-user folder that is checked
 * before each use (each registration, lookup and new connection); a listener thread reads whole
 * frames and posts them to be_app. A registered application publishes its socket again when
 * somebody removes it, and SIGTERM, SIGINT and SIGHUP make it quit through its loop, so it never
 * leaves its socket behind. These are the hooks BApplication and BMessenger call; the messaging
 * between applications lives behind them.
 */
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <memory>
#include <string>

class BApplication;
class BMessage;

namespace bkit::remote {
class RemoteTarget;
}

namespace bkit::roster {

// Registers the application under its signature and starts its listener.
status_t Register(BApplication* app, const char* signature);
// Stops the listener and removes the registration; safe to call twice.
void Unregister();

// Finds a live application with the signature; B_BAD_TEAM_ID (or a roster error) when none.
// Only a socket listened on by the process its name gives, as this user, is taken; of several,
// the one of the application that started first (a newcomer never takes the messages of an
// application already running). One whose backlog is full, so that its listener cannot be
// asked, is taken only when no other is there.
status_t Find(const char* signature, std::string* socketPath, team_id* team);

// How far a one-way send got, for a sender that must not send a message twice.
enum class Reach {
    kNotSent,  // The receiver cannot have read it whole: no connection, or a failed write.
    kUnknown,  // Written whole, and no answer came (a timeout, a broken connection).
    kAnswered, // The receiver answered with the status it gave the message.
};

// A way to the application Find() gives for the signature, that keeps its connection between
// sends (until it has been idle a second, or the way is deleted); B_BAD_TEAM_ID when none runs.
status_t Connect(const char* signature, std::shared_ptr<remote::RemoteTarget>* target);
// Sends a one-way message (transfer none) on the way: B_OK once the receiver has queued it, or
// why not; *reach tells how far it got.
status_t SendOneWay(remote::RemoteTarget& target, const BMessage& message, bigtime_t timeout,
                    Reach* reach);

// Why no application can register or be found (the roster folder fails its check), naming the
// folder and what to do; empty when the folder is fine.
std::string FolderProblem();

// Sends to the application listening at socketPath, on a connection of its own. With reply
// null, waits only for the receiver's word that the message was queued.
status_t Send(const std::string& socketPath, const BMessage& message, BMessage* reply,
              bigtime_t deliveryTimeout, bigtime_t replyTimeout);

} // namespace bkit::roster
