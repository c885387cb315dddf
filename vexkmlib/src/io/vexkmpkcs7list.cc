// PKCS#7 certificate lists: decoding, the signedData checks, chain order and
// the certificate items.
#include "vexkmpkcs7list.h"

#include <iterator>
#include <list>
#include <memory>

#include "vexasnoid.h"
#include "vexasnpkcs7.h"
#include "vexasnutility.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_namematch.h"
#include "vexkmdat.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

[[noreturn]] void notCertificateData(int line) {
  throw VEXVALException(kSrc, line, VEXErr::VALIDATION_INVALID_CHAIN_2, "pkcs7");
}

// The signedData of the message, after the checks that make it a
// certificate list: signedData content, a version PKCS#7 (1) or CMS (up to
// 5) gives it, and a certificates set with at least one member.
const VEXASNSignedData& checkedSignedData(const VEXASNPKCS7& p7) {
  if (!p7.contentType.is_equal(VEXASNOID::VALUE_PKCS7_SignedData) || !p7.content.is_present() ||
      p7.content.inner.selected() != VEXASNPKCS7Content::SIGNED_DATA)
    notCertificateData(__LINE__);
  const VEXASNSignedData& sd = p7.content.inner.signedData;
  long version = 0;
  VEXASNUtility::check(sd.version.get_value(version), kSrc, __LINE__);
  if (version < 1 || version > 5) notCertificateData(__LINE__);
  if (!sd.certificates.is_present() || sd.certificates.get_child_count() == 0)
    notCertificateData(__LINE__);
  return sd;
}

// A certificate with its names read once for the ordering passes.
struct Link {
  const VEXASNx509Certificate* cert;
  KMCMS_NameKey issuer;
  KMCMS_NameKey subject;
  explicit Link(const VEXASNx509Certificate* c)
      : cert(c), issuer(c->tbsCertificate.issuer), subject(c->tbsCertificate.subject) {}
};
using LinkList = std::list<Link>;

// Moves the certificates that join the chain at either end; true when any
// did.
bool joinPass(LinkList& chain, LinkList& rest) {
  bool moved = false;
  for (auto it = rest.begin(); it != rest.end();) {
    auto next = std::next(it);
    const Link& first = chain.front();
    const Link& last = chain.back();
    // No exception for self-issued certificates: a root's rollover link
    // (same name, new key signed by the old one) belongs between the root
    // and what the new key issued.
    if (it->issuer.matches(first.subject)) {
      chain.splice(chain.begin(), rest, it);
      moved = true;
    } else if (it->subject.matches(last.issuer)) {
      chain.splice(chain.end(), rest, it);
      moved = true;
    }
    it = next;
  }
  return moved;
}

struct ListFree {
  void operator()(VEXKM_CertItemList* l) const { VEXKM_FreeCertItemList(l); }
};
}  // namespace

std::vector<const VEXASNx509Certificate*> KMCMS_OrderAsChain(
    const std::vector<const VEXASNx509Certificate*>& received) {
  if (received.empty()) return {};
  LinkList chain;
  chain.emplace_back(received.front());
  LinkList rest;
  for (size_t i = 1; i < received.size(); ++i) rest.emplace_back(received[i]);
  while (!rest.empty() && joinPass(chain, rest)) {
  }
  std::vector<const VEXASNx509Certificate*> out;
  out.reserve(received.size());
  for (const Link& l : chain) out.push_back(l.cert);
  for (const Link& l : rest) out.push_back(l.cert);
  return out;
}

int KMCMS_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length,
                                       VEXKM_CertItemList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExtractCertListFromPKCS7Data()");
  if (data == nullptr || list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXASNPKCS7 p7;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(data, length), p7);
    const VEXASNSignedData& sd = checkedSignedData(p7);
    std::vector<const VEXASNx509Certificate*> received;
    received.reserve(sd.certificates.get_child_count());
    for (unsigned i = 0; i < sd.certificates.get_child_count(); ++i)
      received.push_back(sd.certificates.get(i));

    // Owns the list while it grows: a failing item frees what was built.
    std::unique_ptr<VEXKM_CertItemList, ListFree> head;
    VEXKM_CertItemList** tail = nullptr;
    for (const VEXASNx509Certificate* cert : KMCMS_OrderAsChain(received)) {
      auto* node = vexkm::newRecord<VEXKM_CertItemList>();
      if (!head) {
        head.reset(node);
      } else {
        *tail = node;
      }
      tail = &node->next;
      node->certItem = KMCMS_GetCertItemFromAsnCert(*cert);
    }
    *list = head.release();
    return 0;
  });
}
