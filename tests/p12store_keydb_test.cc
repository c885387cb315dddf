// PKCS#12 key databases through the key-database functions: read-only opens
// see the de-duplicating view, keystore types, the empty password, password
// changes and in-memory databases.
#include <gtest/gtest.h>

#include <algorithm>

#include "p12store_testutil.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmnodupstore.h"

using namespace p12store;

namespace {
// gtest builds a new fixture object for each test, so no test sees another's directory. A fatal
// failure in SetUp keeps the test body from running on an uninitialised library.
class P12KeyDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
  // The result is a borrowed pointer: the shared pointer to the entry ends with this call, so use
  // the store only while its handle is open. A handle without an entry gives null, which a
  // dynamic_cast passes on as null, so the class checks fail instead of crashing.
  static VEXDataStore* storeOf(VEXKM_DB_HANDLE h) {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(h);
    return entry.get() == nullptr ? nullptr : entry->dataStore();
  }
  // The labels are copied into strings before the list is freed, and sorted so that comparisons do
  // not depend on the order the database lists them in. EXPECT cannot abort the caller, so a
  // failing call is recorded and the test goes on.
  static std::vector<std::string> labelsOf(VEXKM_DB_HANDLE h) {
    VEXKM_LabelList* list = nullptr;
    EXPECT_EQ(KMCMS_GetKeyDbLabelList(h, &list), 0);
    std::vector<std::string> out;
    for (VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
    VEXKM_FreeLabelList(list);
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
};
}  // namespace

TEST_F(P12KeyDb, ReadOnlyOpensSeeEachCertificateOnce) {
  Identity me(dir, "me"), ca(dir, "ca", 2);
  // ca goes in twice and me twice, once here and once through -in, yet the read-only listing must
  // come out as two labels.
  writePem(dir.file("chain.pem"), {&ca.cert, &ca.cert, &me.cert});
  std::string p12 = exportP12(dir, "x.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-certfile",
                                             dir.file("chain.pem"), "-name", "mine"});
  VEXKM_DB_HANDLE ro = 0, rw = 0;
  ASSERT_EQ(KMCMS_OpenKeyDb(p12.c_str(), "pw", 1, "ro", &ro), 0);
  EXPECT_NE(dynamic_cast<VEXDataStore_nodupCerts*>(storeOf(ro)), nullptr);
  // The friendly name from -name labels me, while ca has no name and is labelled by its subject.
  // Capital C sorts before lower-case m.
  EXPECT_EQ(labelsOf(ro), (std::vector<std::string>{"CN=ca", "mine"}));
  EXPECT_EQ(KMCMS_GetKeystoreType(ro), 5);
  ASSERT_EQ(KMCMS_OpenKeyDb(p12.c_str(), "pw", 1, "rw", &rw), 0);
  // The writable open hands out the PKCS#12 store itself, not the view, with the same keystore
  // type.
  EXPECT_NE(dynamic_cast<VEXP12DataStore*>(storeOf(rw)), nullptr);
  EXPECT_EQ(KMCMS_GetKeystoreType(rw), 5);
  EXPECT_EQ(KMCMS_CloseKeyDb(ro), 0);
  EXPECT_EQ(KMCMS_CloseKeyDb(rw), 0);
  VEXKM_DB_HANDLE bad = 0;
  EXPECT_NE(KMCMS_OpenKeyDb(p12.c_str(), "wrong", 1, "ro", &bad), 0);
  EXPECT_EQ(bad, 0u);
}

TEST_F(P12KeyDb, CreationKindsAndTheEmptyPassword) {
  // The kind asked for and the type reported can differ: kind 1 under a .pfx name must come out as
  // type 5. Kind 5 stays type 5 even under a .kdb name.
  struct Case {
    const char* name;
    int kind;
    int type;
  } cases[] = {{"plain.p12", 5, 5}, {"fips.p12", 9, 9}, {"named.pfx", 1, 5}, {"kind.kdb", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(KMCMS_CreateNewKeyDb(path.c_str(), "pw", 0, c.kind, 0, 0, &h), 0);
    EXPECT_EQ(KMCMS_GetKeystoreType(h), c.type);
    EXPECT_EQ(KMCMS_CloseKeyDb(h), 0);
    ASSERT_EQ(KMCMS_OpenKeyDb(path.c_str(), "pw", 1, "ro", &h), 0);
    EXPECT_EQ(KMCMS_GetKeystoreType(h), c.type) << "the read-only view answers as its store";
    EXPECT_EQ(KMCMS_CloseKeyDb(h), 0);
    // -nomacver skips the MAC check, so a zero status says that openssl can parse the file but
    // nothing about its MAC.
    RunResult info = run({"openssl", "pkcs12", "-in", path, "-passin", "pass:pw", "-info", "-noout", "-nomacver"});
    EXPECT_EQ(info.status, 0) << info.output;
  }
  VEXKM_DB_HANDLE h = 0;
  // An empty password gives 66 on disk and in memory alike, and leaves neither a handle nor a file
  // behind.
  EXPECT_EQ(KMCMS_CreateNewKeyDb(dir.file("empty.p12").c_str(), "", 0, 5, 0, 0, &h), 66);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("empty.p12")));
  EXPECT_EQ(KMCMS_CreateNewKeyDb_Data("", 0, &h, 5), 66);
  EXPECT_EQ(h, 0u);
}

TEST_F(P12KeyDb, PasswordChangeAndDefaultCAs) {
  std::string path = dir.file("cas.p12");
  VEXKM_DB_HANDLE h = 0;
  // The fifth argument is 1 here and 0 in the creation test above; it asks for the default CAs.
  ASSERT_EQ(KMCMS_CreateNewKeyDb(path.c_str(), "old-pass", 0, 5, 1, 0, &h), 0);
  std::vector<std::string> cas = labelsOf(h);
  EXPECT_FALSE(cas.empty()) << "the default CAs are in the new file";
  EXPECT_EQ(KMCMS_CloseKeyDb(h), 0);
  ASSERT_EQ(KMCMS_ChangeKeyDbPwd(path.c_str(), "old-pass", "new-pass", 0), 0);
  EXPECT_NE(KMCMS_OpenKeyDb(path.c_str(), "old-pass", 1, "ro", &h), 0);
  ASSERT_EQ(KMCMS_OpenKeyDb(path.c_str(), "new-pass", 1, "ro", &h), 0);
  EXPECT_EQ(labelsOf(h), cas);
  EXPECT_EQ(KMCMS_CloseKeyDb(h), 0);
  // openssl reads the rewritten file independently, so a certificate lost during the password
  // change shows up as a lower count.
  RunResult certsOut = run({"openssl", "pkcs12", "-in", path, "-passin", "pass:new-pass", "-nokeys"});
  ASSERT_EQ(certsOut.status, 0) << certsOut.output;
  EXPECT_EQ(certsInPem(certsOut.output).size(), cas.size());
}

TEST_F(P12KeyDb, InMemoryDatabases) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(KMCMS_CreateNewKeyDb_Data("pw", 1, &h, 9), 0);
  EXPECT_EQ(KMCMS_GetKeystoreType(h), 9);
  EXPECT_FALSE(labelsOf(h).empty());
  // The bytes are copied out while the database is open, because they are needed after it is
  // closed. Resetting entry first drops this test's own reference before the close.
  VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(h);
  std::string bytes = entry->data()->str();
  entry.reset();
  EXPECT_EQ(KMCMS_CloseKeyDb(h), 0);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  ASSERT_EQ(KMCMS_OpenKeyDb_Data(data, static_cast<unsigned>(bytes.size()), "pw", "ro", &h), 0);
  EXPECT_NE(dynamic_cast<VEXDataStore_nodupCerts*>(storeOf(h)), nullptr);
  EXPECT_EQ(KMCMS_GetKeystoreType(h), 9);
  EXPECT_EQ(KMCMS_CloseKeyDb(h), 0);
  const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x03, 0xff};
  // h has already carried a handle by now, so a failed open must leave it at 0 and not at some
  // earlier value.
  EXPECT_NE(KMCMS_OpenKeyDb_Data(garbage, sizeof garbage, "pw", "ro", &h), 0);
  EXPECT_EQ(h, 0u);
  EXPECT_NE(KMCMS_OpenKeyDb_Data(data, static_cast<unsigned>(bytes.size()), "wrong", "rw", &h), 0);
  EXPECT_EQ(h, 0u);
}
