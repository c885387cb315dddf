// Walks of the native key database read their records in chunks, several
// steps ahead of the caller: what the read-ahead must not lose. A record
// damaged ahead of the caller still stops the walk where it lies, a record
// taken between the steps by another handle is no fault but one taken behind
// the engine's back still is, and a walk given up half-way holds nothing
// that would stop a writer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nativedb_testutil.h"
#include "vexdbengine.h"
#include "vexerrors.h"

using namespace nativedb_test;
using Kind = VEXDBItemKind;

namespace {

constexpr size_t kChunk = VEXDBEngine::kWalkChunk;
// Enough records for three chunks, the last one short.
const int kRecords = static_cast<int>(2 * kChunk + 10);

std::string labelAt(int i) { return "cert-" + std::to_string(1000 + i); }

// Runs SQL on one file with the SQLite C API, as anyone who can write the
// file could.
void runSql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string text = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

// A walk over the certificates: the labels handed out, and the error number
// it ended with. before(i) runs before step i.
struct WalkResult {
  std::vector<std::string> labels;
  long code = 0;
};
WalkResult walkCerts(const VEXDBEngine& e, const std::function<void(size_t)>& before = {}) {
  WalkResult out;
  out.code = errorOf([&] {
    VEXDBEngine::Walk walk;
    int64_t at = 0;
    for (;;) {
      if (before) before(out.labels.size());
      auto r = e.next(Kind::CERT, at, walk);
      if (r == nullptr) break;
      at = r->id;
      out.labels.push_back(r->label);
    }
  });
  return out;
}

std::vector<std::string> labelsExcept(std::initializer_list<int> gone) {
  std::vector<std::string> v;
  for (int i = 0; i < kRecords; ++i)
    if (std::find(gone.begin(), gone.end(), i) == gone.end()) v.push_back(labelAt(i));
  return v;
}

class NativeDbWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = VEXDBEngine::create(paths, password("secret"), fastOptions());
    VEXDBEngine::Transaction t(*e);
    for (int i = 0; i < kRecords; ++i) {
      VEXDBRecord r = makeRecord(Kind::CERT, labelAt(i), labelAt(i));
      e->insert(r);
    }
    t.commit();
  }
  std::unique_ptr<VEXDBEngine> open(VEXDBEngine::Access a = VEXDBEngine::Access::READ_WRITE) {
    return VEXDBEngine::open(paths, password("secret"), a);
  }

  TempDir dir;
  VEXDBEngine::Paths paths = pathsIn(dir);
};

TEST_F(NativeDbWalk, WholeWalkAcrossChunksInIdOrder) {
  auto e = open(VEXDBEngine::Access::READ_ONLY);
  WalkResult w = walkCerts(*e);
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.labels, labelsExcept({}));
  std::vector<std::string> listed;
  e->forEachLabel(Kind::CERT, [&](const std::string& l) { listed.push_back(l); });
  EXPECT_EQ(listed, w.labels);
}

// A record damaged once the walk has begun, at places around the chunk
// edges: the walk hands out every record before it and then fails, never
// handing out the damaged one.
TEST_F(NativeDbWalk, RecordTamperedMidWalkStopsItThere) {
  struct Case {
    int step;     // steps taken before the damage
    int damaged;  // index of the record damaged
  } cases[] = {
      {1, static_cast<int>(kChunk)},          // first of the next chunk
      {1, static_cast<int>(kChunk) + 7},      // inside the next chunk
      {static_cast<int>(kChunk), kRecords - 1},  // last record of all
      {0, 0},                                 // before the first step
  };
  const std::string pristine = readFile(paths.kdb);
  for (const Case& c : cases) {
    writeFile(paths.kdb, pristine);
    auto e = open(VEXDBEngine::Access::READ_ONLY);
    WalkResult w = walkCerts(*e, [&](size_t i) {
      if (static_cast<int>(i) == c.step)
        runSql(paths.kdb, "UPDATE vexdb_item SET flags = flags + 4 WHERE label = '" + labelAt(c.damaged) + "'");
    });
    EXPECT_EQ(w.code, VEXErr::DB_CORRUPT) << "damaged " << c.damaged << " at step " << c.step;
    std::vector<std::string> before(w.labels.begin(), w.labels.end());
    EXPECT_EQ(before.size(), static_cast<size_t>(c.damaged)) << "damaged " << c.damaged;
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], labelAt(static_cast<int>(i)));
  }
}

// Records another handle deletes between the steps, one already read ahead
// and one not yet: no fault, and the one not yet read is not handed out.
// The same deletions behind the engine's back leave the seal as it was, and
// the walk's end notices the set is short.
TEST_F(NativeDbWalk, RecordDeletedBetweenStepsByAnotherHandle) {
  const int readAhead = 5, notYetRead = static_cast<int>(kChunk) + 20;
  const std::string pristine = readFile(paths.kdb);
  for (bool behindTheEngine : {false, true}) {
    writeFile(paths.kdb, pristine);
    auto walker = open();
    auto other = open();
    WalkResult w = walkCerts(*walker, [&](size_t i) {
      if (i != 2) return;
      for (int gone : {readAhead, notYetRead}) {
        if (behindTheEngine) {
          runSql(paths.kdb, "DELETE FROM vexdb_item WHERE label = '" + labelAt(gone) + "'");
        } else {
          auto r = other->findLabel(labelAt(gone));
          ASSERT_NE(r, nullptr);
          ASSERT_TRUE(other->remove(Kind::CERT, r->id));
        }
      }
    });
    if (behindTheEngine) {
      EXPECT_EQ(w.code, VEXErr::DB_CORRUPT);
      continue;
    }
    EXPECT_EQ(w.code, 0);
    // The record read ahead went out as it was read; the other never did.
    EXPECT_EQ(w.labels, labelsExcept({notYetRead}));
    EXPECT_EQ(walkCerts(*walker).labels, labelsExcept({readAhead, notYetRead}));
  }
}

// A walk given up after a few steps (its Walk dropped) leaves no read
// transaction open: the walking handle and another one write at once, and
// both see the writes of the other in full walks afterwards.
TEST_F(NativeDbWalk, WalkGivenUpThenTheDatabaseIsWritten) {
  auto walker = open();
  auto other = open();
  for (size_t steps : {size_t{1}, kChunk - 1, kChunk + 1}) {
    {
      VEXDBEngine::Walk walk;
      int64_t at = 0;
      for (size_t i = 0; i < steps; ++i) {
        auto r = walker->next(Kind::CERT, at, walk);
        ASSERT_NE(r, nullptr);
        at = r->id;
      }
    }
    const std::string mine = "mine-" + std::to_string(steps), theirs = "theirs-" + std::to_string(steps);
    VEXDBRecord a = makeRecord(Kind::CERT, theirs, theirs);
    EXPECT_EQ(errorOf([&] { other->insert(a); }), 0) << "after " << steps << " steps";
    VEXDBRecord b = makeRecord(Kind::CERT, mine, mine);
    EXPECT_EQ(errorOf([&] { walker->insert(b); }), 0) << "after " << steps << " steps";
    EXPECT_TRUE(other->remove(Kind::CERT, b.id));
    for (auto* e : {walker.get(), other.get()}) {
      WalkResult w = walkCerts(*e);
      EXPECT_EQ(w.code, 0);
      EXPECT_EQ(w.labels.back(), theirs);
      EXPECT_EQ(std::count(w.labels.begin(), w.labels.end(), mine), 0);
    }
  }
}

}  // namespace
