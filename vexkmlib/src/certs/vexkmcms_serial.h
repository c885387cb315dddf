// Serial numbers of issued certificates and revoked entries as callers give
// them. RFC 5280 section 4.1.2.2 asks for a positive integer of at most 20
// octets; whatever a caller gives is held to that, never reinterpreted.
#pragma once
#include <cstddef>

#include "vexasnprimitives.h"

// Serial text: empty gives a random serial (KMCMS_MakeRandSerial); decimal
// digits, or "0x" followed by hexadecimal digits (either case), give that
// number. Anything else (signs, blanks, other characters, "0x" alone), zero,
// and a number of more than 20 octets throw vexkm::CodeError
// VEXKM_ERR_PARAMETER.
void KMCMS_SetSerialNumber(VEXASNInteger& serial, const char* text);

// Serial given as the bytes of an unsigned big-endian number: leading zero
// octets are dropped and a 0x00 put in front when the top bit is set, so
// the integer is the minimal positive DER. Zero, and more than 20 octets
// after that, throw VEXKM_ERR_PARAMETER.
void KMCMS_SetSerialBytes(VEXASNInteger& serial, const unsigned char* bytes, size_t length);
