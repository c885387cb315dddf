// The PKCS#12 store implementation over files and over strings: creation,
// opening, commit on every change, atomic writes, read-only stores, clones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "errorof.h"
#include "pkcs12_testutil.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12codec.h"
#include "vexp12crypto.h"
#include "vexp12datastoreimpl.h"

using namespace p12test;

namespace {

using vexkmtest::errorOf;

// The name is the only attribute set here; the others keep their defaults. Searches, renames and
// removals in these tests go by this name.
VEXP12BagAttributes named(const std::string& name) {
  VEXP12BagAttributes a;
  a.friendlyName = name;
  return a;
}

// Returns bare file names, so a temporary file left beside the store shows up as an extra entry.
// The iterator gives no fixed order, so comparing with a literal list is reliable for a single
// entry.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

// The mask drops the file type bits: 0100600 becomes 0600. The struct starts zeroed, so if stat
// fails the result is 0 and a comparison with 0600 fails too. A symbolic link reports the mode of
// its target.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// gtest builds a new fixture for each test, so tests share no directory, key or certificate.
class Pkcs12FileStore : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: file needs dir, and cert needs key. Reordering
  // them would use an object before it is built.
  TempDir dir;
  std::string file = dir.file("store.p12");
  Pkey key = makeKey();
  VEXBuffer cert = makeCert(key.get(), "file store");
};

TEST_F(Pkcs12FileStore, CreateWritesAnEmptyFileWithMode0600) {
  {
    // The third argument makes a file store read-only, the fourth asks for a new file. The block
    // ends the store's life before the file is inspected, so what is checked below does not depend
    // on an open store.
    VEXP12DataStoreImpl s(file, pw("pw"), false, true);
    EXPECT_TRUE(s.isFileBacked());
    EXPECT_FALSE(s.isReadOnly());
    EXPECT_FALSE(s.hasUncommittedChanges());
  }
  EXPECT_EQ(modeOf(file), 0600u);
  // A single entry shows that creation left no temporary file behind.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.p12"});
  VEXP12DataStoreImpl again(file, pw("pw"), true, false);
  EXPECT_TRUE(again.contents().empty());
  // An independent reader confirms the file: openssl exits with 0 only if it can parse the PFX and
  // verify its MAC under the password.
  RunResult r = run({"openssl", "pkcs12", "-in", file, "-passin", "pass:pw", "-info", "-noout"});
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(Pkcs12FileStore, CreateOverAnExistingFileRefusesAndKeepsIt) {
  // These bytes are not a PFX, so any write by the refused creation would show in the comparison
  // below.
  writeFile(file, bytes("precious"));
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(file, pw("pw"), false, true); }),
            VEXErr::DB_ALREADY_EXISTS);
  EXPECT_EQ(str(readFile(file)), "precious");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.p12"});
}

TEST_F(Pkcs12FileStore, OpenFailuresGiveStoreCodes) {
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(dir.file("missing.p12"), pw("pw"), false, false); }),
            VEXErr::DB_NOT_EXIST);
  writeFile(file, bytes("not a pfx"));
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(file, pw("pw"), false, false); }),
            VEXErr::DB_INVALID_FILE_TYPE);
  // A directory exists but cannot be read as a file, so it gives a read error and not the code for
  // a missing file.
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(dir.path(), pw("pw"), false, false); }),
            VEXErr::DB_READ);
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(dir.file("new.p12"), pw(""), false, true); }),
            VEXErr::INVALID_ARGUMENT);
  // The password is refused before anything is left on disk, so a failed creation does not block a
  // later one under the same name.
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.p12")));
}

TEST_F(Pkcs12FileStore, EveryEditIsOnDiskAtOnce) {
  VEXP12DataStoreImpl s(file, pw("pw"), false, true);
  s.addCertificate(cert, named("c"));
  s.addPrivateKey(pkcs8Of(key.get()), named("c"));
  EXPECT_FALSE(s.hasUncommittedChanges());
  // Each call opens the file afresh, so it sees what was written and not what s holds in memory.
  // The lambda returns the image by value, because the store it comes from dies on return; the
  // pointers found in it are compared within the same expression.
  auto onDisk = [&] { return VEXP12DataStoreImpl(file, pw("pw"), true, false).image(); };
  EXPECT_NE(onDisk().findCertificate("c"), nullptr);
  EXPECT_NE(onDisk().findShroudedKey("c"), nullptr);
  // The count is 2 because the certificate and the key both bear the name "c".
  EXPECT_EQ(s.rename("c", "d"), 2u);
  EXPECT_NE(onDisk().findCertificate("d"), nullptr);
  // The kind argument limits the removal to certificates: one item goes, and the key of the same
  // name stays.
  EXPECT_EQ(s.removeByName("d", VEXP12Image::CERTIFICATES), 1u);
  EXPECT_EQ(onDisk().findCertificate("d"), nullptr);
  EXPECT_NE(onDisk().findShroudedKey("d"), nullptr);
  s.changePassword(pw("pw"), pw("new pw"));
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl o(file, pw("pw"), true, false); }),
            VEXErr::DB_INVALID_PASSWORD);
  VEXP12DataStoreImpl o(file, pw("new pw"), true, false);
  // Decrypting with the store opened under the new password shows that the key itself was
  // re-encrypted, not just the file's MAC renewed.
  EXPECT_EQ(publicKeyOfPkcs8(o.decryptKey(*o.image().findShroudedKey("d"))), publicKeyOf(key.get()));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.p12"});
}

TEST_F(Pkcs12FileStore, RewriteReplacesTheFileAndTightensItsMode) {
  { VEXP12DataStoreImpl s(file, pw("pw"), false, true); }
  ::chmod(file.c_str(), 0644);
  struct stat before {};
  ::stat(file.c_str(), &before);
  VEXP12DataStoreImpl s(file, pw("pw"), false, false);
  s.addCertificate(cert, named("c"));
  struct stat after {};
  ::stat(file.c_str(), &after);
  // The inode numbers can differ reliably only if the new file is made while the old one still
  // exists, since a freed number may be reused.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file put in place, not an overwrite
  // The mode was loosened to 0644 above and must not be carried over to the replacement.
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(Pkcs12FileStore, StoreBehindASymbolicLinkKeepsTheLink) {
  { VEXP12DataStoreImpl s(file, pw("pw"), false, true); }
  std::string link = dir.file("link.p12");
  std::filesystem::create_symlink(file, link);
  // Renaming a new file onto the link's own path would replace the link with a regular file, so
  // the write has to go to the link's target.
  VEXP12DataStoreImpl s(link, pw("pw"), false, false);
  s.addCertificate(cert, named("via link"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Opening by the real path proves that the edit reached the target.
  EXPECT_NE(VEXP12DataStoreImpl(file, pw("pw"), true, false).image().findCertificate("via link"), nullptr);
}

TEST_F(Pkcs12FileStore, FailedWriteUndoesTheEditAndLeavesTheFile) {
  std::string sub = dir.file("sub");
  std::filesystem::create_directory(sub);
  std::string inner = sub + "/inner.p12";
  VEXP12DataStoreImpl s(inner, pw("pw"), false, true);
  s.addCertificate(cert, named("kept"));
  // The saved bytes hold "kept" but not "lost"; they are put back further down.
  VEXBuffer before = readFile(inner);
  // With the directory gone no temporary file can be made next to it.
  std::filesystem::remove_all(sub);
  EXPECT_EQ(errorOf([&] { s.addCertificate(cert, named("lost")); }), VEXErr::DB_WRITE);
  // After the failed write the image is back at its last committed state: the new entry is gone,
  // the earlier one remains, and nothing is left pending.
  EXPECT_EQ(s.image().findCertificate("lost"), nullptr);
  EXPECT_NE(s.image().findCertificate("kept"), nullptr);
  EXPECT_FALSE(s.hasUncommittedChanges());
  // Put the old file back: the next edit writes both the old and the new.
  std::filesystem::create_directory(sub);
  writeFile(inner, before);
  s.addCertificate(cert, named("next"));
  VEXP12DataStoreImpl o(inner, pw("pw"), true, false);
  EXPECT_NE(o.image().findCertificate("kept"), nullptr);
  EXPECT_NE(o.image().findCertificate("next"), nullptr);
  // The failed edit must not come back with a later successful one.
  EXPECT_EQ(o.image().findCertificate("lost"), nullptr);
}

TEST_F(Pkcs12FileStore, ReadOnlyRefusesEveryEdit) {
  {
    VEXP12DataStoreImpl s(file, pw("pw"), false, true);
    s.addCertificate(cert, named("c"));
  }
  VEXBuffer before = readFile(file);
  VEXP12DataStoreImpl ro(file, pw("pw"), true, false);
  EXPECT_TRUE(ro.isReadOnly());
  // One callable per kind of edit, so the loop can demand the same error code from all five.
  const std::function<void()> edits[] = {
      [&] { ro.addCertificate(cert, named("x")); },
      [&] { ro.addPrivateKey(pkcs8Of(key.get()), named("x")); },
      [&] { ro.removeByName("c"); },
      [&] { ro.rename("c", "d"); },
      [&] { ro.changePassword(pw("pw"), pw("other")); },
  };
  for (const auto& e : edits) EXPECT_EQ(errorOf(e), VEXErr::DB_WRITE);
  // A commit with nothing to write is accepted on a read-only store: it does not throw, and the
  // file stays byte for byte the same.
  ro.commitCurrentVersion();
  EXPECT_EQ(str(readFile(file)), str(before));
  EXPECT_NE(ro.image().findCertificate("c"), nullptr);
}

TEST_F(Pkcs12FileStore, CloneHasItsOwnContents) {
  VEXP12DataStoreImpl s(file, pw("pw"), false, true);
  s.addCertificate(cert, named("c"));
  // The raw pointer from clone belongs to the caller, hence the unique_ptr.
  std::unique_ptr<VEXP12DataStoreImpl> copy(s.clone());
  EXPECT_EQ(copy->fileName(), s.fileName());
  EXPECT_EQ(copy->getProtectionScheme(), s.getProtectionScheme());
  // Both stores name the same file, so independence is checked on the images in memory and not on
  // disk.
  copy->removeByName("c");
  EXPECT_NE(s.image().findCertificate("c"), nullptr);
  EXPECT_EQ(copy->image().findCertificate("c"), nullptr);
}

TEST_F(Pkcs12FileStore, FipsFlagChoosesTheScheme) {
  // The fifth argument is the FIPS flag: without it the scheme is 98, with it 99.
  VEXP12DataStoreImpl plain(file, pw("pw"), false, true, false);
  EXPECT_EQ(plain.getProtectionScheme(), 98);
  VEXP12DataStoreImpl fips(dir.file("fips.p12"), pw("pw"), false, true, true);
  EXPECT_EQ(fips.getProtectionScheme(), 99);
  EXPECT_TRUE(fips.isFips());
  // Reopened without the flag, the file still reports 99, so the scheme comes from the file's
  // contents.
  EXPECT_EQ(VEXP12DataStoreImpl(dir.file("fips.p12"), pw("pw"), true, false).getProtectionScheme(), 99);
  // Opening an ordinary file in FIPS mode: the next write is in the FIPS form.
  VEXP12DataStoreImpl upgraded(file, pw("pw"), false, false, true);
  upgraded.addCertificate(cert, named("c"));
  EXPECT_EQ(VEXP12DataStoreImpl(file, pw("pw"), true, false).getProtectionScheme(), 99);
}

TEST(Pkcs12StringStore, NewStoreFillsTheStringAndEveryEditUpdatesIt) {
  Pkey key = makeKey();
  VEXBuffer cert = makeCert(key.get(), "memory");
  VEXString data;
  // The store keeps writing to this string after construction, so the string must outlive it.
  VEXP12DataStoreImpl s(data, pw("pw"), false);
  EXPECT_FALSE(s.isFileBacked());
  ASSERT_FALSE(data.empty());
  // Decodes the string's present bytes directly with the codec, so the checks do not rely on the
  // store's own image.
  auto decoded = [&] {
    return VEXP12Codec::decode(reinterpret_cast<const uint8_t*>(data.data()), data.length(), pw("pw"));
  };
  // The string is not empty although the store is: a PFX without entries is still written out.
  EXPECT_TRUE(decoded().contents.empty());
  s.addCertificate(cert, named("c"));
  s.addPrivateKey(pkcs8Of(key.get()), named("c"));
  EXPECT_EQ(decoded().contents.certificates.size(), 1u);
  EXPECT_EQ(decoded().contents.shroudedKeys.size(), 1u);

  // The bytes open again as a store (the in-memory database path).
  VEXString copy = data;
  // Opened on a copy, because s is still alive and bound to data.
  VEXP12DataStoreImpl reopened(copy, pw("pw"), true);
  EXPECT_NE(reopened.image().findCertificate("c"), nullptr);
  EXPECT_EQ(str(reopened.currentVersion()).empty(), false);
  EXPECT_EQ(errorOf([&] { VEXString again = data; VEXP12DataStoreImpl w(again, pw("no"), true); }),
            VEXErr::DB_INVALID_PASSWORD);
  VEXString junk("junk");
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl w(junk, pw("pw"), true); }), VEXErr::DB_INVALID_FILE_TYPE);
  // The failed open must leave the caller's string as it was.
  EXPECT_EQ(str(bytes(junk.str())), "junk");
}

TEST(Pkcs12StringStore, ReadOnlyStringIsNeverWritten) {
  VEXString data;
  // An empty string opens here as a store without contents, whereas the junk bytes of the previous
  // test are an error. Nothing is written back to it.
  VEXP12DataStoreImpl ro(data, pw("pw"), true, false, true);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(ro.contents().empty());
  Pkey key = makeKey();
  EXPECT_EQ(errorOf([&] { ro.addCertificate(makeCert(key.get(), "x"), {}); }), VEXErr::DB_WRITE);
  EXPECT_TRUE(data.empty());
}

TEST(Pkcs12StringStore, EmptyPasswordIsRefusedForWritingNotACrash) {
  VEXString data;
  // Creating a store has to write a PFX at once, so the empty password fails in the constructor
  // and the string stays empty.
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(data, pw(""), false); }), VEXErr::INVALID_ARGUMENT);
  EXPECT_TRUE(data.empty());
  VEXString ro;
  // The same password is accepted when an empty string is opened for reading, as nothing has to be
  // encrypted.
  VEXP12DataStoreImpl reader(ro, pw(""), true, false, true);
  EXPECT_TRUE(reader.contents().empty());
}

}  // namespace

namespace {
TEST(Pkcs12StringStore, SeparateStoresWorkFromSeveralThreadsAtOnce) {
  // Stores share only the engine's library context; each thread owns its own.
  Pkey key = makeKey();
  // The certificate and key bytes are made before the threads start and are only read by them.
  VEXBuffer cert = makeCert(key.get(), "threads");
  VEXBuffer pki = pkcs8Of(key.get());
  std::vector<std::thread> threads;
  // The elements are int and not bool: vector<bool> packs several flags into one word, so threads
  // setting different elements would race.
  std::vector<int> ok(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      // String and store are local to the thread. An exception that escaped this lambda would end
      // the whole test process through std::terminate.
      VEXString data;
      VEXP12DataStoreImpl s(data, pw("pw" + std::to_string(t)), false);
      for (int i = 0; i < 3; ++i) {
        s.addCertificate(cert, named("c" + std::to_string(i)));
        s.addPrivateKey(pki, named("c" + std::to_string(i)));
      }
      VEXP12DataStoreImpl back(data, pw("pw" + std::to_string(t)), true, false, true);
      // Index 2 is the last of the three keys, added as "c2"; its public half must match the
      // shared certificate.
      ok[t] = back.contents().certificates.size() == 3 &&
              publicKeyOfPkcs8(back.decryptKey(back.contents().shroudedKeys[2])) == publicKeyOfCert(cert);
    });
  // Joining first makes the threads' writes to ok visible before they are read.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_TRUE(ok[t]) << t;
}
}  // namespace
