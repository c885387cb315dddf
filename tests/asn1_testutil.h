// Helpers of the ASN.1 tests: a private temporary directory, the openssl
// command line as an independent producer and checker, file reading.
#pragma once
#include "testdir.h"
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexasn.h"

namespace asn1test {

using TempDir = vexkmtest::TempDir;

// Runs a shell command inside dir; returns its exit status.
inline int run(const TempDir& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1";
  int st = std::system(full.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs a command and returns its standard output.
inline std::string capture(const TempDir& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.path() + "' && (" + cmd + ") 2>/dev/null";
  std::string out;
  FILE* f = popen(full.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const uint8_t* p, size_t n) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

inline std::vector<uint8_t> der(const VEXASNObject& o) {
  VEXASNBuffer b;
  EXPECT_EQ(VEXASNUtility::encode(o, b), 0);
  return std::vector<uint8_t>(b.data(), b.data() + b.length());
}

// Encoding from the values alone (every received-encoding cache ignored).
inline std::vector<uint8_t> freshDer(const VEXASNObject& o) {
  VEXASNObject::FreshEncoding fresh;
  return der(o);
}

inline int decode(const std::vector<uint8_t>& d, VEXASNObject& o) {
  return VEXASNUtility::decode(VEXASNCBuffer(d.data(), d.size()), o);
}

}  // namespace asn1test
