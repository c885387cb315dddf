// Whether two X.500 names are the same name, as chain building and the
// self-signed test need it.
#pragma once
#include <openssl/types.h>

#include <memory>

#include "vexasnx509.h"
#include "vexbuffer.h"

// A name read once for many comparisons (chain ordering compares every
// pair of ends again on each pass).
class KMCMS_NameKey {
 public:
  explicit KMCMS_NameKey(const VEXASNx500Name& name);
  // Byte-equal DER matches at once; otherwise the names are compared the
  // way RFC 5280 name chaining does (OpenSSL's canonical form: string
  // types, letter case and runs of spaces do not matter), so that an issuer
  // written as PrintableString still finds a subject written as
  // UTF8String. A name OpenSSL cannot read matches only its own bytes.
  bool matches(const KMCMS_NameKey& other) const;

 private:
  struct NameFree {
    void operator()(X509_NAME* n) const;
  };
  VEXBuffer der_;
  std::unique_ptr<X509_NAME, NameFree> name_;
};

inline bool KMCMS_NamesMatch(const VEXASNx500Name& a, const VEXASNx500Name& b) {
  return KMCMS_NameKey(a).matches(KMCMS_NameKey(b));
}
