/*
 * System message codes. Codes that start with an underscore belong to the kit.
 */
#pragma once

#include <SupportDefs.h>

/* The codes are compared with the what field of a message. DispatchMessage() in Application.cpp
   uses several as case labels, so they must stay compile-time constants with distinct values. It
   handles about, ready-to-run, arguments and quit itself, and leaves the others to BLooper. */
enum : uint32 {
    B_ABOUT_REQUESTED = FourCC("_ABR"),
    B_QUIT_REQUESTED = FourCC("_QRQ"),
    B_READY_TO_RUN = FourCC("_RTR"),
    B_ARGV_RECEIVED = FourCC("_ARG"),
    B_NO_REPLY = FourCC("_NRP"),
    B_REPLY = FourCC("_RPL"),
    B_MESSAGE_NOT_UNDERSTOOD = FourCC("_NUN"),
    B_CANCEL = FourCC("_CNC"),

    B_KEY_DOWN = FourCC("_KYD"),
    B_KEY_UP = FourCC("_KYU"),
    B_UNMAPPED_KEY_DOWN = FourCC("_UKD"),
    B_UNMAPPED_KEY_UP = FourCC("_UKU"),
    B_MODIFIERS_CHANGED = FourCC("_MCH"),
    B_MOUSE_DOWN = FourCC("_MDN"),
    B_MOUSE_UP = FourCC("_MUP"),
    B_MOUSE_MOVED = FourCC("_MMV"),
    B_WINDOW_ACTIVATED = FourCC("_ACT"),
    B_WINDOW_MOVED = FourCC("_WMV"),
    B_WINDOW_RESIZED = FourCC("_WRS"),
    B_VIEW_MOVED = FourCC("_VMV"),
    B_VIEW_RESIZED = FourCC("_VRS"),
    B_PULSE = FourCC("_PUL"),
};
