// A FIFO planted at one of the names a database call reads: the key database,
// its request or CRL database, a journal, the stash or a PKCS#12 file. Opening
// a FIFO for reading waits for a writer that never comes, so each call runs in
// a forked child under an alarm: a call that blocks fails the case instead of
// hanging the suite. Every call must come back with the code it gives for a
// file that cannot be read, and lose nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame_util.h"
#include "testdir.h"
#include "vexkm.h"

namespace {

constexpr const char* kPassword = "Fifo-pw-1";
constexpr const char* kNewPassword = "Fifo-pw-2";
// Far above what any of these calls needs, even under a sanitizer on a
// loaded machine; only a call that blocks reaches it.
constexpr unsigned kAlarmSeconds = 30;
using frametest::kKilledByAlarm;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

mode_t typeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

int inChildWithAlarm(const std::function<int()>& body) {
  return frametest::runInChildWithAlarm(body, kAlarmSeconds);
}

enum class Call { OPEN_RW, OPEN_RO, EXPIRY, PASSWORD_REQUIRED, STASH, STASH_REPLACING, CHANGE, CREATE, REMOVE };

const char* nameOf(Call c) {
  switch (c) {
    case Call::OPEN_RW: return "open rw";
    case Call::OPEN_RO: return "open ro";
    case Call::EXPIRY: return "expiry";
    case Call::PASSWORD_REQUIRED: return "password required";
    case Call::STASH: return "stash";
    case Call::STASH_REPLACING: return "stash replacing";
    case Call::CHANGE: return "password change";
    case Call::CREATE: return "create";
    case Call::REMOVE: return "remove";
  }
  return "?";
}

int run(Call c, const std::string& db, int kind) {
  VEXKM_DB_HANDLE h = 0;
  switch (c) {
    case Call::OPEN_RW: return VEXKM_OpenKeyDb2(db.c_str(), kPassword, &h);
    case Call::OPEN_RO: return VEXKM_OpenKeyDbMode2(db.c_str(), kPassword, "ro", &h);
    case Call::EXPIRY: {
      int expiry = 0;
      return VEXKM_GetKeyDbPwdExpireTime(db.c_str(), kPassword, &expiry);
    }
    case Call::PASSWORD_REQUIRED: {
      VEXKM_KeyDbInfo info{};
      info.dbType = 1;
      info.fileName = db.c_str();
      unsigned char required = 0;
      return VEXKM_IsPasswordRequired(&info, &required);
    }
    case Call::STASH: return VEXKM_StashKeyDbPwd(db.c_str(), kPassword);
    case Call::STASH_REPLACING: return VEXKM_StashKeyDbPwdEx(db.c_str(), kPassword, 1);
    case Call::CHANGE: return VEXKM_ChangeKeyDbPwd2(db.c_str(), kPassword, kNewPassword, 0);
    case Call::CREATE: return VEXKM_CreateNewKeyDbEx(db.c_str(), kNewPassword, 0, kind, 0, 0, &h);
    case Call::REMOVE: return VEXKM_RemoveKeyDb(db.c_str());
  }
  return -1;
}

struct Expected {
  Call call;
  int code;
};

struct Role {
  const char* name;  // the file replaced by a FIFO, in the set "set.kdb" or "store.p12"
  bool pkcs12;
  std::vector<Expected> calls;
};

// The codes are those of the same call with an unreadable file at the name:
// 12 for a key database that cannot be read, 6 for a companion database (or
// a journal) that cannot be opened, 91 for a stash that cannot be written
// over an unreadable one. A call that never reads the file succeeds.
const std::vector<Expected> kUnreadableKeyDb = {
    {Call::OPEN_RW, VEXKM_ERR_DATABASE_READ},
    {Call::OPEN_RO, VEXKM_ERR_DATABASE_READ},
    {Call::EXPIRY, VEXKM_ERR_DATABASE_READ},
    {Call::PASSWORD_REQUIRED, VEXKM_ERR_DATABASE_READ},
    {Call::STASH, VEXKM_ERR_FILE_WRITE},
    {Call::STASH_REPLACING, VEXKM_ERR_FILE_WRITE},
    {Call::CHANGE, VEXKM_ERR_DATABASE_READ},
    {Call::CREATE, VEXKM_ERR_DATABASE_ALREADY_EXISTS},
    {Call::REMOVE, VEXKM_OK},
};
const std::vector<Expected> kUnopenableCompanion = {
    {Call::OPEN_RW, VEXKM_ERR_DATABASE_OPEN},
    {Call::OPEN_RO, VEXKM_ERR_DATABASE_OPEN},
    {Call::EXPIRY, VEXKM_ERR_DATABASE_OPEN},
    {Call::PASSWORD_REQUIRED, VEXKM_OK},  // the empty password fails first
    {Call::STASH, VEXKM_OK},              // reads the key database only
    {Call::STASH_REPLACING, VEXKM_OK},
    {Call::CHANGE, VEXKM_ERR_DATABASE_OPEN},
    {Call::CREATE, VEXKM_ERR_DATABASE_ALREADY_EXISTS},
    {Call::REMOVE, VEXKM_OK},
};

void PrintTo(const Role& r, std::ostream* os) { *os << r.name; }

const Role kRoles[] = {
    {"set.kdb", false, kUnreadableKeyDb},
    {"set.rdb", false, kUnopenableCompanion},
    {"set.crl", false, kUnopenableCompanion},
    {"set.rdb-journal", false, kUnopenableCompanion},
    {"set.kdb-journal",
     false,
     {
         {Call::OPEN_RW, VEXKM_ERR_DATABASE_OPEN},
         {Call::OPEN_RO, VEXKM_ERR_DATABASE_OPEN},
         {Call::EXPIRY, VEXKM_ERR_DATABASE_OPEN},
         {Call::PASSWORD_REQUIRED, VEXKM_ERR_DATABASE_OPEN},
         {Call::STASH, VEXKM_ERR_FILE_WRITE},
         {Call::STASH_REPLACING, VEXKM_ERR_FILE_WRITE},
         {Call::CHANGE, VEXKM_ERR_DATABASE_OPEN},
         {Call::CREATE, VEXKM_ERR_DATABASE_ALREADY_EXISTS},
         {Call::REMOVE, VEXKM_OK},
     }},
    {"set.sth",
     false,
     {
         {Call::OPEN_RW, VEXKM_OK},  // opening never reads the stash
         {Call::OPEN_RO, VEXKM_OK},
         {Call::EXPIRY, VEXKM_OK},
         {Call::PASSWORD_REQUIRED, VEXKM_OK},
         {Call::STASH, VEXKM_ERR_FILE_WRITE},  // an unreadable stash is left
         {Call::STASH_REPLACING, VEXKM_OK},    // ... unless replacing is asked for
         {Call::CHANGE, VEXKM_OK},             // no readable stash to renew
         {Call::CREATE, VEXKM_ERR_DATABASE_ALREADY_EXISTS},
         {Call::REMOVE, VEXKM_OK},
     }},
    {"store.p12", true, kUnreadableKeyDb},
};

class ApiFifo : public ::testing::TestWithParam<Role> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VEXKM_Init(), 0);
    // One database of each kind, copied into a fresh directory per case.
    templ_ = std::make_unique<vexkmtest::TempDir>();
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(templ_->file("set.kdb").c_str(), kPassword, 0, 1, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    ASSERT_EQ(VEXKM_StashKeyDbPwd(templ_->file("set.kdb").c_str(), kPassword), 0);
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(templ_->file("store.p12").c_str(), kPassword, 0, 5, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
  static void TearDownTestSuite() { templ_.reset(); }

  static std::vector<std::string> setFiles(bool pkcs12) {
    if (pkcs12) return {"store.p12"};
    return {"set.kdb", "set.rdb", "set.crl", "set.sth"};
  }

  static inline std::unique_ptr<vexkmtest::TempDir> templ_;
};

// A database opens with the password and the call that checks it succeeds.
int opensWith(const std::string& db, const char* password) {
  VEXKM_DB_HANDLE h = 0;
  int rc = VEXKM_OpenKeyDbMode2(db.c_str(), password, "ro", &h);
  if (h != 0) VEXKM_CloseKeyDb(h);
  return rc;
}

TEST_P(ApiFifo, EachCallReturnsPromptlyAndLosesNothing) {
  const Role& role = GetParam();
  for (const Expected& e : role.calls) {
    SCOPED_TRACE(std::string(role.name) + ": " + nameOf(e.call));
    vexkmtest::TempDir dir;
    for (const std::string& f : setFiles(role.pkcs12))
      writeBytes(dir.file(f), readBytes(templ_->file(f)));
    const std::string db = dir.file(role.pkcs12 ? "store.p12" : "set.kdb");
    const std::string fifo = dir.file(role.name);
    const std::string original = readBytes(fifo);  // empty for a journal
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    int rc = inChildWithAlarm([&] { return run(e.call, db, role.pkcs12 ? 5 : 1); });
    if (rc == kKilledByAlarm) {
      ADD_FAILURE() << "the call waited on the FIFO";
      continue;
    }
    EXPECT_EQ(rc, e.code);

    if (e.call == Call::REMOVE) {
      for (const std::string& f : setFiles(role.pkcs12)) EXPECT_EQ(typeOf(dir.file(f)), 0u) << f;
      continue;
    }
    if (e.call == Call::STASH_REPLACING && e.code == VEXKM_OK && fifo == dir.file("set.sth")) {
      // The unreadable stash was replaced by a working one.
      EXPECT_EQ(typeOf(fifo), static_cast<mode_t>(S_IFREG));
      continue;
    }
    // Whatever the call did, the FIFO is still a FIFO: nothing was written
    // through it nor put in its place.
    EXPECT_EQ(typeOf(fifo), static_cast<mode_t>(S_IFIFO));
    // With the file back the database opens, under the old password unless
    // the change succeeded.
    ::unlink(fifo.c_str());
    if (!original.empty()) writeBytes(fifo, original);
    bool changed = e.call == Call::CHANGE && e.code == VEXKM_OK;
    EXPECT_EQ(opensWith(db, changed ? kNewPassword : kPassword), VEXKM_OK);
  }
}

// A PKCS#11 module is loaded from the path a caller names, as given.
TEST(ApiFifoModule, ModulePathIsNotWaitedOn) {
  ASSERT_EQ(VEXKM_Init(), 0);
  vexkmtest::TempDir dir;
  const std::string text = dir.file("text.so"), fifo = dir.file("fifo.so");
  writeBytes(text, "not a library\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto labels = [](const std::string& module) {
    return inChildWithAlarm([&] {
      VEXKM_LabelList* list = nullptr;
      int rc = VEXKM_GetCryptoTokenLabelList(module.c_str(), &list);
      VEXKM_FreeLabelList(list);
      return rc;
    });
  };
  int unloadable = labels(text);
  ASSERT_NE(unloadable, VEXKM_OK);
  int rc = labels(fifo);
  ASSERT_NE(rc, kKilledByAlarm) << "the module loader waited on the FIFO";
  EXPECT_EQ(rc, unloadable);
  EXPECT_EQ(typeOf(fifo), static_cast<mode_t>(S_IFIFO));
}

INSTANTIATE_TEST_SUITE_P(Names, ApiFifo, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<Role>& testCase) {
                           std::string n;
                           for (const char* p = testCase.param.name; *p != '\0'; ++p)
                             n += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

}  // namespace
