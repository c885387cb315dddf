// Certificate validation of a key database's items (VEXKM_ValidateCert)
// against `openssl verify`: chains made here with openssl req / ca, stored in
// a native database and in a PKCS#12 database, each row given the same
// verdict by both; and the entry's cached validation manager, which every
// trust change must drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keydb_util.h"
#include "valpki.h"
#include "pkcs12_testutil.h"
#include "ruvvalmanager.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexp12items.h"

namespace {

using p12test::run;
using valpki::Pki;

// The strings name certificates and CRLs of the generated PKI, and a certificate's name also
// becomes its label in the database, so the leaf can be validated by the same string that selects
// its file. The leaf may also appear in one of the lists, as in the row that validates a trusted
// root itself.
struct Chain {
  const char* name;
  std::vector<std::string> trusted;    // stored trusted
  std::vector<std::string> untrusted;  // stored untrusted
  std::vector<std::string> crls;       // stored CRLs
  std::string leaf;                    // stored untrusted, validated by label
  int code;                            // VEXKM_ValidateCert's result
};

// Tests below pick rows by position: index 0 must stay a chain that validates without CRLs, and
// index 2 the one whose only fault is an untrusted root. Add new rows at the end, or update those
// indexes.
std::vector<Chain> chains() {
  return {
      {"valid", {"rsa-root"}, {"rsa-int"}, {}, "rsa-leaf", 0},
      {"valid_with_crls", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-leaf", 0},
      {"root_untrusted", {}, {"rsa-root", "rsa-int"}, {}, "rsa-leaf", VEXKM_ERR_CERT_ROOT_NOT_TRUSTED},
      {"untrusted_root_itself", {}, {}, {}, "rsa-root", VEXKM_ERR_CERT_ROOT_NOT_TRUSTED},
      {"trusted_root_itself", {"rsa-root"}, {}, {}, "rsa-root", 0},
      {"intermediate_missing", {"rsa-root"}, {}, {}, "rsa-leaf", VEXKM_ERR_INVALID_CERT_CHAIN},
      {"expired", {"rsa-root"}, {"rsa-int"}, {}, "rsa-expired", VEXKM_ERR_VALIDATION_KEY_VALIDITY},
      {"not_yet_valid", {"rsa-root"}, {"rsa-int"}, {}, "rsa-future", VEXKM_ERR_VALIDATION_KEY_VALIDITY},
      {"wrong_signature", {"rsa-root"}, {"rsa-int"}, {}, "rsa-badsig", VEXKM_ERR_VALIDATION_KEY_SIGNATURE},
      {"revoked_by_stored_crl", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-revoked",
       VEXKM_ERR_CERT_REVOKED},
      {"ec_valid", {"ec-root"}, {"ec-int"}, {"ec-root.crl", "ec-int.crl"}, "ec-leaf", 0},
      {"ec_revoked", {"ec-root"}, {"ec-int"}, {"ec-root.crl", "ec-int.crl"}, "ec-revoked",
       VEXKM_ERR_CERT_REVOKED},
      {"ec_root_untrusted", {}, {"ec-root", "ec-int"}, {}, "ec-leaf", VEXKM_ERR_CERT_ROOT_NOT_TRUSTED},
  };
}

class ValidateCert : public keydbtest::KeyDbTest {
 protected:
  // Both PKIs are built once and shared by the tests of the suite, which only read them; each test
  // makes its own database.
  static void SetUpTestSuite() {
    pkiDir_ = new keydbtest::TempDir();
    pki_ = new Pki(pkiDir_->path());
    pki_->build("rsa");
    pki_->build("ec");
  }
  static void TearDownTestSuite() {
    // The PKI works inside the directory, so it goes before the directory does.
    delete pki_;
    delete pkiDir_;
  }

  // `openssl verify` over the same chain: true when it verifies.
  static bool opensslAccepts(const Chain& c) {
    // Shuts out the machine's default CA directory and store, so that only the row's own anchors
    // can make a chain verify.
    std::vector<std::string> a = {"openssl", "verify", "-no-CApath", "-no-CAstore"};
    // Without anchors the default CA file has to be switched off as well; otherwise -CAfile takes
    // its place.
    if (c.trusted.empty()) a.push_back("-no-CAfile");
    else a.insert(a.end(), {"-CAfile", pki_->pemOf(c.trusted, "anchors.pem")});
    if (!c.untrusted.empty()) a.insert(a.end(), {"-untrusted", pki_->pemOf(c.untrusted, "chain.pem")});
    // -crl_check_all looks up a CRL for every certificate of the chain, not just the leaf, which
    // is why rows with CRLs list both the root's and the intermediate's.
    if (!c.crls.empty()) a.insert(a.end(), {"-crl_check_all", "-CRLfile", pki_->pemOf(c.crls, "crls.pem")});
    a.push_back(pki_->path(c.leaf + ".pem"));
    return run(a).status == 0;
  }

  static VEXCertItem certItem(const std::string& name, bool trusted) {
    return vexp12items::makeCertItem(pki_->der(name), VEXString(name),
                                     trusted ? VEXStoreItem::kTrusted : 0);
  }

  // Stores the chain's items through the open database's own store.
  static void fill(VEXKM_DB_HANDLE h, const Chain& c, bool withCrls) {
    // Writing to the store directly, not through VEXKM_InsertKey, lets a row hold certificates
    // that do not validate, such as an expired leaf or one with its intermediate missing. A failed
    // ASSERT here leaves only this function; the calling test carries on.
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    ASSERT_NE(e.get(), nullptr);
    std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
    for (const auto& n : c.trusted) ASSERT_TRUE(s->insertItem(certItem(n, true))) << n;
    for (const auto& n : c.untrusted) ASSERT_TRUE(s->insertItem(certItem(n, false))) << n;
    // Stores the leaf only if neither list has already done so. For trusted_root_itself, rsa-root
    // is in the trusted list and is skipped here, keeping its trusted mark; for
    // untrusted_root_itself both lists are empty, so this is the insert that stores it.
    if (std::find(c.trusted.begin(), c.trusted.end(), c.leaf) == c.trusted.end() &&
        std::find(c.untrusted.begin(), c.untrusted.end(), c.leaf) == c.untrusted.end()) {
      ASSERT_TRUE(s->insertItem(certItem(c.leaf, false)));
    }
    if (withCrls)
      for (const auto& n : c.crls) {
        VEXCrlItem item(pki_->der(n), VEXString(n));
        // The index's subject and tbs take the bytes of the name, not fields parsed from the CRL,
        // so rsa-root.crl and rsa-int.crl get different index values.
        item.getIndex().subject = VEXBuffer(n.data(), n.size());
        item.getIndex().tbs = VEXBuffer(n.data(), n.size());
        ASSERT_TRUE(s->insertItem(item)) << n;
      }
    s->flush();
  }

  // A failed creation is recorded but does not stop the test, so callers check the returned handle
  // against 0 before using it.
  VEXKM_DB_HANDLE create(const std::string& file, int kind) {
    std::filesystem::remove(dir.file(file));
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(dir.file(file).c_str(), "Pw-secret-1", 0, kind, 0, 0, &h), 0);
    return h;
  }

  // Validity starts at 7, neither true nor false, so a call that returns without writing it is
  // caught by the checks for 0 or 1.
  static int validate(VEXKM_DB_HANDLE h, const std::string& label, unsigned char* validity) {
    *validity = 7;
    return VEXKM_ValidateCert(h, label.c_str(), validity);
  }

  static keydbtest::TempDir* pkiDir_;
  static Pki* pki_;
};
keydbtest::TempDir* ValidateCert::pkiDir_ = nullptr;
Pki* ValidateCert::pki_ = nullptr;

TEST_F(ValidateCert, NativeDatabaseAgreesWithOpensslVerify) {
  int n = 0;
  for (const Chain& c : chains()) {
    SCOPED_TRACE(c.name);
    // OpenSSL's answer is used only as accept or reject; the particular error code is compared
    // with the table alone.
    EXPECT_EQ(opensslAccepts(c), c.code == 0) << "the table's verdict is OpenSSL's";
    VEXKM_DB_HANDLE h = create("chain" + std::to_string(n++) + ".kdb", VEXKM_DBTYPE_NATIVE);
    ASSERT_NE(h, 0u);
    fill(h, c, true);
    unsigned char valid = 7;
    EXPECT_EQ(validate(h, c.leaf, &valid), c.code);
    EXPECT_EQ(valid, c.code == 0 ? 1 : 0);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
}

TEST_F(ValidateCert, Pkcs12DatabaseAgreesWithOpensslVerify) {
  // A PKCS#12 file keeps no trust marks (every certificate reads as trusted)
  // and no CRLs: only the rows with a trusted root and no CRLs apply.
  int n = 0;
  for (const Chain& c : chains()) {
    // Skipped rows do not advance n, so valid uses chain0.p12 and trusted_root_itself chain1.p12.
    if (c.trusted.empty() || !c.crls.empty()) continue;
    SCOPED_TRACE(c.name);
    VEXKM_DB_HANDLE h = create("chain" + std::to_string(n++) + ".p12", VEXKM_DBTYPE_PKCS12);
    ASSERT_NE(h, 0u);
    fill(h, c, false);
    // n was already advanced when the file was created, hence n - 1 in the name to reopen.
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    // Opened again: the verdict comes from the file as written.
    ASSERT_EQ(VEXKM_OpenKeyDb2(dir.file("chain" + std::to_string(n - 1) + ".p12").c_str(), "Pw-secret-1", &h), 0);
    unsigned char valid = 7;
    EXPECT_EQ(validate(h, c.leaf, &valid), c.code);
    EXPECT_EQ(valid, c.code == 0 ? 1 : 0);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
}

TEST_F(ValidateCert, BadArgumentsAreCodesAndValidityStaysFalse) {
  VEXKM_DB_HANDLE h = create("args.kdb", VEXKM_DBTYPE_NATIVE);
  ASSERT_NE(h, 0u);
  fill(h, chains()[0], true);
  unsigned char valid = 7;
  EXPECT_EQ(validate(h, "no such label", &valid), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(valid, 0);
  // The next call bypasses the helper, so the marker value has to be set again by hand.
  valid = 7;
  EXPECT_EQ(VEXKM_ValidateCert(h, nullptr, &valid), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(VEXKM_ValidateCert(h, "rsa-leaf", nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(validate(h + 1000, "rsa-leaf", &valid), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(valid, 0);
  // The last status is kept on the entry: the failure's, then 0.
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  // In row 0 rsa-root is stored trusted, so it validates by itself and brings the entry's status
  // back to 0.
  EXPECT_EQ(validate(h, "rsa-root", &valid), 0);
  EXPECT_EQ(e->attribute311(), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(ValidateCert, TrustChangeIsSeenByTheNextValidation) {
  // The root is stored untrusted; marking it trusted behind the cached
  // manager is not seen until a trust change drops that manager.
  const Chain c = chains()[2];  // root_untrusted
  VEXKM_DB_HANDLE h = create("trust.kdb", VEXKM_DBTYPE_NATIVE);
  ASSERT_NE(h, 0u);
  fill(h, c, true);
  unsigned char valid = 7;
  EXPECT_EQ(validate(h, c.leaf, &valid), VEXKM_ERR_CERT_ROOT_NOT_TRUSTED);
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  EXPECT_NE(e->attribute311(), 0);
  // This reference keeps the first manager alive after the entry lets go of it. It was built while
  // the root was untrusted, so at the end it must still reject the leaf that the database by then
  // accepts.
  std::shared_ptr<RUVVALManager> held = e->valMgrRef();
  ASSERT_NE(held, nullptr) << "the manager is cached";
  std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
  // The update goes straight to the store, so the entry keeps its manager and the next validation
  // still gives the old verdict.
  ASSERT_TRUE(s->updateItem(certItem("rsa-root", true)));
  s->flush();
  EXPECT_EQ(validate(h, c.leaf, &valid), VEXKM_ERR_CERT_ROOT_NOT_TRUSTED) << "the cache is a snapshot";
  ASSERT_EQ(VEXKM_StoreCATrust(h, 1), 0);
  EXPECT_EQ(e->valMgrRef(), nullptr) << "storing trusted CAs drops the cached manager";
  EXPECT_EQ(validate(h, c.leaf, &valid), 0);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(e->attribute311(), 0);
  // The manager held across the drop still works for its holder.
  EXPECT_NE(held->valManager().validate(pki_->der(c.leaf)), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

// Four threads make ten validations each while the manager is dropped twenty times. The drops
// change no stored item or trust mark, so the one right answer throughout is result 0 with
// validity 1, whether a call uses an old manager or a new one.
TEST_F(ValidateCert, ValidationsRunBesideTrustChanges) {
  const Chain c = chains()[0];
  VEXKM_DB_HANDLE h = create("threads.kdb", VEXKM_DBTYPE_NATIVE);
  ASSERT_NE(h, 0u);
  fill(h, c, true);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        unsigned char valid = 0;
        if (VEXKM_ValidateCert(h, c.leaf.c_str(), &valid) != 0 || valid != 1) ++wrong;
      }
    });
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  for (int i = 0; i < 20; ++i) e->dropValMgr();
  // The readers use the handle, the row and the counter by reference, so they must finish before
  // the count is read and the database closed.
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

}  // namespace
