#include <bkit/RemoteTarget.h>

#include <bkit/FrameFormat.h>
#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>
#include <bkit/ReplyChannel.h>
#include <bkit/RosterFolder.h>
#include <bkit/SocketTransport.h>

#include <Message.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bkit::remote {

namespace {

// How often a send looks for a socket that is about to come back.
constexpr int kReappearPollMs = 10;

// Whether the listening peer runs as this user and, when its process is known, is that process.
bool PeerIsTarget(int fd, team_id team)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof(credentials) && credentials.uid == geteuid() &&
           (team <= 0 || credentials.pid == static_cast<pid_t>(team));
}

// Whether the peer has closed the connection, or sent something nobody asked for.
bool IsStale(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;
}

bool FileIsMissing(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

RemoteTarget::RemoteTarget(std::string socketPath, team_id team)
    : fPath(std::move(socketPath)), fTeam(team)
{
}

status_t RemoteTarget::Connect(const Deadline& deadline, UniqueFd* out)
{
    size_t slash = fPath.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return B_BAD_VALUE;
    }
    if (status_t status = CheckRosterFolder(fPath.substr(0, slash)); status != B_OK) {
        return status == B_ENTRY_NOT_FOUND ? B_BAD_PORT_ID : status;
    }

    Deadline reappear = Deadline::After(std::min(kReappearWait, deadline.Remaining()));
    for (;;) {
        status_t status = ConnectSocket(fPath, deadline, out);
        if (status == B_OK) {
            break;
        }
        if (status != B_BAD_PORT_ID || !FileIsMissing(fPath) || !ProcessIsAlive(fTeam) ||
            reappear.HasPassed()) {
            return status;
        }
        poll(nullptr, 0, kReappearPollMs);
    }
    if (!PeerIsTarget(out->Get(), fTeam)) {
        out->Reset();
        return B_PERMISSION_DENIED;
    }
    fConnectionsMade++;
    return B_OK;
}

UniqueFd RemoteTarget::TakeIdle()
{
    std::lock_guard<std::mutex> lock(fMutex);
    bigtime_t now = system_time();
    while (!fIdle.empty()) {
        IdleConnection idle = std::move(fIdle.back());
        fIdle.pop_back();
        if (now - idle.since <= kIdleLimit && !IsStale(idle.fd.Get())) {
            return std::move(idle.fd);
        }
    }
    return {};
}

void RemoteTarget::GiveBack(UniqueFd fd)
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fIdle.size() < kMaxIdle) {
        fIdle.push_back({std::move(fd), system_time()});
    }
}

status_t RemoteTarget::Send(const BMessage& message, BMessage* reply, bigtime_t deliveryTimeout,
                            bigtime_t replyTimeout, Outcome* outcome)
{
    Outcome ignored = Outcome::kNotSent;
    Outcome& reached = outcome != nullptr ? *outcome : ignored;
    reached = Outcome::kNotSent;
    std::vector<uint8> frame;
    status_t status = FrameWriter::Build(message, reply != nullptr ? kFrameWantsReply : 0, &frame);
    if (status != B_OK) {
        return status;
    }

    Deadline delivery = Deadline::After(deliveryTimeout);
    UniqueFd fd;
    FrameReader reader;
    Frame answer;
    for (;;) {
        fd = TakeIdle();
        bool kept = fd.IsValid();
        if (!kept && (status = Connect(delivery, &fd)) != B_OK) {
            return status;
        }
        status = WriteAll(fd.Get(), frame.data(), frame.size(), delivery);
        if (status == B_CONNECTION_BROKEN && kept) {
            continue;
        }
        // A receiver drops a frame it has not read whole, so a frame not written whole is not
        // delivered.
        if (status != B_OK) {
            return status;
        }
        reached = Outcome::kUnknown;
        Deadline answerDeadline = reply != nullptr ? Deadline::After(replyTimeout) : delivery;
        status = ReadFrame(fd.Get(), &reader, answerDeadline, &answer);
        // A kept connection that the receiver closed as idle just as the frame went out: the
        // frame was never read, so a one-way frame goes again. A request does not, as its
        // receiver may have gone after reading it.
        if (status == B_CONNECTION_BROKEN && kept && reply == nullptr &&
            !reader.HasPartialFrame()) {
            continue;
        }
        break;
    }
    if (status == B_BAD_DATA) {
        return B_BAD_REPLY;
    }
    if (status != B_OK) {
        return status;
    }
    reached = Outcome::kAnswered;
    GiveBack(std::move(fd));

    BMessage answerMessage;
    if (answerMessage.Unflatten(reinterpret_cast<const char*>(answer.payload.data()),
                                answer.payload.size()) != B_OK) {
        return B_BAD_REPLY;
    }
    if ((answer.flags & kFrameStatus) != 0) {
        int32 word = B_BAD_REPLY;
        if (answerMessage.what != kStatusCode ||
            answerMessage.FindInt32(kStatusField, &word) != B_OK) {
            return B_BAD_REPLY;
        }
        // A request is never answered B_OK without its reply.
        if (reply != nullptr && word == B_OK) {
            return B_BAD_REPLY;
        }
        return word;
    }
    if (reply == nullptr || (answer.flags & kFrameIsReply) == 0) {
        return B_BAD_REPLY;
    }
    *reply = std::move(answerMessage);
    MessagePrivate::SetIsReply(*reply, true);
    MessagePrivate::SetDelivered(*reply, true);
    return B_OK;
}

} // namespace bkit::remote
