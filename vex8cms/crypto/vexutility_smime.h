// PKCS#7 carried in the forms it arrives in: an S/MIME message, PEM text or
// plain DER.
#pragma once
#include "vexbuffer.h"

namespace VEXUtility {
// The PKCS#7 ContentInfo of the message as DER. The message may be S/MIME
// (multipart/signed with its detached signature, or application/pkcs7-mime,
// as openssl smime -sign writes them; read with SMIME_read_PKCS7), PEM text
// with a "PKCS7" block (openssl crl2pkcs7) or the DER itself (with nothing
// after it). VEXErr::INVALID_ARGUMENT when it is none of these.
VEXBuffer parseSMIME(const VEXBuffer& message);
}  // namespace VEXUtility
