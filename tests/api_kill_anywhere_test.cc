// Every write operation of the exported interface killed (SIGKILL) at a
// random moment in a child process. Afterwards the database opens read-only
// and read-write and holds either the state before the operation or the state
// after it (labels, trust, default key, requests, and every private key
// decrypts), and the directory holds exactly the files of that state: no
// temporary file, no journal.
//
// Each case builds its before-state once and copies the files for every
// trial; the kills are spread over a little more than one uninterrupted run
// of the operation, so most fall inside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catestkit.h"
#include "frame_util.h"
#include "vexkm.h"

namespace {

namespace fs = std::filesystem;
using catest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr const char* kPw = catest::kPassword;
constexpr const char* kNewPw = "Kill-new-pw2";
constexpr const char* kExportPw = "Kill-export-pw3";
constexpr int kTrials = 50;

std::string listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

// Whether the item's encrypted private key opens under the password: "key ok",
// "key rc=N", or "" for an item without one.
std::string keyState(const VEXKM_EPKIItem* epki, const char* pw) {
  if (epki == nullptr || epki->der == nullptr) return "";
  VEXKM_PrivKeyInfoItem* clear = nullptr;
  int rc = VEXKM_GetPrivKeyInfoItemFromEPKIItem(epki, pw, &clear);
  VEXKM_FreePrivKeyInfoItem(clear);
  return rc == 0 ? " key ok" : " key rc=" + std::to_string(rc);
}

std::vector<std::string> labelsOf(int (*get)(VEXKM_DB_HANDLE, VEXKM_LabelList**), VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  std::vector<std::string> out;
  if (get(h, &list) != 0) return {"<label list fails>"};
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  std::sort(out.begin(), out.end());
  return out;
}

// What an open database holds, one line per item; with decrypt, whether
// each private key opens under the password.
std::string contentsOf(VEXKM_DB_HANDLE h, const char* pw, bool decrypt) {
  std::string s;
  for (const std::string& label : labelsOf(VEXKM_GetKeyDbLabelList, h)) {
    VEXKM_KeyItem* item = nullptr;
    int rc = VEXKM_GetKeyItemByLabel(h, label.c_str(), &item);
    if (rc != 0 || item == nullptr) {
      s += label + " lookup rc=" + std::to_string(rc) + "\n";
      continue;
    }
    s += label + (item->hasCert ? " cert" : "") + (item->hasPrivateKey ? " priv" : "") +
         (item->isTrusted ? " trusted" : "") + (item->isDefault ? " default" : "") +
         (decrypt ? keyState(item->epkiItem, pw) : "") + "\n";
    VEXKM_FreeKeyItem(item);
  }
  for (const std::string& label : labelsOf(VEXKM_GetReqKeyDbLabelList, h)) {
    VEXKM_ReqKeyItem* req = nullptr;
    int rc = VEXKM_GetReqKeyItemByLabel(h, label.c_str(), &req);
    s += "request " + label +
         (rc != 0 || req == nullptr ? " lookup rc=" + std::to_string(rc) : decrypt ? keyState(req->epkiItem, pw) : "") +
         "\n";
    VEXKM_FreeReqKeyItem(req);
  }
  VEXKM_KeyItem* def = nullptr;
  int rc = VEXKM_GetDefaultKeyItem(h, &def);
  s += "default: " + (rc != 0 ? "rc=" + std::to_string(rc) : def == nullptr ? "none" : std::string(def->label)) + "\n";
  VEXKM_FreeKeyItem(def);
  return s;
}

// A database file as a caller finds it: absent, or the password that opens
// it and its contents, seen alike read-only and read-write.
std::string dbState(const std::string& path, std::vector<const char*> passwords = {kPw}) {
  if (VEXKM_IsFilePresent(path.c_str()) != 1) return fs::path(path).filename().string() + ": absent\n";
  std::string s = fs::path(path).filename().string() + ": ";
  int rc = 0;
  for (const char* pw : passwords) {
    VEXKM_DB_HANDLE h = 0;
    rc = VEXKM_OpenKeyDbMode2(path.c_str(), pw, "ro", &h);
    if (rc == VEXKM_ERR_DATABASE_INVALID_PASSWORD) continue;
    if (rc != 0) break;
    // The keys are decrypted once (each costs a key derivation).
    std::string ro = contentsOf(h, pw, true), roItems = contentsOf(h, pw, false);
    VEXKM_CloseKeyDb(h);
    rc = VEXKM_OpenKeyDbMode2(path.c_str(), pw, "rw", &h);
    if (rc != 0) return s + "opens read-only only, read-write rc=" + std::to_string(rc) + "\n";
    std::string rw = contentsOf(h, pw, false);
    VEXKM_CloseKeyDb(h);
    if (rw != roItems) return s + "read-only and read-write differ:\n" + ro + "--\n" + rw;
    return s + "under " + pw + "\n" + ro;
  }
  return s + "does not open, rc=" + std::to_string(rc) + "\n";
}

// A file's bytes, named by which of the known contents they are.
std::string fileState(const std::string& path, const std::map<std::string, Bytes>& known) {
  if (!fs::exists(path)) return fs::path(path).filename().string() + ": absent\n";
  Bytes b = catest::readBytes(path);
  for (const auto& [name, bytes] : known)
    if (b == bytes) return fs::path(path).filename().string() + ": " + name + "\n";
  return fs::path(path).filename().string() + ": unknown " + std::to_string(b.size()) + " bytes\n";
}

// The paths of one trial's copy of the before-state.
struct Trial {
  std::string dir;
  std::string file(const std::string& n) const { return dir + "/" + n; }
  std::string kdb() const { return file("key.kdb"); }
  std::string p12() const { return file("key.p12"); }
};

// Opens the database read-write, runs the body on it, closes it: the body's
// code, or the open's.
int onDb(const std::string& path, const std::function<int(VEXKM_DB_HANDLE)>& body) {
  VEXKM_DB_HANDLE h = 0;
  int rc = VEXKM_OpenKeyDb2(path.c_str(), kPw, &h);
  if (rc != 0) return rc;
  rc = body(h);
  int closed = VEXKM_CloseKeyDb(h);
  return rc != 0 ? rc : closed;
}

VEXKM_DNItem dnOf(const char* cn) {
  VEXKM_DNItem d{};
  d.commonName = const_cast<char*>(cn);
  d.orgName = const_cast<char*>("Kill Test");
  return d;
}

// What the operations and their checks need, made once per case: a CA and
// keys made with the openssl command line, and the before-state in base/: a
// native database key.kdb (CA "ca" trusted, keys "k1" (default) and "k3",
// request "req1") and a PKCS#12 database key.p12 ("ca", "k1").
struct World {
  catest::Kit kit;
  std::string base = kit.path("base");
  std::string scratch = kit.path("scratch");
  Bytes caDer, ca2Der, k1Der, k2Der, k2Key, k3Der, req1Issued;

  void build() {
    fs::create_directories(base);
    kit.key("ca", "rsa");
    kit.caCert("ca", "/CN=Kill CA/O=Kill Test");
    kit.key("ca2", "rsa");
    kit.caCert("ca2", "/CN=Kill CA 2/O=Kill Test");
    for (const char* k : {"k1", "k2", "k3"}) {
      kit.key(k, "rsa");
      kit.request(k, std::string("/CN=") + k + "/O=Kill Test");
      issue(k, k);
    }
    caDer = kit.der("ca.der");
    ca2Der = kit.der("ca2.der");
    k1Der = kit.der("k1.der");
    k2Der = kit.der("k2.der");
    k2Key = kit.epki("k2");
    k3Der = kit.der("k3.der");
    Bytes k1Key = kit.epki("k1"), k3Key = kit.epki("k3");

    const std::string kdb = base + "/key.kdb";
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), kPw, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_StoreCACert(h, caDer.data(), size(caDer), "ca"), 0);
    ASSERT_EQ(VEXKM_InsertKey(h, "k1", size(k1Der), k1Der.data(), size(k1Key), k1Key.data(), 1, 1), 0);
    ASSERT_EQ(VEXKM_InsertKey(h, "k3", size(k3Der), k3Der.data(), size(k3Key), k3Key.data(), 1, 0), 0);
    VEXKM_DNItem dn = dnOf("req1");
    unsigned char* reqDer = nullptr;
    uint32_t reqLen = 0;
    ASSERT_EQ(VEXKM_CreateNewCertReq(h, "req1", 2048, &dn, nullptr, &reqDer, &reqLen), 0);
    catest::writeBytes(kit.path("req1.req"), catest::bytesOf(reqDer, reqLen));
    VEXKM_Free(reqDer);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    kit.must("openssl req -inform DER -in req1.req -out req1.csr");
    issue("req1", "req1");
    req1Issued = kit.der("req1.der");

    const std::string p12 = base + "/key.p12";
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12.c_str(), kPw, 0, VEXKM_DBTYPE_PKCS12, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_StoreCACert(h, caDer.data(), size(caDer), "ca"), 0);
    ASSERT_EQ(VEXKM_InsertKey(h, "k1", size(k1Der), k1Der.data(), size(k1Key), k1Key.data(), 1, 0), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    // An older export of another certificate, which VEXKM_ExportCert replaces.
    catest::writeBytes(base + "/k1.der", caDer);
  }

  static uint32_t size(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

  // name.pem / name.der issued by "ca" for the request name.csr.
  void issue(const std::string& name, const std::string& serial) {
    kit.must("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial 0x" +
             std::to_string(std::hash<std::string>{}(serial) % 1000000 + 100) + " -days 365 -out " + name +
             ".pem");
    kit.must("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
  }

  // The state of a key-ring file: absent, or what a conversion of it into a
  // new native database holds.
  std::string keyRingState(const std::string& path) {
    if (!fs::exists(path)) return "key ring: absent\n";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const std::string kdb = scratch + "/conv.kdb";
    int rc = VEXKM_Kyr2Kdb(path.c_str(), kExportPw, kdb.c_str(), kPw);
    std::string s = "key ring: converts rc=" + std::to_string(rc) + "\n" + (rc == 0 ? dbState(kdb) : "");
    fs::remove_all(scratch);
    return s;
  }
};

struct Op {
  const char* name;
  // The operation, run in the child on a copy of the before-state; 0 when
  // it succeeded.
  std::function<int(World&, const Trial&)> run;
  // What the trial's directory holds as a caller sees it.
  std::function<std::string(World&, const Trial&)> state;
  // A native creation: its cut-short set may stay (see below).
  bool unfinishedCreate = false;
};

// gtest prints a case's parameter by its name.
void PrintTo(const Op& op, std::ostream* os) { *os << op.name; }

std::string nativeState(World&, const Trial& t) { return dbState(t.kdb()); }
std::string p12State(World&, const Trial& t) { return dbState(t.p12()); }

std::vector<Op> operations() {
  return {
      {"CreateNative",
       [](World&, const Trial& t) {
         VEXKM_DB_HANDLE h = 0;
         int rc = VEXKM_CreateNewKeyDb(t.file("new.kdb").c_str(), kPw, 0, &h);
         return rc != 0 ? rc : VEXKM_CloseKeyDb(h);
       },
       [](World&, const Trial& t) { return dbState(t.file("new.kdb")); }, true},
      {"CreatePkcs12",
       [](World&, const Trial& t) {
         VEXKM_DB_HANDLE h = 0;
         int rc = VEXKM_CreateNewKeyDb(t.file("new.p12").c_str(), kPw, 0, &h);
         return rc != 0 ? rc : VEXKM_CloseKeyDb(h);
       },
       [](World&, const Trial& t) { return dbState(t.file("new.p12")); }},
      {"ChangePassword",
       [](World&, const Trial& t) { return VEXKM_ChangeKeyDbPwd2(t.kdb().c_str(), kPw, kNewPw, 0); },
       [](World&, const Trial& t) { return dbState(t.kdb(), {kPw, kNewPw}); }},
      {"Stash", [](World&, const Trial& t) { return VEXKM_StashKeyDbPwd(t.kdb().c_str(), kPw); },
       [](World&, const Trial& t) {
         std::string s = dbState(t.kdb());
         if (!fs::exists(t.file("key.sth"))) return s + "stash: absent\n";
         // A stash that cannot be read refuses to be renewed without flag.
         int rc = VEXKM_StashKeyDbPwdEx(t.kdb().c_str(), kPw, 0);
         return s + "stash: " + (rc == 0 ? "readable" : "unreadable rc=" + std::to_string(rc)) + "\n";
       }},
      {"InsertKey",
       [](World& w, const Trial& t) {
         return onDb(t.kdb(), [&](VEXKM_DB_HANDLE h) {
           return VEXKM_InsertKey(h, "k2", World::size(w.k2Der), w.k2Der.data(), World::size(w.k2Key),
                                  w.k2Key.data(), 1, 0);
         });
       },
       nativeState},
      {"DeleteKey",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) { return VEXKM_DeleteKey(h, "k1"); });
       },
       nativeState},
      {"StoreCACert",
       [](World& w, const Trial& t) {
         return onDb(t.kdb(), [&](VEXKM_DB_HANDLE h) {
           return VEXKM_StoreCACert(h, w.ca2Der.data(), World::size(w.ca2Der), "ca2");
         });
       },
       nativeState},
      {"CreateRequest",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) {
           VEXKM_DNItem dn = dnOf("req2");
           unsigned char* der = nullptr;
           uint32_t len = 0;
           int rc = VEXKM_CreateNewCertReq(h, "req2", 2048, &dn, nullptr, &der, &len);
           VEXKM_Free(der);
           return rc;
         });
       },
       nativeState},
      {"DeleteRequest",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) { return VEXKM_DeleteRequestKeyPair(h, "req1"); });
       },
       nativeState},
      {"SetTrust",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) { return VEXKM_SetTrustStatus(h, "k3", 0); });
       },
       nativeState},
      {"SetLabel",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) { return VEXKM_SetKeyLabel(h, "k1", "k1-renamed"); });
       },
       nativeState},
      {"SetDefault",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) { return VEXKM_SetDefaultKeyByLabel(h, "k3"); });
       },
       nativeState},
      {"ReceiveCert",
       [](World& w, const Trial& t) {
         return onDb(t.kdb(), [&](VEXKM_DB_HANDLE h) {
           return VEXKM_ReceiveCert(h, w.req1Issued.data(), World::size(w.req1Issued), 1);
         });
       },
       nativeState},
      {"SelfSigned",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [](VEXKM_DB_HANDLE h) {
           VEXKM_DNItem dn = dnOf("self");
           return VEXKM_CreateSelfSignedCert(h, "self", 0, 2, 0, &dn, 30, nullptr, 0);
         });
       },
       nativeState},
      {"Pkcs12Insert",
       [](World& w, const Trial& t) {
         return onDb(t.p12(), [&](VEXKM_DB_HANDLE h) {
           return VEXKM_InsertKey(h, "k2", World::size(w.k2Der), w.k2Der.data(), World::size(w.k2Key),
                                  w.k2Key.data(), 1, 0);
         });
       },
       p12State},
      {"Pkcs12Delete",
       [](World&, const Trial& t) {
         return onDb(t.p12(), [](VEXKM_DB_HANDLE h) { return VEXKM_DeleteKey(h, "k1"); });
       },
       p12State},
      {"ExportKeys",
       [](World&, const Trial& t) {
         return onDb(t.kdb(), [&](VEXKM_DB_HANDLE h) {
           return VEXKM_ExportKeys(h, VEXKM_DBTYPE_PKCS12, t.file("out.p12").c_str(), kExportPw, nullptr);
         });
       },
       [](World&, const Trial& t) { return dbState(t.file("out.p12"), {kExportPw}); }},
      {"ExportCert",
       [](World&, const Trial& t) {
         return onDb(t.kdb(),
                     [&](VEXKM_DB_HANDLE h) { return VEXKM_ExportCert(h, "k1", t.file("k1.der").c_str(), 0); });
       },
       [](World& w, const Trial& t) {
         return fileState(t.file("k1.der"), {{"the older export", w.caDer}, {"k1's certificate", w.k1Der}});
       }},
      {"Kdb2Kyr",
       [](World&, const Trial& t) {
         return VEXKM_Kdb2Kyr(t.kdb().c_str(), kPw, t.file("out.kyr").c_str(), kExportPw);
       },
       [](World& w, const Trial& t) { return w.keyRingState(t.file("out.kyr")); }},
  };
}

// Runs the operation in a child, killed after the delay (or not, when the
// delay is negative): true when it was killed before it finished. A child
// whose operation fails fails the test.
bool runKilled(World& w, const Op& op, const Trial& t, long delayUs) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) _exit(op.run(w, t) == 0 ? 0 : 1);
  if (delayUs >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    kill(pid, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
      << op.name << ": the operation failed by itself";
  return WIFSIGNALED(status);
}

class ApiKillAnywhere : public ::testing::TestWithParam<Op> {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    ASSERT_NO_FATAL_FAILURE(world.build());
  }

  // A fresh copy of the before-state in trial/.
  Trial freshCopy() {
    Trial t{world.kit.path("trial")};
    fs::remove_all(t.dir);
    fs::create_directories(t.dir);
    fs::copy(world.base, t.dir, fs::copy_options::recursive);
    return t;
  }

  // The trial's state with its directory listing (taken after the
  // databases were opened, so a journal that an open rolls back and removes
  // counts as recovered).
  std::string stateOf(const Op& op, const Trial& t) {
    std::string s = op.state(world, t);
    return "files: " + listDir(t.dir) + "\n" + s;
  }

  // A native creation killed before its set was marked complete: the key
  // database refuses to open as not (yet) ours, and a creation in its place
  // succeeds and gives the state after.
  bool unfinishedAndReplaceable(const Op& op, const Trial& t, const std::string& after) {
    VEXKM_DB_HANDLE h = 0;
    const std::string kdb = t.file("new.kdb");
    int rc = VEXKM_OpenKeyDbMode2(kdb.c_str(), kPw, "ro", &h);
    if (rc != VEXKM_ERR_DATABASE_INVALID_FILE_TYPE && rc != VEXKM_ERR_KEYDB_NOT_EXIST) return false;
    if (!runKilled(world, op, t, -1)) return stateOf(op, t) == after;
    return false;
  }

  // A writer that replaces a file names its new version a few system calls
  // before the rename; a kill exactly there leaves that temporary name,
  // unlocked, and the sweep after the file's next successful write removes
  // it (the library's rule, tested with the writers: a regular file named
  // exactly <file>.tmp. or <file>. and six letters or digits that nobody
  // holds locked). Takes such names away as that sweep would and tells
  // whether there was any; the caller then takes the state again.
  static bool isTempOf(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  }
  bool sweepLeftovers(const Trial& t) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.dir)) names.push_back(e.path().filename().string());
    // <file>.tmp.XXXXXX (and the key ring's <file>.tmpXXXXXX) also where
    // <file> is new; <file>.XXXXXX (the stash) beside its file or, for a
    // first stash, beside its key database.
    std::vector<std::string> bases = names;
    for (const std::string& n : names)
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".kdb") == 0) bases.push_back(n.substr(0, n.size() - 4) + ".sth");
    bool swept = false;
    for (const std::string& n : names) {
      // The key-ring writer names its file <file>.tmpXXXXXX.
      const size_t at = n.rfind(".tmp");
      bool temp = at != std::string::npos && at > 0 &&
                  (isTempOf(n, n.substr(0, at + 4)) || isTempOf(n, n.substr(0, at + 4) + "."));
      for (const std::string& base : bases)
        if (base != n && isTempOf(n, base + ".")) temp = true;
      if (!temp) continue;
      const std::string path = (fs::path(t.dir) / n).string();
      int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
      if (unlocked && fs::is_regular_file(fs::symlink_status(path)) && fs::remove(path)) swept = true;
    }
    return swept;
  }

  World world;
};

TEST_P(ApiKillAnywhere, AKilledOperationLeavesTheStateBeforeOrAfter) {
  const Op& op = GetParam();
  Trial t = freshCopy();
  const std::string before = stateOf(op, t);
  t = freshCopy();
  // The first run of a process pays for one-time set-up; runs in children
  // start from the parent's state, so the reference run is one of them.
  const auto start = Clock::now();
  ASSERT_FALSE(runKilled(world, op, t, -1));
  const long tookUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  const std::string after = stateOf(op, t);
  ASSERT_NE(before, after) << op.name << " changes nothing a caller sees";

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, tookUs * 6 / 5 + 200);
  int killedBefore = 0, killedAfter = 0, killedUnfinished = 0, finished = 0, sweptTemporary = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    t = freshCopy();
    const bool killed = runKilled(world, op, t, delay(rng));
    std::string now = stateOf(op, t);
    if (now != before && now != after && killed && sweepLeftovers(t)) {
      ++sweptTemporary;
      now = stateOf(op, t);
    }
    if (now == before) {
      ASSERT_TRUE(killed) << "finished without a change";
      ++killedBefore;
    } else if (now == after) {
      ++(killed ? killedAfter : finished);
    } else if (op.unfinishedCreate && unfinishedAndReplaceable(op, t, after)) {
      // A native set is marked complete last: one cut short before refuses
      // to open and the next creation takes the name over.
      ++killedUnfinished;
    } else {
      FAIL() << op.name << " killed=" << killed << " left neither state:\n"
             << now << "--- before:\n"
             << before << "--- after:\n"
             << after;
    }
  }
  std::printf("%s: %d trials (one run %ld us): %d killed mid-way (%d left the state before, %d the state "
              "after, %d an unfinished set the next creation replaced; %d left a temporary name the next "
              "write sweeps), %d finished before the kill\n",
              op.name, kTrials, tookUs, killedBefore + killedAfter + killedUnfinished, killedBefore, killedAfter,
              killedUnfinished, sweptTemporary, finished);
  RecordProperty("killed_before", killedBefore);
  RecordProperty("killed_after", killedAfter);
  RecordProperty("finished", finished);
}

INSTANTIATE_TEST_SUITE_P(Every, ApiKillAnywhere, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Op>& param) { return std::string(param.param.name); });

}  // namespace
