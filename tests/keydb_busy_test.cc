// An open native key database while another process holds its lock: the
// handle waits out another's commit or write transaction (reads and writes
// succeed and see one state), and a lock held past the wait gives
// VEXKM_ERR_DATABASE_BUSY in bounded time with nothing changed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "keydb_util.h"
#include "vexdbengine.h"
#include "vexkm.h"

using namespace keydbtest;

namespace {

constexpr const char* kPw = "pw-Busy-1";

// A child process that takes a lock on the key database file with SQLite
// itself ("BEGIN IMMEDIATE": another writer's transaction; "BEGIN
// EXCLUSIVE": a commit writing the file) and keeps it for holdMs before it
// commits (changing nothing), or until release() when holdMs is 0.
class LockHolder {
 public:
  LockHolder(const std::string& kdbPath, const char* begin, int holdMs) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open(kdbPath.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK)
        _exit(5);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (holdMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      else if (read(release[0], &c, 1) < 0)
        _exit(3);
      const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(rc == SQLITE_OK ? 0 : 4);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool ready() const { return ready_; }
  // Lets the lock go (a timed holder keeps it its time) and waits for the
  // child: true when it committed.
  bool release() {
    if (pid_ <= 0) return committed_;
    close(release_);
    int st = 0;
    committed_ = waitpid(pid_, &st, 0) == pid_ && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    pid_ = -1;
    return committed_;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
  bool committed_ = false;
};

std::map<std::string, std::string> filesOf(const std::string& dirPath) {
  std::map<std::string, std::string> out;
  for (const auto& f : std::filesystem::directory_iterator(dirPath))
    if (f.is_regular_file()) out[f.path().filename().string()] = readFile(f.path().string());
  return out;
}

// A database of the default CA certificates, open read-write on h.
class KeyDbBusy : public KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    makeDb(kdb(), kPw);
    ASSERT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), kPw, &h), 0);
    ASSERT_EQ(VEXKM_StoreCATrust(h, 1), 0);
    stored = list(h);
    ASSERT_GE(stored.size(), 2u);
  }
  void TearDown() override {
    if (h != 0) {
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    }
  }
  static std::vector<std::string> list(VEXKM_DB_HANDLE handle, int* rc = nullptr) {
    VEXKM_LabelList* l = nullptr;
    int r = VEXKM_GetKeyDbLabelList(handle, &l);
    std::vector<std::string> out = labels(l);
    VEXKM_FreeLabelList(l);
    if (rc != nullptr) *rc = r;
    return out;
  }
  int byLabel(const std::string& label) {
    VEXKM_KeyItem* item = nullptr;
    int rc = VEXKM_GetKeyItemByLabel(h, label.c_str(), &item);
    if (rc == 0 && (item == nullptr || item->label == nullptr || label != item->label)) rc = -1;
    VEXKM_FreeKeyItem(item);
    return rc;
  }
  VEXKM_DB_HANDLE h = 0;
  std::vector<std::string> stored;
};

// The holds of another process that an open handle waits out: a writer's
// transaction (only writers are shut out) and a commit (everybody is).
// Each call meets a fresh hold of its own, taken just before the call, held
// one second (far above SQLite's own short waits, far below the handle's).
struct Hold {
  const char* name;
  const char* begin;
};
void PrintTo(const Hold& hold, std::ostream* os) { *os << hold.name; }
class KeyDbBusyShortHold : public KeyDbBusy, public ::testing::WithParamInterface<Hold> {};

TEST_P(KeyDbBusyShortHold, ReadsAndWritesWaitAndSeeOneState) {
  const std::string& item = stored.front();
  const std::string renamed = item + " (renamed)";
  std::vector<std::string> after = stored;
  after.front() = renamed;
  const struct {
    const char* what;
    std::function<void()> call;
  } calls[] = {
      {"label list", [&] {
         int rc = -1;
         EXPECT_EQ(list(h, &rc), stored);
         EXPECT_EQ(rc, 0);
       }},
      {"item by label", [&] { EXPECT_EQ(byLabel(item), 0); }},
      {"rename", [&] { EXPECT_EQ(VEXKM_SetKeyLabel(h, item.c_str(), renamed.c_str()), 0); }},
      {"list after the rename", [&] {
         int rc = -1;
         EXPECT_EQ(list(h, &rc), after);
         EXPECT_EQ(rc, 0);
       }},
      {"trust", [&] { EXPECT_EQ(VEXKM_SetTrustStatus(h, renamed.c_str(), 0), 0); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    LockHolder holder(kdb(), GetParam().begin, 1000);
    ASSERT_TRUE(holder.ready());
    c.call();
    EXPECT_TRUE(holder.release());
  }
  // What the handle wrote is what a new handle reads.
  VEXKM_DB_HANDLE other = 0;
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), kPw, "ro", &other), 0);
  EXPECT_EQ(list(other), after);
  EXPECT_EQ(VEXKM_CloseKeyDb(other), 0);
}

INSTANTIATE_TEST_SUITE_P(Holds, KeyDbBusyShortHold,
                         ::testing::Values(Hold{"Writer", "BEGIN IMMEDIATE"}, Hold{"Commit", "BEGIN EXCLUSIVE"}),
                         [](const ::testing::TestParamInfo<Hold>& p) { return std::string(p.param.name); });

// A hold longer than the handle's wait: the call gives busy after about that
// wait (bounded far above it here only so that a loaded machine passes),
// the files stay byte for byte, and the handle works once the hold ends.
struct LongHold {
  const char* name;
  const char* begin;
  bool write;
};
void PrintTo(const LongHold& hold, std::ostream* os) { *os << hold.name; }
class KeyDbBusyLongHold : public KeyDbBusy, public ::testing::WithParamInterface<LongHold> {};

TEST_P(KeyDbBusyLongHold, GivesBusyInBoundedTimeAndChangesNothing) {
  const std::string& item = stored.front();
  const auto before = filesOf(dir.path());
  {
    LockHolder holder(kdb(), GetParam().begin, 0);
    ASSERT_TRUE(holder.ready());
    const auto start = std::chrono::steady_clock::now();
    if (GetParam().write) {
      EXPECT_EQ(VEXKM_SetKeyLabel(h, item.c_str(), "never"), VEXKM_ERR_DATABASE_BUSY);
    } else {
      int rc = -1;
      EXPECT_TRUE(list(h, &rc).empty());
      EXPECT_EQ(rc, VEXKM_ERR_DATABASE_BUSY);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(VEXDBEngine::kBusyWaitMs / 2)) << "the handle did not wait";
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_TRUE(holder.release());
  }
  EXPECT_EQ(filesOf(dir.path()), before) << "byte for byte";
  int rc = -1;
  EXPECT_EQ(list(h, &rc), stored);
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Holds, KeyDbBusyLongHold,
                         ::testing::Values(LongHold{"WriteBesideAWriter", "BEGIN IMMEDIATE", true},
                                           LongHold{"WriteDuringACommit", "BEGIN EXCLUSIVE", true},
                                           LongHold{"ReadDuringACommit", "BEGIN EXCLUSIVE", false}),
                         [](const ::testing::TestParamInfo<LongHold>& p) { return std::string(p.param.name); });

// Two processes each writing the database through handles of their own,
// one transaction per call, while the parent also reads: every call
// succeeds (the writers queue on the lock instead of refusing each other)
// and every listing shows one of the states the writers leave.
TEST_F(KeyDbBusy, TwoWritingProcessesNeverSeeBusy) {
  const std::string mine = stored.front(), theirs = stored.back();
  const std::string theirsRenamed = theirs + " (child)";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    VEXKM_DB_HANDLE c = 0;
    if (VEXKM_OpenKeyDb2(kdb().c_str(), kPw, &c) != 0) _exit(2);
    char x = 1;
    if (write(ready[1], &x, 1) != 1) _exit(3);
    for (int i = 0; i < 40; ++i) {
      const bool odd = i % 2 == 1;
      int rc = VEXKM_SetKeyLabel(c, odd ? theirsRenamed.c_str() : theirs.c_str(),
                                 odd ? theirs.c_str() : theirsRenamed.c_str());
      if (rc != 0) _exit(rc == VEXKM_ERR_DATABASE_BUSY ? 10 : 11);
    }
    VEXKM_CloseKeyDb(c);
    _exit(0);
  }
  close(ready[1]);
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  std::map<int, int> codes;
  int status = 0;
  uint32_t trust = 0;
  for (int i = 0; waitpid(child, &status, WNOHANG) == 0 || i < 3; ++i) {
    int rc = -1;
    std::vector<std::string> now = list(h, &rc);
    ++codes[rc];
    if (rc == 0) {
      std::vector<std::string> renamed = stored;
      renamed.back() = theirsRenamed;
      EXPECT_TRUE(now == stored || now == renamed) << "a listing saw no state the writers leave";
    }
    ++codes[VEXKM_SetTrustStatus(h, mine.c_str(), trust)];
    trust = 1 - trust;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the child's write was refused busy";
  std::string seen;
  for (auto [code, n] : codes) seen += " " + std::to_string(code) + " x" + std::to_string(n);
  EXPECT_EQ(codes.size(), 1u) << seen;
  EXPECT_EQ(codes.count(0), 1u) << seen;
  EXPECT_EQ(list(h), stored) << "the child renamed back as often as it renamed";
}

}  // namespace
