/*
 * Type codes of message fields, as four-character codes.
 */
#pragma once

#include <SupportDefs.h>

/* Identifies the kinds of value in a message field by 32-bit codes computed at compile time, first
   letter in the highest byte: "BOOL" gives 0x424F4F4C. */
enum : type_code {
    B_ANY_TYPE = FourCC("ANYT"),
    B_BOOL_TYPE = FourCC("BOOL"),
    B_CHAR_TYPE = FourCC("CHAR"),
    B_DOUBLE_TYPE = FourCC("DBLE"),
    B_FLOAT_TYPE = FourCC("FLOT"),
    B_INT8_TYPE = FourCC("BYTE"),
    B_INT16_TYPE = FourCC("SHRT"),
    /* The letters need not match the name: 32 bits is "LONG", 64 bits "LLNG". */
    B_INT32_TYPE = FourCC("LONG"),
    B_INT64_TYPE = FourCC("LLNG"),
    B_UINT8_TYPE = FourCC("UBYT"),
    B_UINT16_TYPE = FourCC("USHT"),
    B_UINT32_TYPE = FourCC("ULNG"),
    B_UINT64_TYPE = FourCC("ULLG"),
    B_MESSAGE_TYPE = FourCC("MSGG"),
    B_POINTER_TYPE = FourCC("PNTR"),
    B_POINT_TYPE = FourCC("BPNT"),
    B_RECT_TYPE = FourCC("RECT"),
    B_RGB_COLOR_TYPE = FourCC("RGBC"),
    B_RAW_TYPE = FourCC("RAWT"),
    B_STRING_TYPE = FourCC("CSTR"),
};
