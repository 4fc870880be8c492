/*
 * ServerDetector: the network detector reached through the real server over the real protocol.
 *
 * The requests are built by the application's own builders from timing vectors laid out as the
 * application's pattern store lays them out (the vector, then the target right behind it), sent
 * with a reply awaited, and the notification that follows is collected by a ClientInbox
 * registered under the application's signature, so the server answers this tool exactly as it
 * answers the application.
 */
#pragma once

#include "ClientInbox.h"
#include "Detector.h"

#include <Messenger.h>

namespace eval {

class ServerDetector : public Detector {
public:
    // `inbox` must be running; it is not owned.
    explicit ServerDetector(ClientInbox* inbox) : fInbox(inbox) {}

    bool Train(const KeystrokeData& data, const SubjectSplit& split, std::string* why) override;
    bool Score(const KeystrokeData& data, const Repetition& test, double* score,
               std::string* why) override;
    bool Refused() const override { return fRefused; }
    // Asks the server for its status, answered once every request before it is handled: how
    // many entries its verdict has learned from.
    bool Learned(int32* learned, std::string* why);

private:
    // Sends the request and waits for its reply, whose "GetIt" goes to `text` when given.
    bool Send(BMessage* request, std::string* why, std::string* text = nullptr);

    ClientInbox* fInbox;
    bool fRefused = false;
};

} // namespace eval
