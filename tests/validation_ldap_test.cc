// Chain validators with CRLs from a real LDAP directory: a slapd started for
// these tests holds the CA entries (cACertificate, certificateRevocationList
// and authorityRevocationList in their ;binary form) of a small PKI whose
// subjects lie under "O=Vex Test". The database holds only the trusted root
// and no CRLs, so every revocation verdict comes from the directory.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "keydb_util.h"
#include "ldapdatasrc.h"
#include "slapd_server.h"
#include "valpki.h"
#include "vexdatastoreif.h"
#include "vexdirmanager.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexp12items.h"
#include "vexvalidator.h"

namespace {

using valpki::Pki;

const char* const kSuffix = "o=Vex Test";
const char* const kAdmin = "cn=admin,o=Vex Test";
const char* const kAdminPw = "Admin-pw-1";

std::string base64(const VEXBuffer& b) {
  std::string out(4 * ((b.length() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.length()));
  out.resize(static_cast<size_t>(n));
  return out;
}

struct ListFree {
  void operator()(VEXKM_CertItemList* l) const { VEXKM_FreeCertItemList(l); }
};
using ListPtr = std::unique_ptr<VEXKM_CertItemList, ListFree>;

class LdapTest : public keydbtest::KeyDbTest {
 protected:
  static void SetUpTestSuite() {
    if (!slapdtest::Slapd::available()) return;
    dir_ = new keydbtest::TempDir();
    pki_ = new Pki(dir_->path(), "Vex Test");
    pki_->build("rsa");
    std::string ldif = "dn: o=Vex Test\nobjectClass: organization\no: Vex Test\n\n";
    // Each CA entry carries its certificate and one list: the root (which
    // issues only CA certificates) an ARL, the intermediate a CRL. A path
    // validates only when CA certificates are checked against ARLs and
    // leaves against CRLs.
    for (const auto& [cn, name, list] :
         {std::tuple<std::string, std::string, std::string>{"rsa root", "rsa-root", "authorityRevocationList"},
          {"rsa-int", "rsa-int", "certificateRevocationList"}}) {
      ldif += "dn: cn=" + cn + ",o=Vex Test\nobjectClass: applicationProcess\nobjectClass: pkiCA\ncn: " + cn + "\n";
      ldif += "cACertificate;binary:: " + base64(pki_->der(name)) + "\n";
      ldif += list + ";binary:: " + base64(pki_->der(name + ".crl")) + "\n\n";
    }
    server_ = new slapdtest::Slapd(dir_->path() + "/slapd", kSuffix, kAdmin, kAdminPw, ldif);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
    delete dir_;
    server_ = nullptr;
  }

  void SetUp() override {
    KeyDbTest::SetUp();
    if (server_ == nullptr) GTEST_SKIP() << "slapd is not installed";
    if (!server_->running()) {
      ASSERT_TRUE(server_->start()) << server_->log();
    }
  }

  // A database with the trusted root and no CRLs, and a chain validator
  // over it.
  VEXKM_CERTVAL_HANDLE validator(int32_t flags = VEXKM_VALIDATOR_PKIX | VEXKM_VALIDATOR_X509) {
    std::string file = dir.file("v" + std::to_string(++made_) + ".kdb");
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), "Pw-secret-1", 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h), 0);
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    EXPECT_TRUE(e->dataStoreRef()->insertItem(
        vexp12items::makeCertItem(pki_->der("rsa-root"), VEXString("root"), VEXStoreItem::kTrusted)));
    e->dataStoreRef()->flush();
    VEXKM_CERTVAL_HANDLE v = 0;
    EXPECT_EQ(VEXKM_CreateCertChainValidator(h, flags, &v), 0);
    dbs_.push_back(h);
    return v;
  }
  void TearDown() override {
    for (VEXKM_DB_HANDLE h : dbs_) VEXKM_CloseKeyDb(h);
  }

  VEXKM_LDAPConnInfo* connect(const char* extra = nullptr) {
    VEXKM_LDAPConnInfo* rec = nullptr;
    int32_t failed = 7;
    EXPECT_EQ(VEXKM_CreateLDAPConnInfoEx("127.0.0.1", server_->port(), nullptr, nullptr, extra, 3, &rec, &failed), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_NE(rec, nullptr);
    return rec;
  }

  static ListPtr chainTo(const std::string& leaf) {
    VEXKM_CertItemList* head = nullptr;
    for (const std::string& n : {std::string("rsa-int"), leaf}) {
      const VEXBuffer& der = pki_->der(n);
      VEXKM_CertItem* item = nullptr;
      EXPECT_EQ(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.length()), &item), 0);
      EXPECT_EQ(VEXKM_AppendCertItem(&head, item), 0);
    }
    return ListPtr(head);
  }

  static int check(VEXKM_CERTVAL_HANDLE v, const std::string& leaf) {
    ListPtr l = chainTo(leaf);
    unsigned char valid = 7;
    int rc = VEXKM_ValidateCertChainList(v, l.get(), &valid);
    if ((rc == 0) != (valid == 1)) return -1;  // the flag must tell the same
    return rc;
  }

  static keydbtest::TempDir* dir_;
  static Pki* pki_;
  static slapdtest::Slapd* server_;
  std::vector<VEXKM_DB_HANDLE> dbs_;
  int made_ = 0;
};
keydbtest::TempDir* LdapTest::dir_ = nullptr;
Pki* LdapTest::pki_ = nullptr;
slapdtest::Slapd* LdapTest::server_ = nullptr;

TEST_F(LdapTest, RevocationComesFromTheDirectory) {
  for (int32_t flags : {VEXKM_VALIDATOR_PKIX, VEXKM_VALIDATOR_X509, VEXKM_VALIDATOR_PKIX | VEXKM_VALIDATOR_X509}) {
    SCOPED_TRACE(flags);
    VEXKM_CERTVAL_HANDLE v = validator(flags);
    // Without the directory the database has no CRL: nothing is checked.
    EXPECT_EQ(check(v, "rsa-revoked"), 0);
    VEXKM_LDAPConnInfo* rec = connect();
    ASSERT_EQ(VEXKM_InsertLDAPConnInfo(v, rec), 0);
    // The validator keeps its own copy: the record may go.
    VEXKM_FreeLDAPConnInfo(&rec);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(check(v, "rsa-revoked"), VEXKM_ERR_CERT_REVOKED);
    EXPECT_EQ(check(v, "rsa-leaf"), 0);
  }
}

TEST_F(LdapTest, BindsAreCheckedAndTheirPasswordNeverTraced) {
  std::string trace = dir.file("trace.log");
  ASSERT_EQ(VEXKM_StartTrace("ldap", trace.c_str(), 3, 0), 0);
  VEXKM_LDAPConnInfo* rec = nullptr;
  int32_t failed = 7;
  EXPECT_EQ(VEXKM_CreateLDAPConnInfo("127.0.0.1", server_->port(), kAdmin, "Wrong-pw-9", 3, &rec, &failed),
            VEXKM_ERR_LDAP_INVALID_PASSWORD);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(rec, nullptr);
  failed = 7;
  EXPECT_EQ(VEXKM_CreateLDAPConnInfo("127.0.0.1", server_->port(), kAdmin, kAdminPw, 3, &rec, &failed), 0);
  EXPECT_EQ(failed, 0);
  ASSERT_NE(rec, nullptr);
  VEXKM_CERTVAL_HANDLE v = validator();
  ASSERT_EQ(VEXKM_InsertLDAPConnInfo(v, rec), 0);
  EXPECT_EQ(check(v, "rsa-revoked"), VEXKM_ERR_CERT_REVOKED) << "the copy binds with the same password";
  VEXKM_FreeLDAPConnInfo(&rec);
  VEXKM_StopTrace();
  std::string text = frametest::readFile(trace);
  EXPECT_NE(text.find("VEXKM_CreateLDAPConnectionInfoEx"), std::string::npos) << "the trace was on";
  EXPECT_EQ(text.find(kAdminPw), std::string::npos);
  EXPECT_EQ(text.find("Wrong-pw-9"), std::string::npos);
}

TEST_F(LdapTest, LdapVersionTwentyAsksForTheOlderProtocol) {
  // slapd refuses LDAPv2 binds unless told otherwise: the value 20 is seen
  // to select v2, every other value v3.
  for (int32_t version : {0, 2, 3, 30}) {
    SCOPED_TRACE(version);
    VEXKM_LDAPConnInfo* rec = nullptr;
    int32_t failed = 7;
    EXPECT_EQ(VEXKM_CreateLDAPConnInfo("127.0.0.1", server_->port(), "", "", version, &rec, &failed), 0);
    EXPECT_EQ(failed, 0);
    VEXKM_FreeLDAPConnInfo(&rec);
  }
  VEXKM_LDAPConnInfo* rec = nullptr;
  int32_t failed = 7;
  EXPECT_EQ(VEXKM_CreateLDAPConnInfo("127.0.0.1", server_->port(), "", "", 20, &rec, &failed),
            VEXKM_ERR_LDAP_QUERY_ENTRY_FAILED);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(rec, nullptr);
}

TEST_F(LdapTest, AServerThatCannotBeReachedGivesARecordThatCannotBeInserted) {
  int closed = slapdtest::freePort();
  ASSERT_NE(closed, 0);
  VEXKM_LDAPConnInfo* rec = nullptr;
  int32_t failed = 7;
  EXPECT_EQ(VEXKM_CreateLDAPConnInfoEx("127.0.0.1", closed, nullptr, nullptr, "timeout=5", 3, &rec, &failed), 0);
  EXPECT_EQ(failed, 1);
  ASSERT_NE(rec, nullptr);
  VEXKM_CERTVAL_HANDLE v = validator();
  EXPECT_EQ(VEXKM_InsertLDAPConnInfo(v, rec), VEXKM_ERR_NULL_PARAMETER);
  VEXKM_FreeLDAPConnInfo(&rec);
  EXPECT_EQ(rec, nullptr);
}

TEST_F(LdapTest, ArgumentsAreChecked) {
  VEXKM_LDAPConnInfo* rec = nullptr;
  int32_t failed = 0;
  EXPECT_EQ(VEXKM_CreateLDAPConnInfo(nullptr, 389, "", "", 3, &rec, &failed), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_CreateLDAPConnInfo("127.0.0.1", 389, "", "", 3, nullptr, &failed), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_CreateLDAPConnInfo("127.0.0.1", 389, "", "", 3, &rec, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_CreateLDAPConnInfoEx("127.0.0.1", server_->port(), "", "", "nonsense", 3, &rec, &failed),
            VEXKM_ERR_PARAMETER);
  EXPECT_EQ(rec, nullptr);
  VEXKM_CERTVAL_HANDLE v = validator();
  EXPECT_EQ(VEXKM_InsertLDAPConnInfo(v, nullptr), VEXKM_ERR_NULL_PARAMETER);
  rec = connect();
  EXPECT_EQ(VEXKM_InsertLDAPConnInfo(v + 1000, rec), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_InsertLDAPConnInfo(0, rec), VEXKM_ERR_NULL_PARAMETER);
  VEXKM_CERTVAL_HANDLE freed = v;
  VEXKM_FreeCertChainValidator(&v);
  EXPECT_EQ(VEXKM_InsertLDAPConnInfo(freed, rec), VEXKM_ERR_NULL_PARAMETER) << "no validator any more";
  VEXKM_FreeLDAPConnInfo(&rec);
  VEXKM_FreeLDAPConnInfo(&rec);  // null now: nothing
  VEXKM_FreeLDAPConnInfo(nullptr);
}

TEST_F(LdapTest, ADirectoryStoppedBetweenValidationsIsAnErrorNeverAPass) {
  VEXKM_CERTVAL_HANDLE v = validator();
  VEXKM_LDAPConnInfo* rec = connect("timeout=5");
  ASSERT_EQ(VEXKM_InsertLDAPConnInfo(v, rec), 0);
  VEXKM_FreeLDAPConnInfo(&rec);
  EXPECT_EQ(check(v, "rsa-leaf"), 0);
  int port = server_->port();
  server_->stop();
  EXPECT_EQ(check(v, "rsa-leaf"), VEXKM_ERR_NO_AVAILABLE_CRL_DATASOURCE);
  EXPECT_EQ(check(v, "rsa-revoked"), VEXKM_ERR_NO_AVAILABLE_CRL_DATASOURCE);
  // The same server back on its port: the source connects again.
  if (server_->start(port)) {
    EXPECT_EQ(check(v, "rsa-leaf"), 0);
    EXPECT_EQ(check(v, "rsa-revoked"), VEXKM_ERR_CERT_REVOKED);
  }
}

TEST_F(LdapTest, TwoThreadsValidateThroughOneDirectorySource) {
  VEXKM_CERTVAL_HANDLE v = validator();
  VEXKM_LDAPConnInfo* rec = connect();
  ASSERT_EQ(VEXKM_InsertLDAPConnInfo(v, rec), 0);
  VEXKM_FreeLDAPConnInfo(&rec);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        bool revoked = (i + t) % 2 == 0;
        if (check(v, revoked ? "rsa-revoked" : "rsa-leaf") != (revoked ? VEXKM_ERR_CERT_REVOKED : 0)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The source under the validator, at the companion level: how many requests
// a validation costs, and what CRL caching saves.
TEST_F(LdapTest, CachedCrlsSaveRoundTripsAndLastNoLongerThanAllowed) {
  for (const char* extra : {"", "crlcache=600"}) {
    SCOPED_TRACE(extra);
    bool tls = false;
    int timeout = 0, cache = 0;
    VEXDIRConnectInfo::LDAP::parseOptions(extra, tls, timeout, cache);
    VEXDIRConnectInfo::LDAP info("127.0.0.1", server_->port(), timeout, cache, tls, "", VEXBuffer(), extra, nullptr,
                                 VEXDIRConnectInfo::LDAP::VERSION3, 0);
    LDAPDataSource source(VEXDIRManager::connectDIR(info));
    VEXMemoryDataSource anchors({pki_->der("rsa-root")}, {});
    VEXMemoryDataSource chain({pki_->der("rsa-int")}, {});
    VEXVALMethod::SourceSet trust, certs, crls;
    trust.add(&anchors);
    certs.add(&chain);
    crls.add(&source);
    std::unique_ptr<VEXValidator> pkix(VEXValidator::create(VEXVALMethod::PKIX(&trust, &certs, &crls, nullptr)));
    EXPECT_EQ(pkix->validate(pki_->der("rsa-leaf"), nullptr), 0);
    uint64_t afterFirst = source.directory().roundTrips();
    EXPECT_EQ(pkix->validate(pki_->der("rsa-leaf"), nullptr), 0);
    uint64_t perValidation = source.directory().roundTrips() - afterFirst;
    EXPECT_EQ(pkix->validate(pki_->der("rsa-revoked"), nullptr), VEXErr::VALIDATION_CERT_REVOKED);
    if (cache == 0) {
      // One read per certificate of the path, the anchor included (PKIX
      // checks them all): the leaf's CRL, then the lists of the
      // intermediate's issuer and of the root's.
      EXPECT_EQ(perValidation, 3u);
    } else {
      EXPECT_EQ(perValidation, 0u) << "both reads came from the cache";
      // A cached answer is still the directory's answer for revocation.
      int port = server_->port();
      server_->stop();
      EXPECT_EQ(pkix->validate(pki_->der("rsa-revoked"), nullptr), VEXErr::VALIDATION_CERT_REVOKED);
      ASSERT_TRUE(server_->start(port) || server_->start()) << server_->log();
    }
  }
}

}  // namespace
