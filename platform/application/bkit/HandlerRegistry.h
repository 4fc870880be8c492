/*
 * The process-wide table of handler tokens. Every BHandler takes a token when it is built and
 * gives it back when it is deleted, so a token names a live handler or nothing.
 */
#pragma once

#include <SupportDefs.h>

class BHandler;

namespace bkit::handlers {

int32 Register(BHandler* handler);
void Unregister(int32 token);
// The live handler with this token, or null. The pointer is only safe to use while the
// handler cannot be deleted, which for a handler in a looper means with that looper locked.
BHandler* Resolve(int32 token);

} // namespace bkit::handlers
