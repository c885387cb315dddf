// Certificate lists from PKCS#7 data and the self-signed test, through the
// exported functions: PKCS#7 made by openssl crl2pkcs7 and openssl smime,
// each listed certificate compared field by field with what
// VEXKM_ExtractCertItem makes of the same DER, the chain order over every
// received order, malformed input that must leave the outputs alone, and
// the self-signed verdict against openssl verify -check_ss_sig.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testdir.h"
#include "vexkm.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs a shell command in dir; its exit status.
int run(const vexkmtest::TempDir& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1";
  int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct ListFree {
  void operator()(VEXKM_CertItemList* l) const { VEXKM_FreeCertItemList(l); }
};
using ListPtr = std::unique_ptr<VEXKM_CertItemList, ListFree>;
struct ItemFree {
  void operator()(VEXKM_CertItem* i) const { VEXKM_FreeCertItem(i); }
};
using ItemPtr = std::unique_ptr<VEXKM_CertItem, ItemFree>;

std::vector<const VEXKM_CertItem*> items(const VEXKM_CertItemList* l) {
  std::vector<const VEXKM_CertItem*> out;
  for (; l != nullptr; l = l->next) out.push_back(l->certItem);
  return out;
}

Bytes bytes(const unsigned char* p, uint32_t n) { return p == nullptr ? Bytes() : Bytes(p, p + n); }
std::string text(const char* s) { return s == nullptr ? std::string("<null>") : std::string(s); }

void expectSameDn(const VEXKM_DNItem* a, const VEXKM_DNItem* b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (a == nullptr) return;
  EXPECT_EQ(text(a->dnString), text(b->dnString));
  EXPECT_EQ(text(a->commonName), text(b->commonName));
  EXPECT_EQ(text(a->orgName), text(b->orgName));
  EXPECT_EQ(bytes(a->der, a->derLength), bytes(b->der, b->derLength));
}

// Every field of the two items, extensions included.
void expectSameItem(const VEXKM_CertItem* a, const VEXKM_CertItem* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bytes(a->der, a->derLength), bytes(b->der, b->derLength));
  EXPECT_EQ(a->version, b->version);
  EXPECT_EQ(a->keySize, b->keySize);
  EXPECT_EQ(text(a->serialNumber), text(b->serialNumber));
  expectSameDn(a->issuer, b->issuer);
  expectSameDn(a->subject, b->subject);
  EXPECT_EQ(a->notBefore, b->notBefore);
  EXPECT_EQ(a->notAfter, b->notAfter);
  EXPECT_EQ(bytes(a->signature, a->signatureLength), bytes(b->signature, b->signatureLength));
  EXPECT_EQ(bytes(a->sigAlgDer, a->sigAlgDerLength), bytes(b->sigAlgDer, b->sigAlgDerLength));
  EXPECT_EQ(text(a->sigAlgOid), text(b->sigAlgOid));
  EXPECT_EQ(text(a->sigAlgName), text(b->sigAlgName));
  EXPECT_EQ(a->hasIssuerUniqueId, b->hasIssuerUniqueId);
  EXPECT_EQ(a->hasSubjectUniqueId, b->hasSubjectUniqueId);
  EXPECT_EQ(a->hasExtensions, b->hasExtensions);
  EXPECT_EQ(bytes(a->publicKeyInfo, a->publicKeyInfoLength),
            bytes(b->publicKeyInfo, b->publicKeyInfoLength));
  ASSERT_EQ(a->extensions == nullptr, b->extensions == nullptr);
  if (a->extensions == nullptr) return;
  EXPECT_EQ(a->extensions->count, b->extensions->count);
  EXPECT_EQ(bytes(a->extensions->der, a->extensions->derLength),
            bytes(b->extensions->der, b->extensions->derLength));
  EXPECT_TRUE(std::equal(std::begin(a->extensions->present), std::end(a->extensions->present),
                         std::begin(b->extensions->present)));
  EXPECT_TRUE(std::equal(std::begin(a->extensions->critical), std::end(a->extensions->critical),
                         std::begin(b->extensions->critical)));
  const VEXKM_CertExtItemList* ea = a->extensions->extList;
  const VEXKM_CertExtItemList* eb = b->extensions->extList;
  for (; ea != nullptr && eb != nullptr; ea = ea->next, eb = eb->next) {
    EXPECT_EQ(text(ea->extItem->oid), text(eb->extItem->oid));
    EXPECT_EQ(text(ea->extItem->name), text(eb->extItem->name));
    EXPECT_EQ(ea->extItem->critical, eb->extItem->critical);
    EXPECT_EQ(bytes(ea->extItem->value, ea->extItem->valueLength),
              bytes(eb->extItem->value, eb->extItem->valueLength));
  }
  EXPECT_EQ(ea == nullptr, eb == nullptr);
}

// The certificates every test uses, made once with the openssl command line:
// a chain root (RSA) -> inter (EC) -> leaf (EC); "selfissued", named like
// the root and signed by the root's key but holding a key of its own; an
// unrelated self-signed "other"; a pair X, Y that name each other as issuer
// (a crafted cycle); a root whose signature was damaged; an EC root with
// explicit curve parameters; and a CRL of the root.
class Pkcs7Fixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VEXKM_Init(), 0);
    dir_ = new vexkmtest::TempDir();
    const char* script =
        "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.ext &&"
        "printf 'subjectAltName=DNS:leaf.example\\n' > leaf.ext &&"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj '/CN=Root CA/O=Test' "
        "  -days 30 -out root.pem &&"
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout inter.key "
        "  -subj '/CN=Inter CA/O=Test' -out inter.csr &&"
        "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 "
        "  -extfile ca.ext -out inter.pem &&"
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key "
        "  -subj '/CN=leaf.example/O=Test' -out leaf.csr &&"
        "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 30 "
        "  -extfile leaf.ext -out leaf.pem &&"
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout si.key "
        "  -subj '/CN=Root CA/O=Test' -out si.csr &&"
        "openssl x509 -req -in si.csr -CA root.pem -CAkey root.key -set_serial 4 -days 30 "
        "  -extfile ca.ext -out selfissued.pem &&"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout other.key "
        "  -subj '/CN=Other/O=Elsewhere' -days 30 -out other.pem &&"
        "for n in X Y; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "  -keyout k$n.key -subj /CN=$n -days 30 -out s$n.pem; done &&"
        "openssl req -new -key kX.key -subj /CN=X -out X.csr &&"
        "openssl x509 -req -in X.csr -CA sY.pem -CAkey kY.key -set_serial 5 -days 30 -out X.pem &&"
        "openssl req -new -key kY.key -subj /CN=Y -out Y.csr &&"
        "openssl x509 -req -in Y.csr -CA sX.pem -CAkey kX.key -set_serial 6 -days 30 -out Y.pem &&"
        "openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out explicit.key &&"
        "openssl req -x509 -new -key explicit.key -subj /CN=explicit -days 30 -out explicit.pem &&"
        "for n in root inter leaf selfissued other X Y explicit; do "
        "  openssl x509 -in $n.pem -outform DER -out $n.der; done &&"
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ndefault_md=sha256\\n"
        "default_crl_days=1\\n' > ca.cnf && : > index.txt &&"
        "openssl ca -config ca.cnf -gencrl -keyfile root.key -cert root.pem -out crl.pem -batch";
    ASSERT_EQ(run(*dir_, script), 0) << "fixture certificates could not be made";
    // The damaged root: the last byte of its signature changed.
    Bytes bad = der("root");
    bad.back() ^= 0x5a;
    writeFile(dir_->file("damaged.der"), bad);
    ASSERT_EQ(run(*dir_, "openssl x509 -inform DER -in damaged.der -out damaged.pem"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static Bytes der(const std::string& name) { return readFile(dir_->file(name + ".der")); }

  // DER PKCS#7 of openssl crl2pkcs7 with the named certificates in this
  // order (none: no -certfile), and the root's CRL when withCrl.
  static Bytes p7(const std::vector<std::string>& names, bool withCrl = false) {
    std::string bundle = "cat /dev/null";
    for (const std::string& n : names) bundle += " " + n + ".pem";
    std::string cmd = bundle + " > bundle.pem && openssl crl2pkcs7 -outform DER -out out.p7b " +
                      (withCrl ? std::string("-in crl.pem") : std::string("-nocrl")) +
                      (names.empty() ? std::string(" </dev/null") : std::string(" -certfile bundle.pem"));
    EXPECT_EQ(run(*dir_, cmd), 0) << cmd;
    return readFile(dir_->file("out.p7b"));
  }

  static int list(const Bytes& data, ListPtr& out) {
    VEXKM_CertItemList* l = nullptr;
    int rc = VEXKM_ExtractCertListFromPKCS7Data(data.data(), static_cast<uint32_t>(data.size()), &l);
    out.reset(l);
    return rc;
  }

  // The listed certificates as fixture names, by DER.
  static std::vector<std::string> namesOf(const VEXKM_CertItemList* l) {
    static const char* const all[] = {"root", "inter", "leaf", "selfissued", "other", "X", "Y"};
    std::vector<std::string> out;
    for (const VEXKM_CertItem* it : items(l)) {
      Bytes d = bytes(it->der, it->derLength);
      std::string name = "?";
      for (const char* n : all)
        if (der(n) == d) name = n;
      out.push_back(name);
    }
    return out;
  }

  static vexkmtest::TempDir* dir_;
};
vexkmtest::TempDir* Pkcs7Fixtures::dir_ = nullptr;

// ------------------------------------------------ PKCS#7 certificate lists

TEST_F(Pkcs7Fixtures, EachListedItemEqualsTheSingleCertificateItem) {
  ListPtr l;
  ASSERT_EQ(list(p7({"leaf", "inter", "root"}, true), l), VEXKM_OK);
  std::vector<const VEXKM_CertItem*> got = items(l.get());
  ASSERT_EQ(got.size(), 3u);
  for (const VEXKM_CertItem* it : got) {
    VEXKM_CertItem* single = nullptr;
    ASSERT_EQ(VEXKM_ExtractCertItem(it->der, it->derLength, &single), VEXKM_OK);
    ItemPtr hold(single);
    expectSameItem(it, single);
  }
  // The leaf's extensions reach the listed item.
  ASSERT_NE(got[0]->extensions, nullptr);
  EXPECT_EQ(got[0]->extensions->present[7], 1);  // subject alternative name
}

// Every received order of a three-certificate chain lists leaf, inter, root;
// certificates of no chain with the first follow in the order received.
TEST_F(Pkcs7Fixtures, ChainOrderFromEveryReceivedOrder) {
  struct Case {
    std::vector<std::string> received;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {{"leaf"}, {"leaf"}},
      {{"root"}, {"root"}},
      {{"leaf", "inter", "root"}, {"leaf", "inter", "root"}},
      {{"root", "inter", "leaf"}, {"leaf", "inter", "root"}},
      {{"inter", "root", "leaf"}, {"leaf", "inter", "root"}},
      {{"inter", "leaf", "root"}, {"leaf", "inter", "root"}},
      {{"root", "leaf", "inter"}, {"leaf", "inter", "root"}},
      {{"leaf", "root", "inter"}, {"leaf", "inter", "root"}},
      // Unrelated certificates keep their order after the chain.
      {{"leaf", "other", "root", "X", "inter"}, {"leaf", "inter", "root", "other", "X"}},
      // An unrelated first certificate: nothing joins it.
      {{"other", "root", "inter", "leaf"}, {"other", "root", "inter", "leaf"}},
      // Names alone decide: the self-issued certificate carries the root's
      // name as issuer and subject, so it joins in front of the root (its
      // issuer) or behind it (named as the root's issuer), whichever end
      // is met first.
      {{"root", "selfissued"}, {"selfissued", "root"}},
      {{"inter", "root", "selfissued"}, {"inter", "root", "selfissued"}},
      {{"inter", "root", "other", "selfissued"}, {"inter", "root", "selfissued", "other"}},
      // Two certificates naming each other as issuer: each listed once.
      {{"X", "Y"}, {"Y", "X"}},
      // The second X is issued by Y, which now heads the chain.
      {{"X", "Y", "X"}, {"X", "Y", "X"}},
      // A repeated certificate is listed as often as it was received.
      {{"leaf", "leaf"}, {"leaf", "leaf"}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& n : c.received) what += n + " ";
    SCOPED_TRACE(what);
    ListPtr l;
    ASSERT_EQ(list(p7(c.received), l), VEXKM_OK);
    EXPECT_EQ(namesOf(l.get()), c.listed);
  }
}

TEST_F(Pkcs7Fixtures, SignedMessageListsItsCertificates) {
  ASSERT_EQ(run(*dir_,
                "printf 'hello\\n' > msg.txt && cat inter.pem root.pem > cas.pem && "
                "openssl smime -sign -in msg.txt -signer leaf.pem -inkey leaf.key -certfile cas.pem "
                "-outform DER -binary -nodetach -out signed.p7"),
            0);
  ListPtr l;
  ASSERT_EQ(list(readFile(dir_->file("signed.p7")), l), VEXKM_OK);
  EXPECT_EQ(namesOf(l.get()), (std::vector<std::string>{"leaf", "inter", "root"}));
}

// PKCS#7 that holds no certificate list, and DER that is broken: a code,
// and the list pointer keeps what the caller put there.
TEST_F(Pkcs7Fixtures, RefusedDataLeavesTheListAlone) {
  Bytes good = p7({"leaf", "inter"});
  ASSERT_GT(good.size(), 100u);
  // signedData version: the first INTEGER 1 of the data.
  const Bytes one = {0x02, 0x01, 0x01};
  auto at = std::search(good.begin(), good.end(), one.begin(), one.end());
  ASSERT_NE(at, good.end());
  Bytes version9 = good;
  version9[static_cast<size_t>(at - good.begin()) + 2] = 9;
  Bytes version0 = good;
  version0[static_cast<size_t>(at - good.begin()) + 2] = 0;
  Bytes trailing = good;
  trailing.push_back(0);
  // contentType data with an OCTET STRING: PKCS#7, but no signedData.
  const Bytes dataType = {0x30, 0x12, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                          0x01, 0x07, 0x01, 0xa0, 0x05, 0x04, 0x03, 'a',  'b',  'c'};
  struct Case {
    const char* what;
    Bytes data;
    int code;  // 0: any failure code
  };
  const Case cases[] = {
      {"no certificates", p7({}), VEXKM_ERR_INVALID_CERT_CHAIN},
      {"only a CRL", p7({}, true), VEXKM_ERR_INVALID_CERT_CHAIN},
      {"data content type", dataType, VEXKM_ERR_INVALID_CERT_CHAIN},
      {"version 9", version9, VEXKM_ERR_INVALID_CERT_CHAIN},
      {"version 0", version0, VEXKM_ERR_INVALID_CERT_CHAIN},
      {"a bare certificate", der("leaf"), 0},
      {"trailing byte", trailing, 0},
      {"truncated by one", Bytes(good.begin(), good.end() - 1), 0},
      {"truncated to half", Bytes(good.begin(), good.begin() + good.size() / 2), 0},
      {"header only", Bytes(good.begin(), good.begin() + 4), 0},
      {"empty", Bytes(), 0},
      {"garbage", Bytes(64, 0xa5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    static unsigned char dummy;
    VEXKM_CertItemList* sentinel = reinterpret_cast<VEXKM_CertItemList*>(&dummy);
    VEXKM_CertItemList* l = sentinel;
    int rc = VEXKM_ExtractCertListFromPKCS7Data(c.data.empty() ? &dummy : c.data.data(),
                                                static_cast<uint32_t>(c.data.size()), &l);
    if (c.code != 0)
      EXPECT_EQ(rc, c.code);
    else
      EXPECT_NE(rc, VEXKM_OK);
    EXPECT_EQ(l, sentinel);
  }
  // Every prefix of good data fails cleanly (no read past the given length:
  // the copy is exactly as long as the length said).
  for (size_t n = 0; n < good.size(); n += 7) {
    Bytes cut(good.begin(), good.begin() + n);
    VEXKM_CertItemList* l = nullptr;
    EXPECT_NE(VEXKM_ExtractCertListFromPKCS7Data(cut.data(), static_cast<uint32_t>(n), &l), VEXKM_OK)
        << n;
    EXPECT_EQ(l, nullptr);
  }
}

TEST_F(Pkcs7Fixtures, NullArguments) {
  Bytes good = p7({"leaf"});
  VEXKM_CertItemList* l = nullptr;
  EXPECT_EQ(VEXKM_ExtractCertListFromPKCS7Data(nullptr, 10, &l), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ExtractCertListFromPKCS7Data(good.data(), static_cast<uint32_t>(good.size()), nullptr),
            VEXKM_ERR_NULL_PARAMETER);
  unsigned char flag = 7;
  EXPECT_EQ(VEXKM_IsSelfSignedCert(nullptr, 10, &flag), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(flag, 7);
  Bytes root = der("root");
  EXPECT_EQ(VEXKM_IsSelfSignedCert(root.data(), static_cast<uint32_t>(root.size()), nullptr),
            VEXKM_ERR_NULL_PARAMETER);
}

// ------------------------------------------------------ self-signed test

// Our verdict against openssl verify -check_ss_sig with the certificate as
// its own trust anchor, which succeeds only for a certificate that is
// self-signed with an intact signature.
TEST_F(Pkcs7Fixtures, SelfSignedVerdictMatchesOpenSSL) {
  struct Case {
    const char* name;
    unsigned char expected;
  };
  const Case cases[] = {
      {"root", 1},        // RSA root
      {"other", 1},       // EC root
      {"selfissued", 0},  // names itself as issuer, signed by another key
      {"inter", 0},       // issued certificates
      {"leaf", 0},
      {"X", 0},           // part of a naming cycle
      {"damaged", 0},     // self-signed, but the signature no longer verifies
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string n = c.name;
    int osslRc = run(*dir_, "openssl verify -check_ss_sig -CAfile " + n + ".pem " + n + ".pem");
    EXPECT_EQ(osslRc == 0, c.expected == 1) << "openssl's verdict differs from the table";
    Bytes d = readFile(dir_->file(n + ".der"));
    unsigned char flag = 7;
    ASSERT_EQ(VEXKM_IsSelfSignedCert(d.data(), static_cast<uint32_t>(d.size()), &flag), VEXKM_OK);
    EXPECT_EQ(flag, c.expected);
  }
}

TEST_F(Pkcs7Fixtures, SelfSignedRefusalsLeaveTheFlagAlone) {
  Bytes root = der("root");
  Bytes trailing = root;
  trailing.push_back(0);
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {
      {"explicit curve parameters", der("explicit")},
      {"trailing byte", trailing},
      {"truncated", Bytes(root.begin(), root.end() - 1)},
      {"PKCS#7 instead of a certificate", p7({"root"})},
      {"empty", Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char flag = 7;
    static unsigned char dummy;
    EXPECT_NE(VEXKM_IsSelfSignedCert(c.data.empty() ? &dummy : c.data.data(),
                                     static_cast<uint32_t>(c.data.size()), &flag),
              VEXKM_OK);
    EXPECT_EQ(flag, 7);
  }
}

// Before VEXKM_Init there is no crypto to verify with: a fresh process
// gets VEXKM_ERR_NOT_INITIALIZED.
TEST_F(Pkcs7Fixtures, SelfSignedNeedsInit) {
  std::string cmd = "'" + std::string(VEXKM_BINARY_DIR) + "/tests/api_pkcs7list_test' "
                    "--gtest_filter=Pkcs7Child.Uninitialised --gtest_also_run_disabled_tests";
  setenv("VEXKM_PKCS7_CHILD_CERT", dir_->file("root.der").c_str(), 1);
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  unsetenv("VEXKM_PKCS7_CHILD_CERT");
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << "the uninitialised call did not give VEXKM_ERR_NOT_INITIALIZED";
}

// Run only by SelfSignedNeedsInit, in a process of its own that never
// calls VEXKM_Init.
TEST(Pkcs7Child, DISABLED_Uninitialised) {
  const char* path = std::getenv("VEXKM_PKCS7_CHILD_CERT");
  ASSERT_NE(path, nullptr);
  Bytes d = readFile(path);
  unsigned char flag = 7;
  EXPECT_EQ(VEXKM_IsSelfSignedCert(d.data(), static_cast<uint32_t>(d.size()), &flag),
            VEXKM_ERR_NOT_INITIALIZED);
  EXPECT_EQ(flag, 7);
}

}  // namespace
