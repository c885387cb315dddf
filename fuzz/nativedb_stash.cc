// Untrusted bytes where the native database expects a password stash, and
// where it expects an EncryptedPrivateKeyInfo: the readers must refuse
// cleanly (an exception with a store number) and never read out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "vexdbengine.h"
#include "vexdbstash.h"
#include "vexexception.h"

namespace {
// One small database for the whole run, removed at exit.
struct Database {
  Database() {
    char tmpl[] = "/tmp/nativedb-fuzz-XXXXXX";
    dir = mkdtemp(tmpl);
    kdb = dir + "/f.kdb";
    VEXDBEngine::CreateOptions o;
    o.iterations = 1000;
    VEXDBEngine::create({kdb, dir + "/f.rdb", dir + "/f.crl"}, VEXBuffer("pw", 2, true), o);
  }
  ~Database() { std::filesystem::remove_all(dir); }
  std::string dir, kdb;
};

const std::string& database() {
  static Database db;
  return db.kdb;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VEXBuffer input(data, size);
  (void)vexdb_isEncryptedPrivateKeyInfo(input);
  const std::string& kdb = database();
  std::string sth = VEXDBStash::fileName(kdb);
  if (FILE* f = std::fopen(sth.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    VEXBuffer pw = VEXDBStash::read(kdb);
    if (pw.length() > VEXDBStash::kMaxPasswordLength) abort();
  } catch (const VEXException&) {
  }
  return 0;
}
