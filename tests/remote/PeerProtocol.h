/*
 * The commands the test peer understands, shared by the peer and the tests.
 */
#pragma once

#include <SupportDefs.h>

namespace remote_test {

constexpr const char* kPeerSignature = "application/x-vnd.BKit-Remote-Peer";

// Replies with a copy of the message whose code is kEchoReply.
constexpr uint32 kEcho = FourCC("echo");
constexpr uint32 kEchoReply = FourCC("echr");
// Keeps the message without answering and prints "held" on standard output.
constexpr uint32 kHold = FourCC("hold");
// Answers every held message; the reply carries the status of each answer under "status".
constexpr uint32 kRelease = FourCC("rels");
// Deletes the message unanswered.
constexpr uint32 kDrop = FourCC("drop");
// Counted; the count comes back in the reply to kCount, under "count".
constexpr uint32 kOneWay = FourCC("onew");
constexpr uint32 kCount = FourCC("cnt?");

} // namespace remote_test
