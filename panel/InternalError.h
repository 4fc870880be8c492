/*
 * The internal-error alert, shown when a part of the panel or of the main window is missing.
 */
#pragma once

// Shows a stop alert titled "Internal Error" whose text is STR_IERROR followed by message,
// and returns once the user has pressed "OK". The message may have any length; the pointer
// is not kept.
void ierror(const char* message);
