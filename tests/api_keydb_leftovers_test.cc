// Temporary files that writers killed in mid-write leave beside a key
// database, through the shared library: the next successful write and the
// removal of the database take them away - and nothing that is not exactly
// such a file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {

using frametest::readFile;

enum class Kind { File, Directory, Fifo, Link };

struct Plant {
  const char* name;
  Kind kind;
  bool ours;  // a left-over temporary file of our writers
};

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(content.c_str(), f);
  std::fclose(f);
}

class ApiKeyDbLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    writeFile(precious, "precious");
  }

  void plant(const std::vector<Plant>& plants) {
    for (const Plant& p : plants) {
      const std::string path = dir.file(p.name);
      switch (p.kind) {
        case Kind::File:
          writeFile(path, std::string("left by a writer: ") + p.name);
          break;
        case Kind::Directory:
          ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
          break;
        case Kind::Fifo:
          ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
          break;
        case Kind::Link:
          ASSERT_EQ(symlink(precious.c_str(), path.c_str()), 0) << path;
          break;
      }
    }
  }

  // Every left-over of ours is gone, everything else is still there (files
  // with their content, and the file a planted link points to).
  void expectOnlyOursGone(const std::vector<Plant>& plants) {
    for (const Plant& p : plants) {
      const std::string path = dir.file(p.name);
      EXPECT_EQ(exists(path), !p.ours) << p.name;
      if (!p.ours && p.kind == Kind::File) {
        EXPECT_EQ(readFile(path), std::string("left by a writer: ") + p.name);
      }
    }
    EXPECT_EQ(readFile(precious), "precious");
  }

  void removePlants(const std::vector<Plant>& plants) {
    for (const Plant& p : plants) {
      const std::string path = dir.file(p.name);
      if (p.kind == Kind::Directory)
        rmdir(path.c_str());
      else
        unlink(path.c_str());
    }
  }

  frametest::TempDir dir;
  const std::string precious = dir.file("precious.txt");
};

// Beside "key.p12": exactly "key.p12.tmp." and six letters or digits is a
// left-over of the PKCS#12 writer when it is a regular file.
const std::vector<Plant> kPkcs12Plants = {
    {"key.p12.tmp.AbC123", Kind::File, true},
    {"key.p12.tmp.zzzzzz", Kind::File, true},
    {"key.p12.tmp.000000", Kind::File, true},
    {"key.p12.tmp.notours1", Kind::File, false},  // eight characters
    {"key.p12.tmp.ABCDEFG", Kind::File, false},   // seven
    {"key.p12.tmp.ABCDE", Kind::File, false},     // five
    {"key.p12.tmp.AB-DEF", Kind::File, false},    // not mkstemp's characters
    {"key.p12.tmp.AB DEF", Kind::File, false},
    {"key.p12.tmpXAbC123", Kind::File, false},
    {"key.p12.tmp.", Kind::File, false},
    {"xkey.p12.tmp.AbC123", Kind::File, false},   // another database's name
    {"ey.p12.tmp.AbC123", Kind::File, false},
    {"other.p12.tmp.AbC123", Kind::File, false},
    {"key.p12.AbC123", Kind::File, false},
    {"key.p12.tmp.Dir001", Kind::Directory, false},
    {"key.p12.tmp.Fifo01", Kind::Fifo, false},
    {"key.p12.tmp.Link01", Kind::Link, false},
};

struct Cleaner {
  const char* what;
  std::function<void(const std::string& db)> run;
};

TEST_F(ApiKeyDbLeftovers, Pkcs12LeftoversGoWithTheNextWriteAndWithTheDatabase) {
  const std::string db = dir.file("key.p12");
  auto create = [](const std::string& file) {
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), "Left-pass-1", 0, 5, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  };
  const Cleaner cleaners[] = {
      {"a write",
       [](const std::string& file) {
         VEXKM_DB_HANDLE h = 0;
         ASSERT_EQ(VEXKM_OpenKeyDb2(file.c_str(), "Left-pass-1", &h), 0);
         EXPECT_EQ(VEXKM_StoreCATrust(h, 1), 0);
         EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
       }},
      {"a password change",
       [](const std::string& file) {
         EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(file.c_str(), "Left-pass-1", "Left-pass-2", 0), 0);
       }},
      {"the removal", [](const std::string& file) { EXPECT_EQ(VEXKM_RemoveKeyDb(file.c_str()), 0); }},
      {"the removal of a database that is gone",
       [](const std::string& file) {
         ASSERT_EQ(unlink(file.c_str()), 0);
         EXPECT_EQ(VEXKM_RemoveKeyDb(file.c_str()), 0);
       }},
  };
  for (const auto& c : cleaners) {
    SCOPED_TRACE(c.what);
    create(db);
    plant(kPkcs12Plants);
    const std::string before = readFile(db);
    // Reading is no write: the left-overs stay.
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_OpenKeyDbMode2(db.c_str(), "Left-pass-1", "ro", &h), 0);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    EXPECT_TRUE(exists(dir.file("key.p12.tmp.AbC123")));
    c.run(db);
    expectOnlyOursGone(kPkcs12Plants);
    removePlants(kPkcs12Plants);
    VEXKM_RemoveKeyDb(db.c_str());
  }
  // The creation of a new file is a write too.
  plant(kPkcs12Plants);
  create(db);
  expectOnlyOursGone(kPkcs12Plants);
}

// A temporary file that a writer still holds (locked) is no left-over: it
// stays until the writer lets it go.
TEST_F(ApiKeyDbLeftovers, AWritersTemporaryFileInUseStays) {
  const std::string db = dir.file("key.p12");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(db.c_str(), "Live-pass-1", 0, 5, 0, 0, &h), 0);
  const std::string live = dir.file("key.p12.tmp.Live01");
  int fd = open(live.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(VEXKM_StoreCATrust(h, 1), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_TRUE(exists(live));
  EXPECT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
  EXPECT_FALSE(exists(db));
  EXPECT_TRUE(exists(live));
  close(fd);  // the writer is done (or dead): now it is a left-over
  EXPECT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
  EXPECT_FALSE(exists(live));
}

// A creator killed between linking its finished file to the name and
// dropping the temporary name leaves that name on the database file itself.
// The next write replaces the file and must still take the name away.
TEST_F(ApiKeyDbLeftovers, ATemporaryNameOnTheReplacedFileGoesWithTheWrite) {
  const std::string db = dir.file("key.p12");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(db.c_str(), "Link-pass-1", 0, 5, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  const std::string second = dir.file("key.p12.tmp.Lnk001");
  ASSERT_EQ(link(db.c_str(), second.c_str()), 0);
  ASSERT_EQ(VEXKM_OpenKeyDb2(db.c_str(), "Link-pass-1", &h), 0);
  EXPECT_EQ(VEXKM_StoreCATrust(h, 1), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_FALSE(exists(second));
  EXPECT_TRUE(exists(db));
}

// Beside a native "key.kdb": the stash writer's "key.sth." + six characters
// (taken away by the next stash write and by the removal), and the PKCS#12
// writer's "key.kdb.tmp." + six characters (by the removal).
TEST_F(ApiKeyDbLeftovers, NativeLeftoversGoWithTheNextStashAndWithTheDatabase) {
  const std::string db = dir.file("key.kdb");
  const std::vector<Plant> stashPlants = {
      {"key.sth.AbC123", Kind::File, true},
      {"key.sth.Q9q9Q9", Kind::File, true},
      {"key.sth.ABCDEFG", Kind::File, false},
      {"key.sth.notours", Kind::File, false},
      {"key.sth.AB_DEF", Kind::File, false},
      {"key.sth.AbC12", Kind::File, false},
      {"key.sthXAbC123", Kind::File, false},
      {"other.sth.AbC123", Kind::File, false},
      {"key.rdb.AbC123", Kind::File, false},
      {"key.sth.Link01", Kind::Link, false},
      {"key.sth.Fifo01", Kind::Fifo, false},
  };
  std::vector<Plant> removalPlants = stashPlants;
  removalPlants.push_back({"key.kdb.tmp.AbC123", Kind::File, true});
  removalPlants.push_back({"key.kdb.tmp.ABCDEFG", Kind::File, false});
  removalPlants.push_back({"key.kdb.tmp.AbC123.sth", Kind::File, false});

  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(db.c_str(), "Native-pass-1", 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  plant(stashPlants);
  ASSERT_EQ(VEXKM_StashKeyDbPwd(db.c_str(), "Native-pass-1"), 0);
  expectOnlyOursGone(stashPlants);
  EXPECT_TRUE(exists(dir.file("key.sth")));
  removePlants(stashPlants);

  plant(removalPlants);
  ASSERT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
  EXPECT_FALSE(exists(db));
  EXPECT_FALSE(exists(dir.file("key.sth")));
  expectOnlyOursGone(removalPlants);
}

}  // namespace
