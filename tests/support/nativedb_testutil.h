// Shared helpers of the native key database tests: a private temporary
// directory, DER-shaped test blobs and exception-number checks.
#pragma once
#include "errorof.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vexbuffer.h"
#include "vexdbengine.h"
#include "vexexception.h"

namespace nativedb_test {

// A directory of its own under TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> list() const;  // sorted names

 private:
  std::string path_;
};

VEXBuffer bytes(const std::string& s);
VEXBuffer password(const std::string& s);
// A SEQUENCE { SEQUENCE { OID }, OCTET STRING } shaped like an
// EncryptedPrivateKeyInfo, and a PrivateKeyInfo-shaped SEQUENCE { INTEGER 0 ... }.
VEXBuffer fakeEpki(const std::string& seed);
VEXBuffer fakeClearPki(const std::string& seed);
VEXBuffer fakeDer(const std::string& seed);

// A record of the kind with every member it takes filled from the seed.
VEXDBRecord makeRecord(VEXDBItemKind kind, const std::string& label, const std::string& seed);

VEXDBEngine::Paths pathsIn(const TempDir& dir, const std::string& base = "key");
// Fast key derivation for tests that open many times.
VEXDBEngine::CreateOptions fastOptions(int64_t expiry = 0);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// The error number a call raises as VEXException, 0 when it raises nothing.
using vexkmtest::errorOf;

}  // namespace nativedb_test
