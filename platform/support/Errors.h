/*
 * Status codes. B_OK is zero; every error is negative and has a text (strerror-like) through
 * bkit::StatusText().
 */
#pragma once

#include <cstdint>

constexpr int32_t B_GENERAL_ERROR_BASE = INT32_MIN;

enum : int32_t {
    B_OK = 0,
    B_NO_ERROR = 0,
    B_ERROR = -1,

    B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
    B_IO_ERROR,
    B_PERMISSION_DENIED,
    B_BAD_INDEX,
    B_BAD_TYPE,
    B_BAD_VALUE,
    B_MISMATCHED_VALUES,
    B_NAME_NOT_FOUND,
    B_NAME_IN_USE,
    B_TIMED_OUT,
    B_INTERRUPTED,
    B_WOULD_BLOCK,
    B_CANCELED,
    B_NO_INIT,
    B_BUSY,
    B_NOT_ALLOWED,
    B_BAD_DATA,
    B_DONT_DO_THAT,
    B_UNSUPPORTED,

    B_BAD_PORT_ID = B_GENERAL_ERROR_BASE + 0x1000,
    B_BAD_TEAM_ID,
    B_BAD_THREAD_ID,
    B_BAD_HANDLER,
    B_BAD_REPLY,
    B_DUPLICATE_REPLY,
    B_MESSAGE_TO_SELF,
    B_MISMATCHED_LOOPER,
    B_NOT_A_MESSAGE,
    B_NO_REPLY_CHANNEL,
    B_BAD_SIGNATURE,
    B_LAUNCH_FAILED,
    B_ENTRY_NOT_FOUND,
    B_CONNECTION_BROKEN,
};

namespace bkit {
// A short English text for a status code; never null.
const char* StatusText(int32_t status);
} // namespace bkit
