// Many threads on one store at once, through the exported functions: 16
// readers open, list, look up, validate and close a native database, a
// PKCS#12 database and a SoftHSM2 token while one writer keeps changing
// trust and labels. Half of the readers open handles of their own, the other
// half share the writer's handle, so both the file layer and one handle's
// state are raced. Every call must give 0 or a code its situation explains,
// and every label a reader sees must be one the store can hold at that
// moment. Run under ThreadSanitizer by ./build.sh tsan.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testdir.h"
#include "vexkm.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr const char* kPw = "str3ss-Pw";
constexpr const char* kPin = "2468";
constexpr int kReaders = 16;
constexpr int kRounds = 6;

int sh(const std::string& dir, const std::string& cmd) {
  std::string full = "cd '" + dir + "' && (" + cmd + ") >>'" + dir + "/tools.log' 2>&1";
  int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> labelsOf(VEXKM_LabelList* list) {
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  return out;
}

// Failures seen by any thread, reported once the threads are joined (so a
// failing run shows every distinct kind of fault, not only the first).
class Findings {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.insert(what).second) list_.push_back(what);
  }
  // Records rc unless it is one of the allowed codes.
  bool check(int rc, const std::vector<int>& allowed, const char* what) {
    if (std::find(allowed.begin(), allowed.end(), rc) != allowed.end()) {
      if (rc == VEXKM_ERR_DATABASE_BUSY) busy.fetch_add(1);
      return true;
    }
    add(std::string(what) + " gave " + std::to_string(rc));
    return false;
  }
  void expectNone() {
    for (const std::string& f : list_) ADD_FAILURE() << f;
  }
  std::atomic<int> busy{0};  // allowed busy refusals, for the log

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::vector<std::string> list_;
};

// What one store looks like to the stress run: how to open it, what its
// labels may be, and what the writer does to it.
struct Store {
  std::function<int(VEXKM_DB_HANDLE*)> open;
  std::set<std::string> fixedLabels;       // always listed
  std::vector<std::string> renamedLabels;  // exactly one of these is listed
  std::string leaf;                        // key-and-certificate item, never renamed
  Bytes leafPublicKey;                     // its SubjectPublicKeyInfo
  std::vector<int> validateCodes;
  std::function<void(VEXKM_DB_HANDLE, int, Findings&)> write;
  // Whether a reader on a handle of its own may find the file kept busy by
  // the writer's handle past the store's wait (VEXKM_ERR_DATABASE_BUSY,
  // nothing read). A native handle waits out the writer's commits, which
  // are far shorter than its wait; one on the writer's shared handle never
  // may.
  bool ownReadsMayBeBusy = true;
};

std::vector<int> codes(std::vector<int> c, bool busyAllowed) {
  if (busyAllowed) c.push_back(VEXKM_ERR_DATABASE_BUSY);
  return c;
}

void readRound(const Store& s, VEXKM_DB_HANDLE h, bool ownHandle, Findings& f) {
  const bool busyAllowed = ownHandle && s.ownReadsMayBeBusy;
  VEXKM_LabelList* list = nullptr;
  int rc = VEXKM_GetKeyDbLabelList(h, &list);
  if (f.check(rc, codes({VEXKM_OK}, busyAllowed), "label list") && rc == VEXKM_OK) {
    int renamedSeen = 0;
    size_t fixedSeen = 0;
    for (const std::string& l : labelsOf(list)) {
      if (s.fixedLabels.count(l) != 0) {
        ++fixedSeen;
      } else if (std::find(s.renamedLabels.begin(), s.renamedLabels.end(), l) != s.renamedLabels.end()) {
        ++renamedSeen;
      } else {
        f.add("unknown label listed: " + l);
      }
    }
    if (fixedSeen != s.fixedLabels.size()) f.add("a fixed label was missing from a list");
    if (!s.renamedLabels.empty() && renamedSeen != 1)
      f.add("renamed item listed " + std::to_string(renamedSeen) + " times");
  }

  VEXKM_KeyItem* item = nullptr;
  rc = VEXKM_GetKeyItemByLabel(h, s.leaf.c_str(), &item);
  if (f.check(rc, codes({VEXKM_OK}, busyAllowed), "leaf by label") && rc == VEXKM_OK) {
    if (item == nullptr || item->label == nullptr || s.leaf != item->label || item->hasPrivateKey == 0)
      f.add("leaf by label gave another item");
    VEXKM_FreeKeyItem(item);
  }
  for (const std::string& l : s.renamedLabels) {
    item = nullptr;
    if (f.check(VEXKM_GetKeyItemByLabel(h, l.c_str(), &item), codes({VEXKM_OK, VEXKM_ERR_KEY_GET_BY_LABEL}, busyAllowed),
                "renamed item by label") &&
        item != nullptr) {
      if (item->label == nullptr || l != item->label) f.add("renamed item by label gave another label");
      VEXKM_FreeKeyItem(item);
    }
  }

  VEXKM_KeyItemList* byKey = nullptr;
  rc = VEXKM_GetKeyItemsByPublicKey(h, static_cast<int32_t>(s.leafPublicKey.size()), s.leafPublicKey.data(),
                                    &byKey);
  if (f.check(rc, codes({VEXKM_OK}, busyAllowed), "items by public key") && rc == VEXKM_OK) {
    if (byKey == nullptr || byKey->next != nullptr || byKey->keyItem == nullptr ||
        byKey->keyItem->label == nullptr || s.leaf != byKey->keyItem->label)
      f.add("items by public key did not give the leaf alone");
    VEXKM_FreeKeyItemList(byKey);
  }

  unsigned char validity = 7;
  rc = VEXKM_ValidateCert(h, s.leaf.c_str(), &validity);
  if (f.check(rc, codes(s.validateCodes, busyAllowed), "validate leaf") && (rc == VEXKM_OK) != (validity == 1))
    f.add("validity flag disagrees with the result " + std::to_string(rc));
}

void stress(const Store& s) {
  Findings f;
  VEXKM_DB_HANDLE shared = 0;
  ASSERT_EQ(VEXKM_OK, s.open(&shared));
  std::atomic<int> readersLeft{kReaders};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // At least a few changes even when the readers finish first.
    for (int step = 0; step < 8 || readersLeft.load() > 0; ++step) s.write(shared, step, f);
  });
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (t % 2 == 1) {
          readRound(s, shared, false, f);
          continue;
        }
        VEXKM_DB_HANDLE h = 0;
        int rc = s.open(&h);
        if (!f.check(rc, {VEXKM_OK, VEXKM_ERR_DATABASE_BUSY}, "open")) continue;
        if (rc != VEXKM_OK) continue;
        readRound(s, h, true, f);
        f.check(VEXKM_CloseKeyDb(h), {VEXKM_OK}, "close");
      }
      readersLeft.fetch_sub(1);
    });
  }
  for (std::thread& th : threads) th.join();
  f.expectNone();
  std::printf("busy refusals allowed: %d\n", f.busy.load());
  // After the storm the store still answers a plain round.
  Findings after;
  readRound(s, shared, false, after);
  after.expectNone();
  EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(shared));
}

// Changes the writer makes to a database file: the root's trust back and
// forth (validation of the leaf follows it) and the spare certificate's
// label between two names. Where another handle's reads may keep the file
// busy past the store's wait (busyAllowed), a write refused so leaves the
// label as it was; a native handle waits the readers out.
void writeFile(VEXKM_DB_HANDLE h, const std::string& root, int step, Findings& f,
               const std::vector<int>& distrustCodes, bool* renamed, bool busyAllowed) {
  const bool odd = step % 2 == 1;
  std::vector<int> trustCodes = codes(odd ? distrustCodes : std::vector<int>{VEXKM_OK}, busyAllowed);
  f.check(VEXKM_SetTrustStatus(h, root.c_str(), odd ? 0u : 1u), trustCodes, "set trust");
  const int rc = VEXKM_SetKeyLabel(h, *renamed ? "spare-2" : "spare", *renamed ? "spare" : "spare-2");
  if (f.check(rc, codes({VEXKM_OK}, busyAllowed), "set label") && rc == VEXKM_OK) *renamed = !*renamed;
}

// One openssl-made PKI for every test: an EC root, a leaf with its key
// issued by it (as a PKCS#12 file with the root) and a spare self-signed
// certificate.
class ApiStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VEXKM_OK, VEXKM_Init());
    dir = new vexkmtest::TempDir();
    const std::string script =
        "set -e\n"
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key\n"
        "openssl req -new -x509 -key root.key -subj /CN=StressRoot -days 30 -out root.crt "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign\n"
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key\n"
        "openssl req -new -key leaf.key -subj /CN=StressLeaf -out leaf.csr\n"
        "printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature\\n' > leaf.ext\n"
        "openssl x509 -req -in leaf.csr -CA root.crt -CAkey root.key -set_serial 7 -days 30 "
        "-extfile leaf.ext -out leaf.crt\n"
        "openssl pkcs12 -export -inkey leaf.key -in leaf.crt -certfile root.crt -name leaf "
        "-passout pass:str3ss-Pw -out leaf.p12\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout spare.key "
        "-subj /CN=StressSpare -days 30 -outform DER -out spare.der "
        "-addext basicConstraints=critical,CA:TRUE\n"
        "openssl x509 -in leaf.crt -pubkey -noout | openssl pkey -pubin -outform DER -out leaf.spki\n"
        "openssl pkcs8 -topk8 -nocrypt -in leaf.key -out leaf.p8\n"
        "openssl x509 -in leaf.crt -outform DER -out leaf.der\n";
    std::ofstream(dir->file("make.sh")) << script;
    ASSERT_EQ(0, sh(dir->path(), "sh make.sh"));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // Fills a new database file with the leaf (and its root) and the spare.
  static std::string fill(const std::string& name) {
    std::string file = dir->file(name);
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_OK, VEXKM_CreateNewKeyDbEx(file.c_str(), kPw, 0, 0, 0, 0, &h));
    EXPECT_EQ(VEXKM_OK, VEXKM_ImportKeysFromPFXFile(h, dir->file("leaf.p12").c_str(), kPw));
    Bytes spare = readBytes(dir->file("spare.der"));
    EXPECT_EQ(VEXKM_OK, VEXKM_StoreCACert(h, spare.data(), static_cast<uint32_t>(spare.size()), "spare"));
    EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
    return file;
  }

  // The first handle opened is the writer's, read-write, which half of the
  // readers share; the readers' own handles are read-only. The first call
  // comes before any thread starts.
  static std::function<int(VEXKM_DB_HANDLE*)> writerThenReaders(const std::string& file) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    return [file, first](VEXKM_DB_HANDLE* h) {
      const char* mode = first->exchange(false) ? "rw" : "ro";
      return VEXKM_OpenKeyDbMode2(file.c_str(), kPw, mode, h);
    };
  }

  static vexkmtest::TempDir* dir;
};
vexkmtest::TempDir* ApiStress::dir = nullptr;

constexpr const char* kRoot = "CN=StressRoot";

TEST_F(ApiStress, NativeDatabaseUnderSixteenReadersAndAWriter) {
  Store s;
  s.open = writerThenReaders(fill("stress.kdb"));
  s.fixedLabels = {kRoot, "leaf"};
  s.renamedLabels = {"spare", "spare-2"};
  s.leaf = "leaf";
  s.leafPublicKey = readBytes(dir->file("leaf.spki"));
  s.validateCodes = {VEXKM_OK, VEXKM_ERR_CERT_ROOT_NOT_TRUSTED};
  s.ownReadsMayBeBusy = false;
  auto renamed = std::make_shared<bool>(false);
  s.write = [renamed](VEXKM_DB_HANDLE h, int step, Findings& f) {
    writeFile(h, kRoot, step, f, {VEXKM_OK}, renamed.get(), false);
  };
  stress(s);
}

TEST_F(ApiStress, Pkcs12DatabaseUnderSixteenReadersAndAWriter) {
  Store s;
  s.open = writerThenReaders(fill("stress.p12"));
  s.fixedLabels = {kRoot, "leaf"};
  s.renamedLabels = {"spare", "spare-2"};
  s.leaf = "leaf";
  s.leafPublicKey = readBytes(dir->file("leaf.spki"));
  // A PKCS#12 file keeps every certificate trusted: distrust is refused and
  // the leaf always validates.
  s.validateCodes = {VEXKM_OK};
  auto renamed = std::make_shared<bool>(false);
  s.write = [renamed](VEXKM_DB_HANDLE h, int step, Findings& f) {
    writeFile(h, kRoot, step, f, {VEXKM_ERR_UNSUPPORTED_OPTION}, renamed.get(), true);
  };
  stress(s);
}

// The token holds the leaf's key and certificate, imported with SoftHSM2's
// and OpenSC's tools. It keeps neither trust nor label changes, so the
// writer's calls are refused each time with the code the first one gave.
TEST_F(ApiStress, TokenUnderSixteenReadersAndAWriter) {
  const std::string& d = dir->path();
  std::ofstream(dir->file("softhsm2.conf")) << "directories.tokendir = " << d
                                            << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
  setenv("SOFTHSM2_CONF", dir->file("softhsm2.conf").c_str(), 1);
  ASSERT_EQ(0, sh(d, "mkdir -p tokens && softhsm2-util --init-token --free --label stress --so-pin 12345678 "
                     "--pin 2468 && softhsm2-util --import leaf.p8 --token stress --label leaf --id 0a0b "
                     "--pin 2468 && pkcs11-tool --module " SOFTHSM2_MODULE
                     " --token-label stress --login --pin 2468 --write-object leaf.der --type cert "
                     "--id 0a0b --label leaf"));
  Store s;
  s.open = [](VEXKM_DB_HANDLE* h) {
    VEXKM_OpenKeyDbInfo info{};
    info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
    info.keyDb.moduleName = SOFTHSM2_MODULE;
    info.keyDb.tokenLabel = "stress";
    info.password = kPin;
    info.openMode = "rw";
    return VEXKM_OpenKeyDbX2(&info, h);
  };
  s.fixedLabels = {"leaf"};
  s.leaf = "leaf";
  s.leafPublicKey = readBytes(dir->file("leaf.spki"));

  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, s.open(&h));
  unsigned char validity = 0;
  const int validate = VEXKM_ValidateCert(h, "leaf", &validity);
  const int distrust = VEXKM_SetTrustStatus(h, "leaf", 0);
  const int trust = VEXKM_SetTrustStatus(h, "leaf", 1);
  const int label = VEXKM_SetKeyLabel(h, "leaf", "leaf-2");
  ASSERT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
  ASSERT_NE(VEXKM_OK, label) << "a token label changed";
  // The token holds no anchor for the leaf's issuer, so validation gives
  // the same refusal every time.
  ASSERT_NE(VEXKM_OK, validate);
  s.validateCodes = {validate};
  s.write = [distrust, trust, label](VEXKM_DB_HANDLE wh, int step, Findings& f) {
    const bool odd = step % 2 == 1;
    f.check(VEXKM_SetTrustStatus(wh, "leaf", odd ? 1u : 0u), {odd ? trust : distrust}, "token set trust");
    f.check(VEXKM_SetKeyLabel(wh, "leaf", "leaf-2"), {label}, "token set label");
  };
  stress(s);
}

}  // namespace
