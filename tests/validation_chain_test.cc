// Chain validation through the exported functions: chains given as a
// length-prefixed buffer (VEXKM_ValidateCertChain) and as certificate-item
// lists on a chain validator (VEXKM_ValidateCertChainList), each row given
// the verdict `openssl verify -untrusted` gives the same material; buffers
// whose lengths lie; and PKCS#7 data built from certificate items, read back
// by `openssl pkcs7` (and Java's keytool when installed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "valpki.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexp12items.h"

namespace {

using valpki::Pki;

// One scenario, described only by names that Pki resolves to files or DER. The same row feeds
// openssl, the database, the chain buffer and the item list, so all of them judge the same
// material.
struct Row {
  // Also names the row's database file, so it should be unique and usable as a file name.
  const char* name;
  std::vector<std::string> trusted;  // stored trusted in the database
  std::vector<std::string> chain;    // sent with the leaf, nearest issuer first
  std::vector<std::string> crls;     // stored CRLs
  std::string leaf;
  // The exact code expected from both validation functions; 0 means the chain is valid and the
  // output flag must be 1.
  int code;
};

// Later tests pick rows()[0] (valid, no CRLs) and rows()[1] (valid with CRLs) by index, so those
// two must stay in front. Each call builds a new vector.
std::vector<Row> rows() {
  return {
      {"valid", {"rsa-root"}, {"rsa-int"}, {}, "rsa-leaf", 0},
      {"valid_with_crls", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-leaf", 0},
      {"root_only_in_chain", {}, {"rsa-int", "rsa-root"}, {}, "rsa-leaf", VEXKM_ERR_CERT_ROOT_NOT_TRUSTED},
      {"intermediate_missing", {"rsa-root"}, {}, {}, "rsa-leaf", VEXKM_ERR_INVALID_CERT_CHAIN},
      {"stored_root_itself", {"rsa-root"}, {}, {}, "rsa-root", 0},
      {"expired", {"rsa-root"}, {"rsa-int"}, {}, "rsa-expired", VEXKM_ERR_VALIDATION_KEY_VALIDITY},
      {"not_yet_valid", {"rsa-root"}, {"rsa-int"}, {}, "rsa-future", VEXKM_ERR_VALIDATION_KEY_VALIDITY},
      {"wrong_signature", {"rsa-root"}, {"rsa-int"}, {}, "rsa-badsig", VEXKM_ERR_VALIDATION_KEY_SIGNATURE},
      {"revoked", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-revoked", VEXKM_ERR_CERT_REVOKED},
      {"ec_valid", {"ec-root"}, {"ec-int"}, {"ec-root.crl", "ec-int.crl"}, "ec-leaf", 0},
      {"ec_revoked", {"ec-root"}, {"ec-int"}, {"ec-root.crl", "ec-int.crl"}, "ec-revoked", VEXKM_ERR_CERT_REVOKED},
  };
}

// The chain buffer: 3-byte big-endian length, then the DER, per item.
std::vector<unsigned char> chainBuffer(const std::vector<VEXBuffer>& certs) {
  // A certificate of 1000 bytes (0x3e8) gets the prefix 00 03 e8. The length must fit in 24 bits,
  // since higher bits are not written.
  std::vector<unsigned char> out;
  for (const VEXBuffer& c : certs) {
    size_t n = c.length();
    out.push_back(static_cast<unsigned char>(n >> 16));
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), c.data(), c.data() + n);
  }
  return out;
}

// A heap copy of exactly the bytes given, so that ASan sees any read past
// them.
struct ExactCopy {
  // The array is allocated at exactly b.size(), whereas a vector may have spare capacity behind
  // its data where a short overread would go unnoticed.
  explicit ExactCopy(const std::vector<unsigned char>& b) : size(b.size()), data(new unsigned char[b.size()]) {
    std::memcpy(data.get(), b.data(), b.size());
  }
  size_t size;
  std::unique_ptr<unsigned char[]> data;
};

// The tests release a list only through its head and never free an appended item on their own.
struct ListFree {
  void operator()(VEXKM_CertItemList* l) const { VEXKM_FreeCertItemList(l); }
};
using ListPtr = std::unique_ptr<VEXKM_CertItemList, ListFree>;

class ChainTest : public keydbtest::KeyDbTest {
 protected:
  // Runs once for the whole suite, so all tests share one set of keys and certificates. Tests must
  // treat that material as read-only and alter only their own copies.
  static void SetUpTestSuite() {
    pkiDir_ = new keydbtest::TempDir();
    pki_ = new Pki(pkiDir_->path());
    pki_->build("rsa");
    pki_->build("ec");
  }
  static void TearDownTestSuite() {
    // Pki goes first because it was built on the directory's path.
    delete pki_;
    delete pkiDir_;
  }

  // Runs the command-line verifier on the row's material and reduces the answer to accepted or
  // not, so the reason for a refusal is not compared with the row's code.
  static bool opensslAccepts(const Row& r) {
    // Keeps the machine's own CA directory and store out of the verdict; only the row's anchors
    // may count.
    std::vector<std::string> a = {"openssl", "verify", "-no-CApath", "-no-CAstore"};
    // Without anchors of its own the row must also switch off the default CA file, or a system
    // root could take part.
    if (r.trusted.empty()) a.push_back("-no-CAfile");
    else a.insert(a.end(), {"-CAfile", pki_->pemOf(r.trusted, "anchors.pem")});
    if (!r.chain.empty()) a.insert(a.end(), {"-untrusted", pki_->pemOf(r.chain, "chain.pem")});
    // Checks revocation for every certificate in the chain, not just the leaf, so a row with CRLs
    // has to name one for the root and one for the intermediate.
    if (!r.crls.empty()) a.insert(a.end(), {"-crl_check_all", "-CRLfile", pki_->pemOf(r.crls, "crls.pem")});
    a.push_back(pki_->path(r.leaf + ".pem"));
    return p12test::run(a).status == 0;
  }

  // Creates a new database for the row and fills it through the data store directly. The caller
  // must close the returned handle. Failures use EXPECT, since the fatal ASSERT macros can't be
  // used in a function that returns a value.
  VEXKM_DB_HANDLE database(const Row& r) {
    std::string file = dir.file(std::string(r.name) + ".kdb");
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), "Pw-secret-1", 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h), 0);
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
    // Each certificate is stored under its Pki name as label, which is how a later test can
    // address the root as "rsa-root" when it changes its trust.
    for (const auto& n : r.trusted)
      EXPECT_TRUE(s->insertItem(vexp12items::makeCertItem(pki_->der(n), VEXString(n), VEXStoreItem::kTrusted)));
    for (const auto& n : r.crls) {
      VEXCrlItem item(pki_->der(n), VEXString(n));
      // The index subject and tbs are filled with the CRL's name here, so the CRLs of one row get
      // different index values.
      item.getIndex().subject = VEXBuffer(n.data(), n.size());
      item.getIndex().tbs = VEXBuffer(n.data(), n.size());
      EXPECT_TRUE(s->insertItem(item));
    }
    s->flush();
    return h;
  }

  // Leaf first, then the chain with the nearest issuer first: for root_only_in_chain that is
  // rsa-leaf, rsa-int, rsa-root. chainBuffer() keeps this order.
  static std::vector<VEXBuffer> ders(const Row& r) {
    std::vector<VEXBuffer> out = {pki_->der(r.leaf)};
    for (const auto& n : r.chain) out.push_back(pki_->der(n));
    return out;
  }

  // Returns null after recording a failure if the bytes can't be extracted. The result is meant to
  // be appended to a list, whose release is the only one the tests make.
  static VEXKM_CertItem* item(const VEXBuffer& der) {
    VEXKM_CertItem* it = nullptr;
    EXPECT_EQ(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.length()), &it), 0);
    return it;
  }

  // The list a chain-validator caller builds: chain certificates farthest
  // first, the end-entity certificate last.
  static ListPtr list(const Row& r) {
    // Starts from a null head, which the first append fills in. Walking the chain backwards gives
    // rsa-root, rsa-int, rsa-leaf for root_only_in_chain, the reverse of the order in the buffer.
    VEXKM_CertItemList* head = nullptr;
    for (auto it = r.chain.rbegin(); it != r.chain.rend(); ++it)
      EXPECT_EQ(VEXKM_AppendCertItem(&head, item(pki_->der(*it))), 0);
    EXPECT_EQ(VEXKM_AppendCertItem(&head, item(pki_->der(r.leaf))), 0);
    return ListPtr(head);
  }

  // Static because the suite-level setup has no fixture object to store them in.
  static keydbtest::TempDir* pkiDir_;
  static Pki* pki_;
};
keydbtest::TempDir* ChainTest::pkiDir_ = nullptr;
Pki* ChainTest::pki_ = nullptr;

// Every row must get the same code through three calls: the buffer function, and the list function
// with two validator flag settings. The openssl check comes first to confirm that the row itself
// is right.
TEST_F(ChainTest, BuffersAndValidatorListsAgreeWithOpensslVerify) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    // Compares acceptance only: openssl must accept exactly the rows whose code is 0.
    EXPECT_EQ(opensslAccepts(r), r.code == 0) << "the table's verdict is OpenSSL's";
    VEXKM_DB_HANDLE h = database(r);
    ExactCopy buf(chainBuffer(ders(r)));
    // 7 is neither of the two results, so a call that leaves the flag unwritten shows up.
    unsigned char valid = 7;
    EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), static_cast<int32_t>(buf.size), &valid), r.code);
    EXPECT_EQ(valid, r.code == 0 ? 1 : 0);

    // Adding the second validator flag must not change any verdict.
    for (int32_t flags : {VEXKM_VALIDATOR_PKIX, VEXKM_VALIDATOR_X509 | VEXKM_VALIDATOR_PKIX}) {
      SCOPED_TRACE(flags);
      VEXKM_CERTVAL_HANDLE v = 0;
      ASSERT_EQ(VEXKM_CreateCertChainValidator(h, flags, &v), 0);
      EXPECT_EQ(v, h) << "the validator is named by the database's handle value";
      // A new list is built for each validator, so nothing a validation might do to one list
      // reaches the next round.
      ListPtr l = list(r);
      valid = 7;
      EXPECT_EQ(VEXKM_ValidateCertChainList(v, l.get(), &valid), r.code);
      EXPECT_EQ(valid, r.code == 0 ? 1 : 0);
      // Takes the handle by address and sets it to 0, so it can't be used again by mistake.
      VEXKM_FreeCertChainValidator(&v);
      EXPECT_EQ(v, 0u);
    }
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
}

// Validators keep what they decoded by the certificate's exact bytes: a
// certificate that differs from a validated one in any signature byte is
// still refused, however many such copies come by (more than the kept
// decodings hold), and the original still validates after them; a trust
// change still decides the next verdict.
TEST_F(ChainTest, RepeatedValidationsJudgeEachCertificateByItsOwnBytes) {
  const Row r = rows()[1];  // valid_with_crls
  VEXKM_DB_HANDLE h = database(r);
  // Sends leaf and intermediate as one buffer and checks each time that the flag agrees with the
  // return code, whichever verdict comes back.
  auto validate = [&](const VEXBuffer& leaf, const VEXBuffer& intermediate) {
    std::vector<unsigned char> buf = chainBuffer({leaf, intermediate});
    unsigned char valid = 7;
    int rc = VEXKM_ValidateCertChain(h, buf.data(), static_cast<int32_t>(buf.size()), &valid);
    EXPECT_EQ(valid, rc == 0 ? 1 : 0);
    return rc;
  };
  const VEXBuffer& leaf = pki_->der("rsa-leaf");
  const VEXBuffer& intermediate = pki_->der("rsa-int");
  ASSERT_EQ(validate(leaf, intermediate), 0);
  // The signature value is the certificate's last 256 octets (RSA-2048).
  std::vector<unsigned char> bytes(leaf.data(), leaf.data() + leaf.length());
  std::vector<unsigned char> inter(intermediate.data(), intermediate.data() + intermediate.length());
  // Even rounds damage the leaf and odd rounds the intermediate, moving back from the last byte: i
  // = 0 and 1 hit the last byte of each, i = 299 hits the intermediate's byte 149 places before
  // its last. No position repeats within a certificate, so this gives 300 different damaged
  // copies, all inside the signature value.
  for (size_t i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    std::vector<unsigned char>& target = i % 2 == 0 ? bytes : inter;
    const size_t at = target.size() - 1 - (i / 2) % 256;
    // Flips the lowest bit in rounds 0 to 255 and the highest bit after that, so both ends of a
    // byte are tried.
    target[at] ^= static_cast<unsigned char>(i < 256 ? 0x01 : 0x80);
    int rc = validate(VEXBuffer(bytes.data(), bytes.size()), VEXBuffer(inter.data(), inter.size()));
    EXPECT_EQ(rc, VEXKM_ERR_VALIDATION_KEY_SIGNATURE) << "as openssl verify: certificate signature failure";
    // The same XOR undoes the change, so exactly one bit differs from the originals in any round.
    target[at] ^= static_cast<unsigned char>(i < 256 ? 0x01 : 0x80);
    // The undamaged pair is tried again at rounds 0, 50, 100 and so on, to show that the refused
    // copies did not displace or spoil the good verdict.
    if (i % 50 == 0) {
      EXPECT_EQ(validate(leaf, intermediate), 0);
    }
  }
  EXPECT_EQ(validate(leaf, intermediate), 0);
  // The same bytes were accepted a moment ago, so this shows that the trust setting is consulted
  // again and an earlier success is not simply repeated. Restoring the trust must make the chain
  // valid once more.
  ASSERT_EQ(VEXKM_SetTrustStatus(h, "rsa-root", 0), 0);
  EXPECT_NE(validate(leaf, intermediate), 0) << "an untrusted root makes nothing valid";
  ASSERT_EQ(VEXKM_SetTrustStatus(h, "rsa-root", 1), 0);
  EXPECT_EQ(validate(leaf, intermediate), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(ChainTest, ChainBuffersWhoseLengthsLieAreRefusedWithoutReadingPastThem) {
  const Row r = rows()[0];
  VEXKM_DB_HANDLE h = database(r);
  const std::vector<unsigned char> good = chainBuffer(ders(r));
  // Offset of the second item: the leaf's three length bytes plus its DER. The cases below use it
  // to aim at the second length.
  const size_t leafItem = 3 + pki_->der(r.leaf).length();
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  // The second length stays as it was but 10 of its bytes are gone.
  cases.push_back({"cut_inside_the_second_certificate", {good.begin(), good.end() - 10}});
  // Ends after two of the three bytes of the second length.
  cases.push_back({"cut_inside_a_length", {good.begin(), good.begin() + static_cast<long>(leafItem) + 2}});
  cases.push_back({"one_byte_buffer", {good.begin(), good.begin() + 1}});
  std::vector<unsigned char> over = good;
  // With 0xff as its top byte the length is at least 16711680, far more than the buffer holds.
  over[0] = 0xff;  // the first length runs far past the buffer
  cases.push_back({"length_over_the_data", over});
  std::vector<unsigned char> overSecond = good;
  // leafItem + 2 is the lowest byte of the second length, as the three bytes are stored highest
  // first.
  overSecond[leafItem + 2] = static_cast<unsigned char>(overSecond[leafItem + 2] + 1);  // one byte too long
  cases.push_back({"second_length_one_past_the_end", overSecond});
  // An empty item in front of an otherwise good buffer: the valid certificates behind it must not
  // rescue it.
  std::vector<unsigned char> zero = {0, 0, 0};
  zero.insert(zero.end(), good.begin(), good.end());
  cases.push_back({"zero_length_item", zero});
  std::vector<unsigned char> garbage = good;
  // One byte left after the last item is too short to be another length, and it must be refused
  // and not ignored.
  garbage.push_back(0x30);
  cases.push_back({"trailing_byte", garbage});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The allocation ends with the last byte given, so following a false length leaves the block
    // at once.
    ExactCopy buf(c.bytes);
    unsigned char valid = 7;
    EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), static_cast<int32_t>(buf.size), &valid),
              VEXKM_ERR_PARAMETER);
    EXPECT_EQ(valid, 0);
  }
  ExactCopy buf(good);
  unsigned char valid = 7;
  // INT32_MIN is tried as well as -1 because it has no positive counterpart in 32 bits.
  EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), -1, &valid), VEXKM_ERR_PARAMETER) << "negative length";
  EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), INT32_MIN, &valid), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), static_cast<int32_t>(buf.size), nullptr),
            VEXKM_ERR_NULL_PARAMETER);
  // A null pointer and a size of zero both count as a missing buffer, with a different code from
  // the one for a negative size.
  EXPECT_EQ(VEXKM_ValidateCertChain(h, nullptr, 10, &valid), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), 0, &valid), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ValidateCertChain(0, buf.data.get(), static_cast<int32_t>(buf.size), &valid),
            VEXKM_ERR_INVALID_DB_HANDLE);
  // A nonzero handle that was never opened gets the same code as 0.
  EXPECT_EQ(VEXKM_ValidateCertChain(h + 1000, buf.data.get(), static_cast<int32_t>(buf.size), &valid),
            VEXKM_ERR_INVALID_DB_HANDLE);
  // An item that is not a certificate, inside correct lengths.
  std::vector<unsigned char> notCert = {0, 0, 4, 0x30, 0x02, 0x05, 0x00};
  ExactCopy nc(notCert);
  EXPECT_NE(VEXKM_ValidateCertChain(h, nc.data.get(), static_cast<int32_t>(nc.size), &valid), 0);
  EXPECT_EQ(valid, 0);
  // The whole buffer still validates after all of that.
  EXPECT_EQ(VEXKM_ValidateCertChain(h, buf.data.get(), static_cast<int32_t>(buf.size), &valid), 0);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(ChainTest, ValidatorHandlesCheckTheirArguments) {
  const Row r = rows()[0];
  VEXKM_DB_HANDLE h = database(r);
  // Starts nonzero so that the check below can see the failed call reset it to 0.
  VEXKM_CERTVAL_HANDLE v = 5;
  EXPECT_EQ(VEXKM_CreateCertChainValidator(h, 0, &v), VEXKM_ERR_PARAMETER) << "no validator named";
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(VEXKM_CreateCertChainValidator(h, 4, &v), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(VEXKM_CreateCertChainValidator(h, VEXKM_VALIDATOR_PKIX, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_CreateCertChainValidator(h + 1000, VEXKM_VALIDATOR_PKIX, &v), VEXKM_ERR_INVALID_DB_HANDLE);

  ListPtr l = list(r);
  unsigned char valid = 7;
  // The list function reports an unknown validator, whether 0 or a number never handed out, as a
  // null parameter, unlike the creation call, which names an invalid database handle.
  EXPECT_EQ(VEXKM_ValidateCertChainList(0, l.get(), &valid), VEXKM_ERR_NULL_PARAMETER);
  ASSERT_EQ(VEXKM_CreateCertChainValidator(h, VEXKM_VALIDATOR_X509, &v), 0);
  EXPECT_EQ(VEXKM_ValidateCertChainList(v, l.get(), nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ValidateCertChainList(v, nullptr, &valid), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ValidateCertChainList(v + 1000, l.get(), &valid), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ValidateCertChainList(v, l.get(), &valid), 0);
  EXPECT_EQ(valid, 1);
  // Freeing sets v to 0, so a copy is needed to try the old value. The database is still open at
  // that point, so this also shows that an open database handle alone does not serve as a
  // validator.
  VEXKM_CERTVAL_HANDLE kept = v;
  VEXKM_FreeCertChainValidator(&v);
  valid = 7;
  EXPECT_EQ(VEXKM_ValidateCertChainList(kept, l.get(), &valid), VEXKM_ERR_NULL_PARAMETER)
      << "a freed validator is gone";
  VEXKM_FreeCertChainValidator(nullptr);
  // Both a null pointer and an already cleared handle must be accepted quietly.
  VEXKM_FreeCertChainValidator(&v);  // already 0: nothing
  // Only trusted certificates go into a chain validator: an intermediate
  // stored untrusted does not build the path.
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  // The intermediate goes in with trust 0, before the validator is created. The list then holds
  // just the leaf, so the only copy of its issuer is the untrusted one, and the code is the same
  // as for the row intermediate_missing.
  ASSERT_TRUE(e->dataStoreRef()->insertItem(vexp12items::makeCertItem(pki_->der("rsa-int"), VEXString("int"), 0)));
  ASSERT_EQ(VEXKM_CreateCertChainValidator(h, VEXKM_VALIDATOR_PKIX, &v), 0);
  VEXKM_CertItemList* leafOnly = nullptr;
  ASSERT_EQ(VEXKM_AppendCertItem(&leafOnly, item(pki_->der("rsa-leaf"))), 0);
  ListPtr lo(leafOnly);
  EXPECT_EQ(VEXKM_ValidateCertChainList(v, lo.get(), &valid), VEXKM_ERR_INVALID_CERT_CHAIN);
  VEXKM_FreeCertChainValidator(&v);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(ChainTest, AppendKeepsTheOrderAndChecksItsArguments) {
  VEXKM_CertItemList* head = nullptr;
  const char* names[] = {"rsa-leaf", "rsa-int", "rsa-root"};
  // The list gets its owner only after the loop, because head stays null until the first append
  // succeeds.
  for (const char* n : names) ASSERT_EQ(VEXKM_AppendCertItem(&head, item(pki_->der(n))), 0);
  ListPtr l(head);
  int i = 0;
  for (const VEXKM_CertItemList* n = head; n != nullptr; n = n->next, ++i) {
    // Guards names[i] below: a list with extra nodes ends the test before the index leaves the
    // array.
    ASSERT_LT(i, 3);
    const VEXBuffer& want = pki_->der(names[i]);
    EXPECT_EQ(VEXBuffer(n->certItem->der, n->certItem->derLength), want) << names[i];
  }
  // Catches a list that is too short, which the loop alone would pass.
  EXPECT_EQ(i, 3);
  // Refused calls take nothing over, so head's own item can be passed here while the list still
  // owns it.
  EXPECT_EQ(VEXKM_AppendCertItem(nullptr, head->certItem), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_AppendCertItem(&head, nullptr), VEXKM_ERR_NULL_PARAMETER);
}

TEST_F(ChainTest, Pkcs7DataListsTheCertificatesInOrder) {
  VEXKM_CertItemList* head = nullptr;
  const char* names[] = {"rsa-leaf", "rsa-int", "rsa-root"};
  for (const char* n : names) ASSERT_EQ(VEXKM_AppendCertItem(&head, item(pki_->der(n))), 0);
  ListPtr l(head);
  unsigned char* data = nullptr;
  uint32_t length = 0;
  // The library allocates the output, and VEXKM_Free must release it once the bytes are in the
  // file.
  ASSERT_EQ(VEXKM_BuildPKCS7Data(head, &data, &length), 0);
  ASSERT_NE(data, nullptr);
  std::string file = dir.file("chain.p7b");
  p12test::writeFile(file, VEXBuffer(data, length));
  VEXKM_Free(data);
  auto printed = p12test::run({"openssl", "pkcs7", "-inform", "DER", "-in", file, "-print_certs", "-noout"});
  ASSERT_EQ(printed.status, 0) << printed.output;
  // Each search starts just after the previous match, so a certificate printed out of order is not
  // found. The root is looked up as "rsa root", its common name, while "rsa-root" is the name Pki
  // uses for it.
  size_t at = 0;
  for (const char* n : {"rsa-leaf", "rsa-int", "rsa root"}) {
    size_t found = printed.output.find("subject=CN = " + std::string(n), at);
    ASSERT_NE(found, std::string::npos) << n << " in order in:\n" << printed.output;
    at = found + 1;
  }
  // Java's reader, where there is one.
  if (p12test::run({"sh", "-c", "command -v keytool"}).status == 0) {
    auto k = p12test::run({"keytool", "-printcert", "-file", file});
    EXPECT_EQ(k.status, 0) << k.output;
    EXPECT_NE(k.output.find("CN=rsa-int"), std::string::npos) << k.output;
  }
  // The library reads its own output back: the inner content type names
  // signedData and carries nothing, which a reader must take.
  VEXKM_CertItemList* back = nullptr;
  std::string bytes = frametest::readFile(file);
  ASSERT_EQ(VEXKM_ExtractCertListFromPKCS7Data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), &back),
            0);
  ListPtr b(back);
  std::vector<std::string> subjects;
  // Walking the list collects the common names in order, so the comparison below fails on a
  // missing, extra or misplaced certificate.
  for (const VEXKM_CertItemList* n = back; n != nullptr; n = n->next)
    subjects.emplace_back(n->certItem->subject->commonName);
  EXPECT_EQ(subjects, (std::vector<std::string>{"rsa-leaf", "rsa-int", "rsa root"}));
}

TEST_F(ChainTest, Pkcs7DataRefusesWhatItCannotCarry) {
  // Any non-null value would do; it is never dereferenced and only lets the test see that a failed
  // call clears the pointer.
  unsigned char* data = reinterpret_cast<unsigned char*>(this);
  uint32_t length = 0;
  EXPECT_EQ(VEXKM_BuildPKCS7Data(nullptr, &data, &length), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(data, nullptr);
  VEXKM_CertItemList* head = nullptr;
  ASSERT_EQ(VEXKM_AppendCertItem(&head, item(pki_->der("rsa-leaf"))), 0);
  ListPtr l(head);
  EXPECT_EQ(VEXKM_BuildPKCS7Data(head, nullptr, &length), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_BuildPKCS7Data(head, &data, nullptr), VEXKM_ERR_NULL_PARAMETER);
  // A certificate item whose DER is damaged: a code, and nothing returned.
  head->certItem->der[4] ^= 0xff;
  // The pointer is null since the first call, so it must be made non-null again or the last check
  // would hold even if the call never touched it. The damaged byte is the tag of the inner
  // SEQUENCE, after the four header bytes 30 82 and a two-byte length: 0x30 becomes 0xcf.
  data = reinterpret_cast<unsigned char*>(this);
  EXPECT_NE(VEXKM_BuildPKCS7Data(head, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
