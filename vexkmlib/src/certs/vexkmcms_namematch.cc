// X.500 name matching through OpenSSL's canonical name comparison.
#include "vexkmcms_namematch.h"

#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "vexasnutility.h"

namespace {
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

NamePtr toOpenSSL(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  return NamePtr(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.length())));
}
}  // namespace

bool KMCMS_NamesMatch(const VEXASNx500Name& a, const VEXASNx500Name& b) {
  VEXBuffer da = VEXASNUtility::getDEREncoding(a);
  VEXBuffer db = VEXASNUtility::getDEREncoding(b);
  if (da.length() == db.length() &&
      (da.length() == 0 || std::equal(da.data(), da.data() + da.length(), db.data())))
    return true;
  NamePtr na = toOpenSSL(da);
  NamePtr nb = toOpenSSL(db);
  return na && nb && X509_NAME_cmp(na.get(), nb.get()) == 0;
}
