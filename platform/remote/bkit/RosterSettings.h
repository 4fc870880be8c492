/*
 * Settings of the roster's listener, for programs and tests that need other values than the
 * defaults (a short idle timeout, for one). They apply to the next registration.
 */
#pragma once

#include <bkit/Listener.h>

namespace bkit::roster {

void SetListenerOptions(const bkit::remote::ListenerOptions& options);
bkit::remote::ListenerOptions GetListenerOptions();

} // namespace bkit::roster
