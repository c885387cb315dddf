// The native key database against other processes: a second writer holding
// the lock, and a writer killed at random points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <random>
#include <thread>

#include "nativedb_testutil.h"
#include "vexdbengine.h"
#include "vexerrors.h"

using namespace nativedb_test;
using Kind = VEXDBItemKind;

namespace {

// A child process that opens the database, starts a write transaction (or an
// exclusive lock) and holds it until the parent closes the pipe.
class LockHolder {
 public:
  // exclusive: the child holds the key database file exclusively instead.
  LockHolder(const VEXDBEngine::Paths& p, bool exclusive) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int status = 1;
      try {
        std::unique_ptr<VEXDBEngine> e;
        std::unique_ptr<VEXDBEngine::Transaction> t;
        sqlite3* raw = nullptr;
        if (exclusive) {
          // The lock a commit holds while it writes the file: nobody reads.
          if (sqlite3_open(p.kdb.c_str(), &raw) != SQLITE_OK ||
              sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(5);
        } else {
          e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
          t = std::make_unique<VEXDBEngine::Transaction>(*e);
          VEXDBRecord r = makeRecord(Kind::CERT, "child", "child");
          e->insert(r);
        }
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) < 0) _exit(3);
        t.reset();
        e.reset();
        if (raw != nullptr) sqlite3_close(raw);
        status = 0;
      } catch (...) {
        status = 4;
      }
      _exit(status);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    close(release_);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

TEST(NativeDbProcess, SecondWriterGetsBusy) {
  TempDir dir;
  auto p = pathsIn(dir);
  VEXDBEngine::create(p, password("secret"), fastOptions());
  auto e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
  // The holder never lets go in time: a short wait refuses the same as the
  // full one, sooner.
  e->setBusyWait(200);
  {
    LockHolder holder(p, false);
    ASSERT_TRUE(holder.ready());
    VEXDBRecord r = makeRecord(Kind::CERT, "parent", "parent");
    EXPECT_EQ(errorOf([&] { e->insert(r); }), VEXErr::DB_BUSY);
    EXPECT_EQ(errorOf([&] { e->setExpiry(7); }), VEXErr::DB_BUSY);
    // Readers are not held up by a pending writer.
    EXPECT_EQ(e->count(Kind::CERT), 0);
    EXPECT_EQ(errorOf([&] { VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_ONLY); }), 0);
  }
  // The holder let go without committing; the parent may write now.
  VEXDBRecord r = makeRecord(Kind::CERT, "parent", "parent");
  EXPECT_EQ(errorOf([&] { e->insert(r); }), 0);
  EXPECT_EQ(e->count(Kind::CERT), 1);
}

TEST(NativeDbProcess, OpeningUnderAnExclusiveLockGetsBusy) {
  TempDir dir;
  auto p = pathsIn(dir);
  VEXDBEngine::create(p, password("secret"), fastOptions());
  LockHolder holder(p, true);
  ASSERT_TRUE(holder.ready());
  for (auto a : {VEXDBEngine::Access::READ_ONLY, VEXDBEngine::Access::READ_WRITE})
    EXPECT_EQ(errorOf([&] { VEXDBEngine::open(p, password("secret"), a); }), VEXErr::DB_BUSY);
}

// Another process's write transaction on one file of the set, held a
// second (with SQLite itself, then committed unchanged): a writer of that
// file waits for it instead of refusing busy, also after it has read the
// file (the label check reads every file before the insert writes one).
TEST(NativeDbProcess, WriterWaitsOutAnotherWritersTransaction) {
  TempDir dir;
  auto p = pathsIn(dir);
  VEXDBEngine::create(p, password("secret"), fastOptions());
  auto e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
  const struct {
    const std::string& file;
    Kind kind;
  } cases[] = {{p.kdb, Kind::CERT}, {p.rdb, Kind::KEYCERTREQ}, {p.crl, Kind::CRL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      sqlite3* raw = nullptr;
      if (sqlite3_open(c.file.c_str(), &raw) != SQLITE_OK ||
          sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        _exit(5);
      char x = 1;
      if (write(ready[1], &x, 1) != 1) _exit(2);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      _exit(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 4);
    }
    close(ready[1]);
    char x = 0;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    VEXDBRecord r = makeRecord(c.kind, "waited", "waited");
    EXPECT_EQ(errorOf([&] { e->insert(r); }), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(e->count(c.kind), 1);
    EXPECT_EQ(errorOf([&] { e->remove(c.kind, r.id); }), 0);
  }
}

// Writes labelled items one transaction each until killed.
[[noreturn]] void insertForever(const VEXDBEngine::Paths& p, int pipeFd) {
  try {
    auto e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
    char c = 1;
    if (write(pipeFd, &c, 1) != 1) _exit(2);
    for (int i = 0;; ++i) {
      char label[32];
      std::snprintf(label, sizeof label, "item-%06d", i);
      VEXDBRecord r = makeRecord(i % 2 ? Kind::KEYCERT : Kind::CERT, label, label);
      e->insert(r);
    }
  } catch (...) {
    _exit(3);
  }
}

TEST(NativeDbProcess, KilledWriterLeavesAPrefix) {
  TempDir dir;
  auto p = pathsIn(dir);
  VEXDBEngine::create(p, password("secret"), fastOptions());
  std::mt19937 rng(std::random_device{}());
  size_t total = 0;
  for (int round = 0; round < 8; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // Continue numbering after what is stored: the child opens and counts.
      insertForever(p, ready[1]);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(rng)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the writer must still have been running";

    // The set opens and holds item-000000 .. item-(n-1) of this round with
    // every record intact, never a gap or a damaged record.
    // Odd rounds look first through a read-only open (which must cope with
    // the hot journal the killed writer may have left).
    auto access = round % 2 ? VEXDBEngine::Access::READ_ONLY : VEXDBEngine::Access::READ_WRITE;
    auto e = VEXDBEngine::open(p, password("secret"), access);
    std::vector<std::string> labels;
    for (Kind k : {Kind::CERT, Kind::KEYCERT}) {
      int64_t at = 0;
      VEXDBEngine::Walk walk;  // and the seal of the kind matches what is there
      while (auto r = e->next(k, at, walk)) {
        labels.push_back(r->label);
        at = r->id;
      }
    }
    std::sort(labels.begin(), labels.end());
    for (size_t i = 0; i < labels.size(); ++i) {
      char want[32];
      std::snprintf(want, sizeof want, "item-%06zu", i);
      ASSERT_EQ(labels[i], want) << "round " << round;
    }
    total += labels.size();
    // Start the next round empty so labels restart at 0.
    e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
    {
      VEXDBEngine::Transaction t(*e);
      for (Kind k : {Kind::CERT, Kind::KEYCERT}) {
        while (auto r = e->next(k, 0)) e->remove(k, r->id);
      }
      t.commit();
    }
    e.reset();
    auto names = dir.list();
    EXPECT_EQ(names, (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}))
        << "a hot journal is rolled back and removed at the next open";
  }
  EXPECT_GT(total, 0u) << "the writer was killed before its first commit every time";
}

// A password change rewrites all three files in one transaction; killed at
// any point, the set opens under exactly one of the two passwords and every
// record of every file checks out under it.
TEST(NativeDbProcess, KilledPasswordChangeIsAllOrNothing) {
  TempDir dir;
  auto p = pathsIn(dir);
  {
    auto e = VEXDBEngine::create(p, password("a"), fastOptions());
    for (int i = 0; i < 30; ++i) {
      for (Kind k : {Kind::CERT, Kind::KEYCERT, Kind::KEYCERTREQ, Kind::CRL}) {
        std::string label = std::to_string(static_cast<int>(k)) + "-" + std::to_string(i);
        VEXDBRecord r = makeRecord(k, label, label);
        e->insert(r);
      }
    }
  }
  std::mt19937 rng(std::random_device{}());
  auto keep = [](VEXDBRecord&) {};
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      try {
        // Whichever password the set has now, flip between the two.
        std::string cur = "a";
        std::unique_ptr<VEXDBEngine> e;
        if (errorOf([&] { e = VEXDBEngine::open(p, password("a"), VEXDBEngine::Access::READ_WRITE); }) != 0) {
          cur = "b";
          e = VEXDBEngine::open(p, password("b"), VEXDBEngine::Access::READ_WRITE);
        }
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(2);
        for (;;) {
          std::string next = cur == "a" ? "b" : "a";
          e->changePassword(password(cur), password(next), keep);
          cur = next;
        }
      } catch (...) {
        _exit(3);
      }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(rng)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    auto access = round % 2 ? VEXDBEngine::Access::READ_ONLY : VEXDBEngine::Access::READ_WRITE;
    std::unique_ptr<VEXDBEngine> e;
    long codeA = errorOf([&] { e = VEXDBEngine::open(p, password("a"), access); });
    long codeB = 0;
    if (codeA != 0) codeB = errorOf([&] { e = VEXDBEngine::open(p, password("b"), access); });
    ASSERT_TRUE(codeA == 0 || codeB == 0) << codeA << " " << codeB;
    if (codeA != 0) {
      EXPECT_EQ(codeA, VEXErr::DB_INVALID_PASSWORD);
    }
    for (Kind k : {Kind::CERT, Kind::KEYCERT, Kind::KEYCERTREQ, Kind::CRL}) {
      int n = 0;
      int64_t at = 0;
      VEXDBEngine::Walk walk;
      while (auto r = e->next(k, at, walk)) {
        at = r->id;
        ++n;
      }
      EXPECT_EQ(n, 30) << "round " << round << " kind " << static_cast<int>(k);
    }
  }
  // A read-write open leaves nothing beside the three files.
  for (const char* pw : {"a", "b"})
    if (errorOf([&] { VEXDBEngine::open(p, password(pw), VEXDBEngine::Access::READ_WRITE); }) == 0) break;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}));
}

// Opens racing a child that flips the password back and forth. Each open
// sees the set before or after a change, never the key database from one side
// and a companion from the other: success, wrong password or busy only.
TEST(NativeDbProcess, OpensRacingPasswordChangesSeeOneSideOnly) {
  TempDir dir;
  auto p = pathsIn(dir);
  {
    auto e = VEXDBEngine::create(p, password("a"), fastOptions());
    for (Kind k : {Kind::CERT, Kind::KEYCERTREQ, Kind::CRL}) {
      VEXDBRecord r = makeRecord(k, std::to_string(static_cast<int>(k)), "r");
      e->insert(r);
    }
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int code = 0;
    try {
      auto e = VEXDBEngine::open(p, password("a"), VEXDBEngine::Access::READ_WRITE);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(2);
      auto keep = [](VEXDBRecord&) {};
      std::string cur = "a";
      for (int i = 0; i < 150; ++i) {
        std::string next = cur == "a" ? "b" : "a";
        long rc = errorOf([&] { e->changePassword(password(cur), password(next), keep); });
        if (rc == 0) cur = next;
        else if (rc != VEXErr::DB_BUSY) code = 10;
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  std::map<long, int> seen;
  int st = 0;
  for (int i = 0; waitpid(pid, &st, WNOHANG) == 0; ++i) {
    auto access = i % 2 ? VEXDBEngine::Access::READ_ONLY : VEXDBEngine::Access::READ_WRITE;
    std::unique_ptr<VEXDBEngine> e;
    long rc = errorOf([&] { e = VEXDBEngine::open(p, password("a"), access); });
    ++seen[rc];
  }
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "a password change failed otherwise than busy";
  std::string counts;
  for (auto [code, n] : seen) counts += " " + std::to_string(code) + " x" + std::to_string(n);
  for (auto [code, n] : seen)
    EXPECT_TRUE(code == 0 || code == VEXErr::DB_INVALID_PASSWORD || code == VEXErr::DB_BUSY) << counts;
}

TEST(NativeDbProcess, ReadOnlyOpenAfterAWriterDiedMidTransaction) {
  TempDir dir;
  auto p = pathsIn(dir);
  {
    auto e = VEXDBEngine::create(p, password("secret"), fastOptions());
    VEXDBRecord r = makeRecord(Kind::CERT, "committed", "committed");
    e->insert(r);
  }
  pid_t pid = fork();
  if (pid == 0) {
    try {
      auto e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
      VEXDBEngine::Transaction t(*e);
      // Enough to spill the page cache into the file before any commit.
      for (int i = 0; i < 40; ++i) {
        VEXDBRecord r = makeRecord(Kind::CERT, "big" + std::to_string(i), std::string(1 << 20, char('a' + i % 26)) + std::to_string(i));
        e->insert(r);
      }
      kill(getpid(), SIGKILL);
    } catch (...) {
    }
    _exit(3);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  ASSERT_EQ(::access(dir.file("key.kdb-journal").c_str(), F_OK), 0) << "the writer left a hot journal";
  auto e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_ONLY);
  EXPECT_EQ(e->count(Kind::CERT), 1);
  EXPECT_NE(e->findLabel("committed"), nullptr);
  EXPECT_NE(::access(dir.file("key.kdb-journal").c_str(), F_OK), 0);
}

TEST(NativeDbProcess, StaleSuperJournalIsSweptAtOpen) {
  TempDir dir;
  auto p = pathsIn(dir);
  VEXDBEngine::create(p, password("secret"), fastOptions());
  writeFile(dir.file("key.kdb-mj0A1B2C93F"), "stale");
  writeFile(dir.file("key.kdb-mjshort"), "not ours");
  VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_ONLY);
  EXPECT_EQ(dir.list().size(), 5u) << "read-only open removes nothing";
  VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_WRITE);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.kdb-mjshort", "key.rdb"}));
}

}  // namespace
