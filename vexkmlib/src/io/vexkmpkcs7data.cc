#include "vexkmpkcs7data.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

struct P7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct OsslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using P7Ptr = std::unique_ptr<PKCS7, P7Free>;

[[noreturn]] void fail(int line, long error, const char* what) { throw VEXException(kSrc, line, error, what); }
}  // namespace

int KMCMS_BuildPKCS7Data(const VEXKM_CertItemList* list, unsigned char** data, uint32_t* length) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildPKCS7Data()");
  if (data != nullptr) *data = nullptr;
  if (list == nullptr || data == nullptr || length == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    P7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) throw std::bad_alloc();
    // SignedData version 1; the encapsulated content names signedData
    // itself and carries nothing.
    P7Ptr inner(PKCS7_new());
    if (!inner) throw std::bad_alloc();
    inner->type = OBJ_nid2obj(NID_pkcs7_signed);
    if (PKCS7_set_content(p7.get(), inner.get()) != 1) throw std::bad_alloc();
    (void)inner.release();
    for (const VEXKM_CertItemList* n = list; n != nullptr; n = n->next) {
      const VEXKM_CertItem* item = n->certItem;
      if (item == nullptr || item->der == nullptr) return VEXKM_ERR_NULL_PARAMETER;
      const unsigned char* p = item->der;
      std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(item->derLength)));
      if (!x || p != item->der + item->derLength) fail(__LINE__, VEXErr::VALIDATION_ASN, "certificate");
      // PKCS7_add_certificate takes its own reference.
      if (PKCS7_add_certificate(p7.get(), x.get()) != 1) throw std::bad_alloc();
    }
    unsigned char* der = nullptr;
    int n = i2d_PKCS7(p7.get(), &der);
    if (n <= 0) fail(__LINE__, VEXErr::VALIDATION_UNKNOWN, "i2d_PKCS7");
    std::unique_ptr<unsigned char, OsslFree> owned(der);
    auto* out = static_cast<unsigned char*>(VEXKM_Malloc(static_cast<size_t>(n)));
    if (out == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
    std::memcpy(out, der, static_cast<size_t>(n));
    *data = out;
    *length = static_cast<uint32_t>(n);
    return 0;
  });
}
