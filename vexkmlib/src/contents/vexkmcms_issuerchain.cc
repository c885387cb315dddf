// Issuer chains of certificates over what a key database holds, and the
// key-record look-ups of the record databases.
//
// The path is built from the database's own certificates: the issuer of a
// certificate is a stored certificate (with or without key, trusted or not)
// whose subject is the certificate's issuer name, that OpenSSL's issuer test
// accepts (names, key identifiers, key usage), and whose key verifies the
// signature when several candidates pass. Trust and validity do not matter
// here: a chain says who issued what, validation says whether to rely on it.
// The walk ends at a self-issued certificate; a path that stops short of one
// (an issuer missing) is no chain.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "vexasnutility.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_fill.h"
#include "vexkmcms_lookups.h"
#include "vexkmtrace.h"
#include "vexkmx509.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
// Deeper than any real hierarchy; a longer walk is a loop the seen-test
// missed (it cannot, but the bound costs nothing).
constexpr int kMaxDepth = 32;

using X509Ptr = KMCMS_X509Ptr;

X509Ptr decode(const VEXBuffer& der) {
  X509Ptr x = KMCMS_DecodeX509(der, true);
  if (x == nullptr) throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "certificate");
  return x;
}

bool selfIssued(X509* x) { return X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0; }

VEXBuffer issuerNameDer(X509* x) {
  unsigned char* p = nullptr;
  int n = i2d_X509_NAME(X509_get_issuer_name(x), &p);
  if (n <= 0) throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "issuer");
  VEXBuffer out(p, static_cast<size_t>(n));
  OPENSSL_free(p);
  return out;
}

// A stored certificate that may issue others: its label and DER.
struct Candidate {
  VEXString label;
  VEXBuffer der;
  X509Ptr x;
};

using CandidateSource = std::function<std::vector<Candidate>(X509* subject)>;

// The items of one kind whose subject index is the value; a store without
// that index is walked instead, each item's certificate decoded and compared.
template <class Item, class Index>
void bySubject(const VEXDataStore& store, Index index, const VEXBuffer& subject, X509* of,
               VEXDataStore::Iterator* (VEXDataStore::*make)() const,
               Item* (VEXDataStore::*next)(VEXDataStore::Iterator&) const,
               const VEXBuffer& (*derOf)(const Item&), std::vector<Candidate>& out) {
  auto take = [&](const Item& item) {
    const VEXBuffer& der = derOf(item);
    X509Ptr x = KMCMS_DecodeX509(der);
    if (x == nullptr) {
      return;  // a damaged neighbour issues nothing
    }
    if (X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(of)) != 0) return;
    out.push_back({item.getLabelAsString(), der, std::move(x)});
  };
  VEXDataStore::ItemList<Item> items;
  try {
    items = store.getItems(index, subject);
  } catch (VEXException& e) {
    if (e.getError() != VEXErr::UNSUPPORTED_OPTION) throw;
    std::unique_ptr<VEXDataStore::Iterator> it((store.*make)());
    if (!it) return;
    while (std::unique_ptr<Item> item{(store.*next)(*it)}) take(*item);
    return;
  }
  for (const auto& item : items)
    if (item) take(*item);
}

const VEXBuffer& certDerOf(const VEXCertItem& item) { return item.getCertificateDER(); }
const VEXBuffer& keyCertDerOf(const VEXKeyCertItem& item) { return item.getCertItem().getCertificateDER(); }

CandidateSource storeSource(const VEXDataStore& store) {
  return [&store](X509* subject) {
    std::vector<Candidate> out;
    VEXBuffer name = issuerNameDer(subject);
    bySubject<VEXKeyCertItem>(store, VEXDataStore::KEYCERT_MINDEX_SUBJECT, name, subject,
                              &VEXDataStore::createKeyCertIterator, &VEXDataStore::getNextKeyCertItem,
                              keyCertDerOf, out);
    bySubject<VEXCertItem>(store, VEXDataStore::CERT_MINDEX_SUBJECT, name, subject,
                           &VEXDataStore::createCertIterator, &VEXDataStore::getNextCertItem, certDerOf, out);
    return out;
  };
}

// The candidate that issued x: the first that passes the issuer test and
// whose key verifies x's signature, else the first that passes the test
// (a signature OpenSSL cannot check still names its issuer); -1 for none.
int pickIssuer(X509* x, const std::vector<Candidate>& candidates) {
  int passed = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    X509* c = candidates[i].x.get();
    if (X509_check_issued(c, x) != X509_V_OK) continue;
    EVP_PKEY* key = X509_get0_pubkey(c);
    if (key != nullptr && X509_verify(x, key) == 1) return static_cast<int>(i);
    if (passed < 0) passed = static_cast<int>(i);
  }
  ERR_clear_error();
  return passed;
}

// The path above the certificate (direct issuer first); false when it does
// not reach a self-issued certificate. A self-issued certificate has an
// empty path.
bool buildPath(const VEXBuffer& certificateDer, const CandidateSource& source, std::vector<Candidate>& path) {
  path.clear();
  X509Ptr first = decode(certificateDer);
  X509* current = first.get();
  if (selfIssued(current)) return true;
  std::vector<std::string> seen{
      std::string(reinterpret_cast<const char*>(certificateDer.data()), certificateDer.length())};
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    std::vector<Candidate> candidates = source(current);
    int pick = pickIssuer(current, candidates);
    if (pick < 0) return false;
    Candidate& c = candidates[static_cast<size_t>(pick)];
    std::string key(reinterpret_cast<const char*>(c.der.data()), c.der.length());
    for (const auto& s : seen)
      if (s == key) return false;  // a cross-signed loop, no root at its end
    seen.push_back(std::move(key));
    path.push_back(std::move(c));
    current = path.back().x.get();
    if (selfIssued(current)) return true;
  }
  return false;
}
}  // namespace

bool KMCMS_GetIssuerChainKey(const VEXDataStore& store, const VEXBuffer& certificateDer,
                             std::vector<std::unique_ptr<VEXKeyCertItem>>& chain) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetIssuerChainKey()");
  chain.clear();
  std::vector<Candidate> path;
  if (!buildPath(certificateDer, storeSource(store), path)) return false;
  for (const Candidate& c : path) {
    VEXCertItem cert(c.der, c.label);
    auto item = std::make_unique<VEXKeyCertItem>();
    item->setLabel(c.label);
    item->getCertItem() = cert;
    chain.push_back(std::move(item));
  }
  return true;
}

bool KMCMS_GetIssuerChain(VEXKM_DBEntry& entry, const VEXBuffer& certificateDer,
                          std::vector<std::unique_ptr<VEXCertItem>>& chain) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetIssuerChain(VEXKM_DBEntry)");
  chain.clear();
  std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
  if (!store) return false;
  std::vector<Candidate> path;
  if (!buildPath(certificateDer, storeSource(*store), path)) return false;
  for (const Candidate& c : path) chain.push_back(std::make_unique<VEXCertItem>(c.der, c.label));
  return true;
}

bool KMCMS_GetIssuerChain(const VEXASNKeyRecordContainer& records, const VEXASNx509Certificate& certificate,
                          VEXASNKeyRecordContainer& chain) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetIssuerChain()");
  std::vector<std::unique_ptr<VEXASNx509Certificate>> certs;
  KMCMS_GetCertificateContainer(records, certs);
  std::vector<VEXBuffer> ders;
  for (const auto& c : certs) ders.push_back(VEXASNUtility::getDEREncoding(*c));
  CandidateSource source = [&ders](X509* subject) {
    std::vector<Candidate> out;
    for (const VEXBuffer& der : ders) {
      X509Ptr x = KMCMS_DecodeX509(der);
      if (x == nullptr) {
        continue;
      }
      if (X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(subject)) == 0)
        out.push_back({VEXString(), der, std::move(x)});
    }
    return out;
  };
  std::vector<Candidate> path;
  if (!buildPath(VEXASNUtility::getDEREncoding(certificate), source, path)) return false;
  for (const Candidate& c : path) {
    auto cert = vexkm::decodeDer<VEXASNx509Certificate>(c.der);
    std::unique_ptr<VEXASNKeyRecord> record = KMCMS_GetKeyByCertificate(records, *cert);
    if (!record) break;  // no record holds this element: the chain ends here
    if (!chain.push_back(record.get())) throw std::bad_alloc();
    record.release();
  }
  return true;
}

std::unique_ptr<VEXKeyCertItem> KKMCMS_GetFirstKeyCertItem(const VEXDataStore& store) {
  VEXKM_TRACE_FUNCTION("KKMCMS_GetFirstKeyCertItem()");
  std::unique_ptr<VEXDataStore::Iterator> it(store.createKeyCertIterator());
  if (!it) return nullptr;
  return std::unique_ptr<VEXKeyCertItem>(store.getNextKeyCertItem(*it));
}

void KMCMS_GetCertificateContainer(const VEXASNKeyRecordContainer& records,
                                   std::vector<std::unique_ptr<VEXASNx509Certificate>>& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertificateContainer()");
  for (size_t i = 0; i < records.size(); ++i) {
    const VEXASNKeyRecord* r = records.get(i);
    if (r == nullptr || r->getCertificate() == nullptr) continue;
    auto copy = std::make_unique<VEXASNx509Certificate>();
    VEXASNUtility::copy(*r->getCertificate(), *copy);
    out.push_back(std::move(copy));
  }
}

std::unique_ptr<VEXASNKeyRecord> KMCMS_GetKeyByCertificate(const VEXASNKeyRecordContainer& records,
                                                           const VEXASNx509Certificate& certificate) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyByCertificate()");
  for (size_t i = 0; i < records.size(); ++i) {
    const VEXASNKeyRecord* r = records.get(i);
    if (r == nullptr || r->getCertificate() == nullptr || r->getCertificate()->compare(certificate) != 0)
      continue;
    auto copy = std::make_unique<VEXASNKeyRecord>();
    VEXASNUtility::copy(*r, *copy);
    return copy;
  }
  return nullptr;
}
