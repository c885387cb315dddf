// The password stash beside a native key database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nativedb_testutil.h"
#include "vexdbstash.h"
#include "vexerrors.h"
#include "vexutility_datastore.h"

using namespace nativedb_test;

namespace {

class NativeDbStash : public ::testing::Test {
 protected:
  void SetUp() override { VEXDBEngine::create(pathsIn(dir), password("pw"), fastOptions()); }
  // The database made anew under another password (a stash is written only
  // for the password that opens its database).
  void remake(const std::string& pw) {
    // Clearing the whole directory also drops a stash left by an earlier round, so the next write
    // cannot lean on an old one.
    for (const std::string& f : dir.list()) ::unlink(dir.file(f).c_str());
    VEXDBEngine::create(pathsIn(dir), password(pw), fastOptions());
  }
  // dir stands before kdb and sth because members are initialised in declaration order and both
  // paths are built from it.
  TempDir dir;
  std::string kdb = dir.file("key.kdb");
  std::string sth = dir.file("key.sth");
};

TEST_F(NativeDbStash, RoundTripNeverInTheClear) {
  const std::string pw = "S3cr3t-Password!";
  remake(pw);
  ASSERT_EQ(VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password(pw)), false), 0);
  struct stat st {};
  ASSERT_EQ(::stat(sth.c_str(), &st), 0);
  // The mask strips the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string content = readFile(sth);
  EXPECT_EQ(content.find(pw), std::string::npos);
  // Looks for the first six characters too, since a password stored in part would slip past the
  // search for the whole.
  EXPECT_EQ(content.find("S3cr3t"), std::string::npos);
  std::unique_ptr<VEXPasswordEncryptor> got(VEXUtilityDataStore::parseOIDTable(kdb));
  EXPECT_EQ(got->getPassword().view(), pw);
  EXPECT_TRUE(got->getPassword().isSensitive());
  EXPECT_TRUE(VEXUtilityDataStore::quickparseOIDTable(kdb));
  // Rewriting replaces it; no temporary file stays behind.
  VEXDBEngine::open(pathsIn(dir), password(pw), VEXDBEngine::Access::READ_WRITE)
      ->changePassword(password(pw), password("other"), nullptr);
  // The database had to change first, as the stash takes only a password that opens it. Passing
  // false is enough here: the old stash is still readable, so replacing it needs no special leave.
  ASSERT_EQ(VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password("other")), false), 0);
  EXPECT_EQ(VEXDBStash::read(kdb).view(), "other");
  // The exact list is three database files and the stash, so a leftover temporary file would fail
  // the comparison.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb", "key.sth"}));
}

// Finds the length limit from both sides: 128 characters are stashed and read back, 129 are
// refused. The database is remade under the same password in each round, so a refusal comes from
// the length and not from a mismatch.
TEST_F(NativeDbStash, PasswordLengths) {
  struct Case {
    size_t length;
    bool accepted;
  } cases[] = {{0, true}, {1, true}, {127, true}, {128, true}, {129, false}, {1000, false}};
  for (const Case& c : cases) {
    std::string pw(c.length, 'p');
    remake(pw);
    int rc = VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password(pw)), false);
    if (c.accepted) {
      EXPECT_EQ(rc, 0) << c.length;
      EXPECT_EQ(VEXDBStash::read(kdb).view(), pw);
    } else {
      // constructOIDTable reports failure through its return value, while VEXDBStash throws; that
      // is why only the latter is wrapped in errorOf in these tests.
      EXPECT_EQ(rc, VEXErr::INVALID_ARGUMENT) << c.length;
    }
  }
}

TEST_F(NativeDbStash, MissingDamagedAndForeignStashes) {
  // The delete frees the result should the parse unexpectedly succeed.
  EXPECT_EQ(errorOf([&] { delete VEXUtilityDataStore::parseOIDTable(kdb); }), VEXErr::DB_NOT_EXIST);
  EXPECT_FALSE(VEXUtilityDataStore::quickparseOIDTable(kdb));
  VEXDBStash::write(kdb, password("pw"));
  std::string good = readFile(sth);
  // Most of the damaged stashes are derived from a good one. The two flipped cases change a single
  // bit and keep the length, so a check of the size alone would let them pass.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"text", "password=pw"},
      {"flipped ciphertext", [&] { std::string s = good; s[s.size() - 20] ^= 1; return s; }()},
      {"flipped tag", [&] { std::string s = good; s.back() ^= 1; return s; }()},
      {"truncated", good.substr(0, good.size() - 1)},
      {"too long", good + std::string(500, 'x')},
  };
  for (const Case& c : cases) {
    writeFile(sth, c.content);
    EXPECT_EQ(errorOf([&] { VEXDBStash::read(kdb); }), VEXErr::DB_CORRUPT) << c.what;
    EXPECT_FALSE(VEXUtilityDataStore::quickparseOIDTable(kdb)) << c.what;
    // An unreadable file is not overwritten unless asked.
    EXPECT_NE(VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password("pw")), false), 0);
    // The refused call must leave the damaged bytes exactly as they were; only the call with true
    // below may replace them.
    EXPECT_EQ(readFile(sth), c.content) << c.what;
    EXPECT_EQ(VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password("pw")), true), 0);
    EXPECT_EQ(VEXDBStash::read(kdb).view(), "pw");
  }
  // The stash of another database is bound to that one.
  TempDir other;
  VEXDBEngine::create(pathsIn(other), password("theirs"), fastOptions());
  VEXDBStash::write(other.file("key.kdb"), password("theirs"));
  // The copied stash is whole and was valid where it was made, so the refusal below cannot come
  // from damaged bytes.
  writeFile(sth, readFile(other.file("key.sth")));
  EXPECT_EQ(errorOf([&] { VEXDBStash::read(kdb); }), VEXErr::DB_CORRUPT);
  // No database, no stash.
  ::unlink(sth.c_str());
  EXPECT_EQ(VEXUtilityDataStore::constructOIDTable(dir.file("none.kdb"), VEXPasswordEncryptor(password("x")), false),
            VEXErr::DB_NOT_EXIST);
  // Only a dot in the last path component starts an extension. In "/a/b.c/key" the dot belongs to
  // the directory, so ".sth" is appended rather than put in place of ".c/key".
  EXPECT_EQ(VEXDBStash::fileName("/a/b.c/key.kdb"), "/a/b.c/key.sth");
  EXPECT_EQ(VEXDBStash::fileName("/a/b.c/key"), "/a/b.c/key.sth");
}

// A stash holding a password that does not open its database would replace
// a working one: the writer refuses it, even where it may replace an
// unreadable stash.
TEST_F(NativeDbStash, WrongPasswordLeavesTheStashAsItWas) {
  VEXDBStash::write(kdb, password("pw"));
  const std::string good = readFile(sth);
  for (bool replaceUnreadable : {false, true}) {
    // Near misses: nothing, a prefix, a trailing space and another case. The comparison has to be
    // exact, through both ways of writing.
    for (const char* wrong : {"", "p", "pw ", "PW"}) {
      EXPECT_EQ(errorOf([&] { VEXDBStash::write(kdb, password(wrong)); }), VEXErr::DB_INVALID_PASSWORD) << wrong;
      EXPECT_EQ(VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password(wrong)), replaceUnreadable),
                VEXErr::DB_INVALID_PASSWORD)
          << wrong;
      EXPECT_EQ(readFile(sth), good) << wrong;
    }
  }
  writeFile(sth, "unreadable");
  // The password is checked before the stash is replaced, so even true does not cost the caller
  // the old file.
  EXPECT_EQ(VEXUtilityDataStore::constructOIDTable(kdb, VEXPasswordEncryptor(password("nope")), true),
            VEXErr::DB_INVALID_PASSWORD);
  EXPECT_EQ(readFile(sth), "unreadable");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb", "key.sth"}));
}

TEST_F(NativeDbStash, SurvivesAPasswordChange) {
  VEXDBStash::write(kdb, password("pw"));
  {
    auto e = VEXDBEngine::open(pathsIn(dir), password("pw"), VEXDBEngine::Access::READ_WRITE);
    // Changing the password does not touch the stash file. The inner block ends so that this
    // engine is closed before the stash is renewed.
    e->changePassword(password("pw"), password("next"), nullptr);
  }
  // Still readable (holding the old password) so the caller can renew it.
  EXPECT_EQ(VEXDBStash::read(kdb).view(), "pw");
  VEXDBStash::write(kdb, password("next"));
  // The password goes straight from the stash into open, which proves that the renewed stash fits
  // the changed database.
  auto e = VEXDBEngine::open(pathsIn(dir), VEXDBStash::read(kdb), VEXDBEngine::Access::READ_ONLY);
  EXPECT_NE(e, nullptr);
}

}  // namespace
