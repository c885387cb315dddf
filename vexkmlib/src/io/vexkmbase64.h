// Base64 text to and from buffers, through OpenSSL's EVP encoder.
#pragma once

// Base64 of length bytes of data, in one line without line breaks, in new
// memory (VEXKM_Malloc, NUL-terminated; the length leaves the NUL out).
// VEXKM_ERR_NULL_PARAMETER for a null pointer or zero length,
// VEXKM_ERR_BASE64_ENCODING when the text would not fit its length.
int KMBase64_EncodeBufToBuf(const unsigned char* data, unsigned length, unsigned char** encoded,
                            unsigned* encodedLength);

// Bytes of length characters of base64 text (line breaks and blanks between
// groups allowed) in new memory (VEXKM_Malloc). The outputs are cleared
// first; empty text gives no memory and length 0. VEXKM_ERR_NULL_PARAMETER
// for a null out pointer or null text with a length; VEXKM_ERR_BASE64_INVALID_DATA
// for a character outside the alphabet or data after the padding;
// VEXKM_ERR_BASE64_DECODING for text that ends inside a group.
int KMBase64_DecodeBufToBuf(unsigned char** data, unsigned* length, const unsigned char* text,
                            unsigned textLength);
