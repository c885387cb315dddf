// OpenSSL's certificate object for the back ends that hand a stored or
// received certificate to OpenSSL's verifier or name comparison.
#pragma once
#include <openssl/err.h>
#include <openssl/x509.h>

#include "vexbuffer.h"
#include "vexkryerror.h"

using KMCMS_X509Ptr = vexkry::Owned<X509, X509_free>;

// The certificate of der, or null when it does not decode (OpenSSL's error
// queue is cleared then). With whole, bytes after the certificate make it
// null too.
inline KMCMS_X509Ptr KMCMS_DecodeX509(const VEXBuffer& der, bool whole = false) {
  const unsigned char* p = der.data();
  KMCMS_X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x == nullptr || (whole && p != der.data() + der.size())) {
    ERR_clear_error();
    return nullptr;
  }
  return x;
}
