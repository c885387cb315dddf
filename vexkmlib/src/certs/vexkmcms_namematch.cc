// X.500 name matching through OpenSSL's canonical name comparison.
#include "vexkmcms_namematch.h"

#include <openssl/x509.h>

#include <algorithm>

#include "vexasnutility.h"

void KMCMS_NameKey::NameFree::operator()(X509_NAME* n) const { X509_NAME_free(n); }

KMCMS_NameKey::KMCMS_NameKey(const VEXASNx500Name& name)
    : der_(VEXASNUtility::getDEREncoding(name)) {
  // d2i_X509_NAME advances the pointer it is given, hence the separate variable. A failed parse
  // leaves name_ null.
  const unsigned char* p = der_.data();
  name_.reset(d2i_X509_NAME(nullptr, &p, static_cast<long>(der_.length())));
}

bool KMCMS_NameKey::matches(const KMCMS_NameKey& other) const {
  // The zero-length test keeps std::equal away from the data pointers of empty buffers.
  if (der_.length() == other.der_.length() &&
      (der_.length() == 0 || std::equal(der_.data(), der_.data() + der_.length(), other.der_.data())))
    return true;
  return name_ && other.name_ && X509_NAME_cmp(name_.get(), other.name_.get()) == 0;
}
