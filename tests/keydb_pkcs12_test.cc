// PKCS#12 key databases as files and in memory: creation, opening, the
// keystore type, default CAs, passwords, and the file read back by openssl.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmtrustca.h"

using namespace keydbtest;

namespace {

// Runs the library's PKCS#12 store calls and checks return codes, label lists and the bytes on
// disk. The fixture installs june2024 as the trust CA clock before each test, so the date handed
// to the CA code does not depend on the day of the run. Tests that follow a store through the disk
// note its labels or bytes, close the handle and then reopen or reread the file. Where a call is
// meant to fail, the handle often holds a non-zero number beforehand, so that a zero afterwards
// shows the call cleared it.
time_t june2024() {
  struct tm t {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 5 mean June 2024.
  t.tm_year = 124;
  t.tm_mon = 5;
  t.tm_mday = 1;
  // timegm reads the fields as UTC, so the result is the same in every time zone; mktime would
  // shift it by the local offset.
  return timegm(&t);
}

std::vector<std::string> keyLabels(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  // The names are copied into strings before the list is freed, so callers can keep the result
  // after closing the handle.
  std::vector<std::string> out = labels(list);
  VEXKM_FreeLabelList(list);
  return out;
}

// Output of a shell command.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A command that cannot be started gives an empty string, which then fails the caller's checks
  // on the text.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class KeyDbPkcs12 : public KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    vexkm::setTrustCAClockForTesting(june2024);
  }
  // The clock setting outlives a single test, so it is reset here; otherwise the fixed date, or
  // the throwing clock one test installs, would reach later tests.
  void TearDown() override { vexkm::setTrustCAClockForTesting({}); }
  std::string p12() const { return dir.file("store.p12"); }
};

TEST_F(KeyDbPkcs12, CreateWithDefaultCasReopenAndReadWithOpenssl) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(p12().c_str(), "P12-pass-1", 0, &h), 0);
  // The create call above takes no type argument, yet the store reports 5, the number other tests
  // pass explicitly.
  EXPECT_EQ(VEXKM_GetKeystoreType(h), 5);
  std::vector<std::string> cas = keyLabels(h);
  ASSERT_FALSE(cas.empty());
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_FALSE(exists(dir.file("store.rdb")));

  for (const char* mode : {"rw", "ro"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(VEXKM_OpenKeyDbMode2(p12().c_str(), "P12-pass-1", mode, &h), 0);
    EXPECT_EQ(VEXKM_GetKeystoreType(h), 5);
    // Compares whole vectors, so the order of the labels has to survive the round trip as well.
    EXPECT_EQ(keyLabels(h), cas);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
  EXPECT_EQ(VEXKM_OpenKeyDb2(p12().c_str(), "wrong-pass-2", &h), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(h, 0u);

  // With -nokeys openssl prints the certificates and their bag attributes, among them
  // friendlyName. The quotes keep the path one shell word.
  std::string pem = run("openssl pkcs12 -in '" + p12() + "' -passin pass:P12-pass-1 -nokeys 2>/dev/null");
  // An equal count shows that no certificate is missing or extra; the loop below then ties the
  // labels to the output.
  EXPECT_EQ(count(pem, "BEGIN CERTIFICATE"), cas.size());
  for (const std::string& label : cas) EXPECT_NE(pem.find("friendlyName: " + label), std::string::npos) << label;
}

TEST_F(KeyDbPkcs12, EmptyPasswordIsRefusedBeforeAnythingIsMade) {
  VEXKM_DB_HANDLE h = 4;
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "", 0, 5, 0, 0, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(exists(p12()));
}

TEST_F(KeyDbPkcs12, FailedCaInsertionRemovesTheNewFile) {
  // The clock throws an int holding an error code in order to break CA insertion; the same code is
  // expected back as the return value.
  vexkm::setTrustCAClockForTesting([]() -> time_t { throw int{VEXKM_ERR_DATABASE}; });
  VEXKM_DB_HANDLE h = 4;
  EXPECT_EQ(VEXKM_CreateNewKeyDb(p12().c_str(), "P12-pass-1", 0, &h), VEXKM_ERR_DATABASE);
  EXPECT_EQ(h, 0u);
  // A file left behind would make a second attempt fail with VEXKM_ERR_DATABASE_ALREADY_EXISTS.
  EXPECT_FALSE(exists(p12()));
  // The in-memory variant has no file to remove, but must report the same code and clear the
  // handle.
  EXPECT_EQ(VEXKM_CreateNewKeyDbData("Mem-pass-1", 1, &h), VEXKM_ERR_DATABASE);
  EXPECT_EQ(h, 0u);
}

TEST_F(KeyDbPkcs12, ExistingFileGives9AndStays) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "P12-pass-1", 0, 5, 1, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Taken after the close, so the comparison below is against the finished file.
  std::string before = readFile(p12());
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "Other-pass-2", 0, 5, 0, 0, &h),
            VEXKM_ERR_DATABASE_ALREADY_EXISTS);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(readFile(p12()), before);
}

TEST_F(KeyDbPkcs12, PasswordChangeExpiryAndRemoval) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "P12-pass-1", 12345, 5, 1, 0, &h), 0);
  std::vector<std::string> cas = keyLabels(h);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Starts at -1 so that the 0 expected below must have been written by the call, although 12345
  // was given at creation.
  int expiry = -1;
  EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(p12().c_str(), "P12-pass-1", &expiry), 0);
  EXPECT_EQ(expiry, 0);  // PKCS#12 ignores expire
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(p12().c_str(), "P12-pass-1", "P12-new-2", 0), 0);
  // The old password has to stop working; checking only the new one would not show that it was
  // replaced.
  EXPECT_EQ(VEXKM_OpenKeyDb2(p12().c_str(), "P12-pass-1", &h), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  ASSERT_EQ(VEXKM_OpenKeyDb2(p12().c_str(), "P12-new-2", &h), 0);
  EXPECT_EQ(keyLabels(h), cas);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Starts at 0, so the 1 must come from the call, which is given no password.
  unsigned char required = 0;
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(p12().c_str(), &required), 0);
  EXPECT_EQ(required, 1);
  EXPECT_EQ(VEXKM_RemoveKeyDb(p12().c_str()), 0);
  EXPECT_FALSE(exists(p12()));
}

TEST_F(KeyDbPkcs12, ReadOnlyRefusesWrites) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "P12-pass-1", 0, 5, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  std::string before = readFile(p12());
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(p12().c_str(), "P12-pass-1", "ro", &h), 0);
  // Refused with the code a read-only native database gives.
  EXPECT_EQ(VEXKM_StoreCATrust(h, 2), VEXKM_ERR_DATABASE_WRITE);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Read after the close, so a write put off until closing would show up too.
  EXPECT_EQ(readFile(p12()), before);
}

TEST_F(KeyDbPkcs12, InMemoryDatabases) {
  // Maps the kind asked for at creation to the type reported afterwards: 0 and 3 both end up as 5,
  // and 8 ends up as 9.
  const struct {
    int kind;
    int type;
  } cases[] = {{0, 5}, {3, 5}, {5, 5}, {8, 9}, {9, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbDataType("Mem-pass-1", 1, c.kind, &h), 0);
    EXPECT_EQ(VEXKM_GetKeystoreType(h), c.type);
    EXPECT_FALSE(keyLabels(h).empty());
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
  VEXKM_DB_HANDLE h = 9;
  EXPECT_EQ(VEXKM_CreateNewKeyDbData("", 0, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(VEXKM_CreateNewKeyDbData(nullptr, 0, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_CreateNewKeyDbData("Mem-pass-1", 0, nullptr), VEXKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyDbPkcs12, OpenFromBytes) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "P12-pass-1", 0, 5, 1, 0, &h), 0);
  std::vector<std::string> cas = keyLabels(h);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  std::string bytes = readFile(p12());
  // Both data and len describe the buffer of bytes, so that string must stay unchanged until the
  // last open below.
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto len = static_cast<unsigned>(bytes.size());
  ASSERT_EQ(VEXKM_OpenKeyDbData2(data, len, "P12-pass-1", "ro", &h), 0);
  EXPECT_EQ(VEXKM_GetKeystoreType(h), 5);
  EXPECT_EQ(keyLabels(h), cas);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Writes to an image opened read-write change the library's copy only.
  ASSERT_EQ(VEXKM_OpenKeyDbData2(data, len, "P12-pass-1", nullptr, &h), 0);
  // A null mode gives a writable handle: this is the call that a handle opened with "ro" refuses.
  EXPECT_EQ(VEXKM_StoreCATrust(h, 2), 0);
  EXPECT_GT(keyLabels(h).size(), cas.size());
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_EQ(readFile(p12()), bytes);

  // Each row spoils one input. The mode is case-sensitive, so "RW" is refused where "rw" works,
  // and 10 is the exact length of "not pkcs12".
  const struct {
    const unsigned char* data;
    unsigned len;
    const char* pw;
    const char* mode;
    int code;
  } bad[] = {
      {data, len, "wrong-pass", "ro", VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {data, len, nullptr, "ro", VEXKM_ERR_NULL_PARAMETER},
      {nullptr, 0, "P12-pass-1", "ro", VEXKM_ERR_NULL_PARAMETER},
      {data, len, "P12-pass-1", "RW", VEXKM_ERR_PARAMETER},
      {reinterpret_cast<const unsigned char*>("not pkcs12"), 10, "P12-pass-1", "ro", VEXKM_ERR_DATABASE_OPEN},
  };
  for (const auto& b : bad) {
    VEXKM_DB_HANDLE bh = 8;
    EXPECT_EQ(VEXKM_OpenKeyDbData2(b.data, b.len, b.pw, b.mode, &bh), b.code);
    EXPECT_EQ(bh, 0u);
  }
}

// An in-memory database attached behind a native one: its bytes live as long
// as the attached copy needs them, also after its own handle is closed.
TEST_F(KeyDbPkcs12, InMemorySecondaryOutlivesItsHandle) {
  VEXKM_DB_HANDLE p = 0, m = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), "Prim-pass-1", 0, 1, 0, 0, &p), 0);
  ASSERT_EQ(VEXKM_CreateNewKeyDbData("Mem-pass-1", 1, &m), 0);
  std::vector<std::string> mem = keyLabels(m);
  ASSERT_FALSE(mem.empty());
  ASSERT_EQ(VEXKM_SetSecondaryKeyDb(p, m), 0);
  // Closed before the labels are read through p, so they can only come from what p itself keeps
  // alive.
  EXPECT_EQ(VEXKM_CloseKeyDb(m), 0);
  // Equality also shows that the primary adds no labels of its own.
  EXPECT_EQ(keyLabels(p), mem);
  EXPECT_EQ(VEXKM_GetKeystoreType(p), 1);
  EXPECT_EQ(VEXKM_CloseKeyDb(p), 0);
}

TEST_F(KeyDbPkcs12, LabelTestAndRequestsOfAPkcs12Store) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12().c_str(), "P12-pass-1", 0, 5, 1, 0, &h), 0);
  std::vector<std::string> cas = keyLabels(h);
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  EXPECT_EQ(KMCMS_IsKeyLabelUsed(e->dataStore(), cas.front().c_str()), 1);
  EXPECT_EQ(KMCMS_IsKeyLabelUsed(e->dataStore(), "nobody"), 0);
  // A non-null marker that is not dereferenced: the null expected below must therefore have been
  // written by the call.
  VEXKM_LabelList* reqs = reinterpret_cast<VEXKM_LabelList*>(1);
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(h, &reqs), 0);
  EXPECT_EQ(reqs, nullptr);
  // Drops this test's reference to the entry before the handle is closed.
  e = VEXSharedPtr<VEXKM_DBEntry>();
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

}  // namespace
