/*
 * Codes the request tests speak with their server stand-in.
 */
#pragma once

#include <SupportDefs.h>

// Asks the stand-in for every request it has received; the reply holds them, in order, as
// the messages of its "received" field.
inline constexpr uint32 PEER_DUMP = FourCC("pdmp");
// Asks the "late" stand-in to send the verdict of the request it kept unanswered; the reply
// comes once the verdict has been sent.
inline constexpr uint32 PEER_RELEASE = FourCC("prel");
