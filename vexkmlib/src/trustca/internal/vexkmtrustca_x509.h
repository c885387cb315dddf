// Reading a default CA certificate: where it ends and when it is valid. The
// only place the default-CA code looks inside a certificate.
#pragma once
#include <cstddef>
#include <ctime>

struct TrustCACertificate {
  size_t length;     // DER bytes of the certificate (data after it is not part of it)
  time_t notBefore;  // validity, seconds since the epoch (UTC)
  time_t notAfter;
};

// Decodes the certificate at the start of der. Throws VEXASNException when the
// bytes do not begin with a certificate or its validity cannot be read.
TrustCACertificate KMCMS_DecodeTrustCACertificate(const unsigned char* der, size_t derLength);
