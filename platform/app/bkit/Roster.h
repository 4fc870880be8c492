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

#include <string>

class BApplication;
class BMessage;

namespace bkit::roster {

// Registers the application under its signature and starts its listener.
status_t Register(BApplication* app, const char* signature);
// Stops the listener and removes the registration; safe to call twice.
void Unregister();

// Finds a live application with the signature; B_BAD_TEAM_ID (or a roster error) when none.
status_t Find(const char* signature, std::string* socketPath, team_id* team);

// Sends to the application listening at socketPath, on a connection of its own. With reply
// null, waits only for the receiver's word that the message was queued.
status_t Send(const std::string& socketPath, const BMessage& message, BMessage* reply,
              bigtime_t deliveryTimeout, bigtime_t replyTimeout);

} // namespace bkit::roster
