// Creating a native set: it is visible to openers only once complete; what a
// killed creation leaves is replaced by the next one, and nothing else under
// the names ever is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nativedb_testutil.h"
#include "vexdbengine.h"
#include "vexerrors.h"

using namespace nativedb_test;
using Access = VEXDBEngine::Access;

namespace {

VEXDBEngine::CreateOptions unfinishedOptions() {
  VEXDBEngine::CreateOptions o = fastOptions();
  o.completeLater = true;
  return o;
}

// A creator killed before its creation completed: a child that creates and
// leaves without a word (no destructor runs, as under SIGKILL).
void leaveUnfinishedSet(const VEXDBEngine::Paths& p) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      auto e = VEXDBEngine::create(p, password("first"), unfinishedOptions());
      VEXDBRecord r = makeRecord(VEXDBItemKind::CERT, "half", "half");
      e->insert(r);
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(NativeDbCreate, UnfinishedSetNeverOpensAndIsReplaced) {
  TempDir dir;
  auto p = pathsIn(dir);
  leaveUnfinishedSet(p);
  ASSERT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}));
  for (Access a : {Access::READ_ONLY, Access::READ_WRITE})
    for (const char* pw : {"first", "wrong"})
      EXPECT_EQ(errorOf([&] { VEXDBEngine::open(p, password(pw), a); }), VEXErr::DB_INVALID_FILE_TYPE) << pw;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}));

  VEXDBEngine::create(p, password("second"), fastOptions());
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}));
  auto e = VEXDBEngine::open(p, password("second"), Access::READ_WRITE);
  EXPECT_EQ(e->count(VEXDBItemKind::CERT), 0);
  EXPECT_EQ(errorOf([&] { VEXDBEngine::open(p, password("first"), Access::READ_ONLY); }), VEXErr::DB_INVALID_PASSWORD);
  // Complete now: a further creation leaves it alone.
  EXPECT_EQ(errorOf([&] { VEXDBEngine::create(p, password("third"), fastOptions()); }), VEXErr::DB_ALREADY_EXISTS);
}

TEST(NativeDbCreate, LiveCreationKeepsItsNamesAndFinishesOrTakesItsFilesBack) {
  TempDir dir;
  auto p = pathsIn(dir);
  {
    auto creating = VEXDBEngine::create(p, password("first"), unfinishedOptions());
    VEXDBRecord r = makeRecord(VEXDBItemKind::CERT, "first", "first");
    creating->insert(r);
    std::string before = readFile(p.kdb);
    EXPECT_EQ(errorOf([&] { VEXDBEngine::create(p, password("second"), fastOptions()); }), VEXErr::DB_ALREADY_EXISTS);
    EXPECT_EQ(readFile(p.kdb), before);
    EXPECT_EQ(errorOf([&] { VEXDBEngine::open(p, password("first"), Access::READ_ONLY); }),
              VEXErr::DB_INVALID_FILE_TYPE);
    creating->completeCreation();
    creating->completeCreation();  // nothing more to do
  }
  auto e = VEXDBEngine::open(p, password("first"), Access::READ_ONLY);
  EXPECT_EQ(e->count(VEXDBItemKind::CERT), 1);
  e.reset();

  // A creation given up by its creator (the engine goes unfinished) leaves
  // nothing.
  TempDir other;
  auto q = pathsIn(other);
  VEXDBEngine::create(q, password("x"), unfinishedOptions()).reset();
  EXPECT_TRUE(other.list().empty());
}

TEST(NativeDbCreate, WhatIsNotAKilledCreationsFileBlocksAndStays) {
  struct Case {
    const char* what;
    std::function<void(const VEXDBEngine::Paths&)> plant;
  } cases[] = {
      {"complete set", [](const VEXDBEngine::Paths& p) { VEXDBEngine::create(p, password("pw"), fastOptions()); }},
      {"complete companion alone",
       [](const VEXDBEngine::Paths& p) {
         VEXDBEngine::create(p, password("pw"), fastOptions());
         ::unlink(p.kdb.c_str());
       }},
      {"foreign file", [](const VEXDBEngine::Paths& p) { writeFile(p.rdb, "not a database"); }},
      {"empty file", [](const VEXDBEngine::Paths& p) { writeFile(p.kdb, ""); }},
      {"unfinished set beside a foreign companion",
       [](const VEXDBEngine::Paths& p) {
         leaveUnfinishedSet(p);
         writeFile(p.crl, "someone's own");
       }},
      {"symbolic link to an unfinished file",
       [](const VEXDBEngine::Paths& p) {
         VEXDBEngine::Paths elsewhere{p.kdb + ".x", p.rdb + ".x", p.crl + ".x"};
         leaveUnfinishedSet(elsewhere);
         ::unlink(elsewhere.rdb.c_str());
         ::unlink(elsewhere.crl.c_str());
         ASSERT_EQ(::symlink(elsewhere.kdb.c_str(), p.kdb.c_str()), 0);
       }},
      {"FIFO", [](const VEXDBEngine::Paths& p) { ASSERT_EQ(::mkfifo(p.kdb.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto p = pathsIn(dir);
    c.plant(p);
    std::vector<std::string> names = dir.list();
    std::vector<std::string> contents;
    for (const std::string& n : names) {
      struct stat st {};
      ::lstat(dir.file(n).c_str(), &st);
      contents.push_back(S_ISREG(st.st_mode) ? readFile(dir.file(n)) : std::string("not a file"));
    }
    EXPECT_EQ(errorOf([&] { VEXDBEngine::create(p, password("new"), fastOptions()); }), VEXErr::DB_ALREADY_EXISTS);
    EXPECT_EQ(dir.list(), names);
    for (size_t i = 0; i < names.size(); ++i) {
      struct stat st {};
      ::lstat(dir.file(names[i]).c_str(), &st);
      EXPECT_EQ(S_ISREG(st.st_mode) ? readFile(dir.file(names[i])) : std::string("not a file"), contents[i])
          << names[i];
    }
  }
}

// A journal whose database is gone belongs to nothing; left beside a new file
// of the name, SQLite would play it back into it.
TEST(NativeDbCreate, OrphanJournalsOfFreeNamesGo) {
  TempDir dir;
  auto p = pathsIn(dir);
  writeFile(p.kdb + "-journal", std::string(512, 'j'));
  writeFile(p.crl + "-journal", std::string(512, 'j'));
  writeFile(dir.file("unrelated-journal"), "stays");
  VEXDBEngine::create(p, password("pw"), fastOptions());
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb", "unrelated-journal"}));
  EXPECT_NE(VEXDBEngine::open(p, password("pw"), Access::READ_ONLY), nullptr);
}

}  // namespace
