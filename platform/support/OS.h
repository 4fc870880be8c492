/*
 * Time and the small OS facilities the kit needs.
 */
#pragma once

#include <SupportDefs.h>

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

// Microseconds on the monotonic clock (CLOCK_MONOTONIC), the clock of every event time.
bigtime_t system_time();

// Sleeps for the given number of microseconds. Not a means of synchronisation.
status_t snooze(bigtime_t microseconds);
