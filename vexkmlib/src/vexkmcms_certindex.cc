#include "vexkmcms_certindex.h"

#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace {
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// DER of a length and tag header for a SEQUENCE of n content bytes.
void appendSequenceHeader(VEXBuffer& out, size_t n) {
  out.append(uint8_t{0x30});
  if (n < 0x80) {
    out.append(static_cast<uint8_t>(n));
    return;
  }
  uint8_t len[sizeof(size_t)];
  size_t k = 0;
  for (size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<uint8_t>(v & 0xFF);
  out.append(static_cast<uint8_t>(0x80 | k));
  while (k > 0) out.append(len[--k]);
}

template <class T, class Encode>
VEXBuffer encode(const T* object, Encode i2d) {
  unsigned char* der = nullptr;
  int n = i2d(object, &der);
  if (n <= 0) return VEXBuffer();
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

void KMCMS_SetCertItemIndex(VEXCertItem& item) {
  const VEXBuffer& der = item.getCertificateDER();
  if (der.empty() || der.length() > static_cast<size_t>(LONG_MAX)) return;
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.length())));
  if (!cert) return;  // the store decides about bytes it cannot index
  VEXStoreItemIndex& ix = item.getIndex();
  ix.subject = encode(X509_get_subject_name(cert.get()), i2d_X509_NAME);
  VEXBuffer issuer = encode(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
  VEXBuffer serial = encode(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
  if (!issuer.empty() && !serial.empty()) {
    VEXBuffer seq;
    appendSequenceHeader(seq, issuer.length() + serial.length());
    seq.append(issuer.data(), issuer.length());
    seq.append(serial.data(), serial.length());
    ix.issuerSerial = seq;
  }
}

