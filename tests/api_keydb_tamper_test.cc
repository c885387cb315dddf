// Records taken out of a native key database behind the library's back, with
// the sqlite3 command-line tool: a listing must report the database damaged
// rather than come back one trusted CA short.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {

using frametest::readFile;

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs the sqlite3 tool on a file with one script; its exit status.
int sqlite3Cli(const std::string& file, const std::string& script) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execlp("sqlite3", "sqlite3", "-bail", file.c_str(), script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> keyLabels(VEXKM_DB_HANDLE h, int& rc) {
  VEXKM_LabelList* list = nullptr;
  rc = VEXKM_GetKeyDbLabelList(h, &list);
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  return out;
}

class ApiKeyDbTamper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    ASSERT_EQ(sqlite3Cli(dir.file("probe.db"), "SELECT 1;"), 0) << "the sqlite3 tool is needed";
    // The pristine set: the default CAs, trusted.
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("keys.kdb").c_str(), kPassword, 0, 1, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_StoreCATrust(h, 1), 0);
    int rc = -1;
    labels = keyLabels(h, rc);
    ASSERT_EQ(rc, 0);
    ASSERT_GE(labels.size(), 3u);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    for (const char* ext : {".kdb", ".rdb", ".crl"}) pristine.push_back(readFile(dir.file(std::string("keys") + ext)));
  }

  // A copy of the pristine set under a new base name.
  std::string copyAs(const std::string& base) const {
    const char* ext[3] = {".kdb", ".rdb", ".crl"};
    for (int i = 0; i < 3; ++i) writeFile(dir.file(base + ext[i]), pristine[i]);
    return dir.file(base + ".kdb");
  }

  static constexpr const char* kPassword = "Tamper-pw-1";
  frametest::TempDir dir;
  std::vector<std::string> labels;
  std::vector<std::string> pristine;
};

TEST_F(ApiKeyDbTamper, MissingRecordsAreNoticedByListing) {
  // Record ids start at 1 in a new database; the CAs are 1 .. n.
  struct Case {
    const char* what;
    const char* script;  // run on the .kdb; "CRL" names the copy's CRL file
  } cases[] = {
      {"one row deleted", "DELETE FROM vexdb_item WHERE id = (SELECT max(id) FROM vexdb_item);"},
      {"every row deleted", "DELETE FROM vexdb_item;"},
      {"a row moved into the CRL file",
       "ATTACH 'CRL' AS c; INSERT INTO c.vexdb_item SELECT * FROM vexdb_item WHERE id = 2;"
       " DELETE FROM vexdb_item WHERE id = 2;"},
      {"two rows trade places",
       "UPDATE vexdb_item SET id = -1 WHERE id = 1; UPDATE vexdb_item SET id = 1 WHERE id = 2;"
       " UPDATE vexdb_item SET id = 2 WHERE id = -1;"},
      // The walk index is pointed at a copy that lacks record 1: the table
      // keeps the row, listings through the index no longer find it (what
      // REINDEX would repair).
      {"an index that lost a row",
       "CREATE INDEX damaged ON vexdb_item(kind, id, label, flags, mac, head_mac) WHERE id != 1;"
       " PRAGMA writable_schema = ON;"
       " UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'damaged')"
       " WHERE name = 'vexdb_item_walk'; DELETE FROM sqlite_schema WHERE name = 'damaged';"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = "case" + std::to_string(n++);
    const std::string kdb = copyAs(base);
    std::string script = c.script;
    if (size_t at = script.find("'CRL'"); at != std::string::npos)
      script.replace(at, 5, "'" + dir.file(base + ".crl") + "'");
    ASSERT_EQ(sqlite3Cli(kdb, script), 0) << c.what;
    for (const char* mode : {"ro", "rw"}) {
      VEXKM_DB_HANDLE h = 0;
      ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb.c_str(), kPassword, mode, &h), 0) << c.what;
      int rc = -1;
      std::vector<std::string> got = keyLabels(h, rc);
      EXPECT_EQ(rc, VEXKM_ERR_DATABASE_CORRUPTION) << c.what << " (" << mode << "): " << got.size() << " of "
                                                   << labels.size() << " labels listed";
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    }
  }
  // The untouched copy lists in full.
  const std::string kdb = copyAs("intact");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb.c_str(), kPassword, "ro", &h), 0);
  int rc = -1;
  EXPECT_EQ(keyLabels(h, rc), labels);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

}  // namespace

namespace {

// An open in a child process with an alarm, so that one that runs away fails
// the test instead of holding the suite.
int openInChild(const std::string& kdb, const char* password, unsigned seconds) {
  return frametest::runInChildWithAlarm(
      [&] {
        VEXKM_DB_HANDLE h = 0;
        int rc = VEXKM_OpenKeyDbMode2(kdb.c_str(), password, "ro", &h);
        if (h != 0) VEXKM_CloseKeyDb(h);
        return rc;
      },
      seconds);
}

}  // namespace

// The key-derivation rounds come from the file: a header that asks for more
// than the library ever uses is damaged, and is refused before any
// derivation (99 million rounds would take about a minute).
TEST_F(ApiKeyDbTamper, HeaderAskingForRunawayKeyDerivationIsRefusedAtOnce) {
  const std::string kdb = copyAs("rounds");
  ASSERT_EQ(sqlite3Cli(kdb, "UPDATE vexdb_header SET kdf_iterations = 99000000;"), 0);
  EXPECT_EQ(openInChild(kdb, kPassword, 20), VEXKM_ERR_DATABASE_CORRUPTION);
}

// A key database found by fuzzing (fuzz/corpus/nativedb_open): its damaged
// item index hands a walk back an id it has passed. Listing must end, with
// the damage reported, not step on the spot.
TEST_F(ApiKeyDbTamper, WalkOverAnIndexOutOfOrderEndsWithTheDamage) {
  const std::string input = readFile(VEXKM_SOURCE_DIR "/fuzz/corpus/nativedb_open/index-out-of-order");
  ASSERT_GT(input.size(), 1u);
  ASSERT_EQ(input[0] & 1, 0) << "a key database alone";
  const std::string kdb = dir.file("ordered.kdb");
  writeFile(kdb, input.substr(1));
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    VEXKM_DB_HANDLE h = 0;
    if (VEXKM_OpenKeyDbMode2(kdb.c_str(), "fuzzpw", "ro", &h) != 0) _exit(1);
    int rc = -1;
    keyLabels(h, rc);
    VEXKM_CloseKeyDb(h);
    _exit(rc == VEXKM_ERR_DATABASE_CORRUPTION ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the listing did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: did not open; 2: listing did not report the damage";
}
