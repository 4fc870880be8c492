// A stand-in for the roster until the messaging between applications lands: registration
// succeeds, no other application is ever found, and nothing can be sent.
#include <bkit/Roster.h>

namespace bkit::roster {

status_t Register(BApplication* app, const char* signature)
{
    (void)app;
    (void)signature;
    return B_OK;
}

void Unregister() {}

status_t Find(const char* signature, std::string* socketPath, team_id* team)
{
    (void)signature;
    (void)socketPath;
    (void)team;
    return B_BAD_TEAM_ID;
}

status_t Send(const std::string& socketPath, const BMessage& message, BMessage* reply,
              bigtime_t deliveryTimeout, bigtime_t replyTimeout)
{
    (void)socketPath;
    (void)message;
    (void)reply;
    (void)deliveryTimeout;
    (void)replyTimeout;
    return B_BAD_PORT_ID;
}

} // namespace bkit::roster
