// Small helpers of the crypto tests: a private temp directory, files, and
// running the openssl command line.
#pragma once
#include <openssl/objects.h>
#include <openssl/x509.h>
#include "testdir.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vexbuffer.h"
#include "vexexception.h"
#include "vexkmguard.h"

namespace cryptotest {

using TempDir = vexkmtest::TempDir;

inline void writeFile(const std::string& path, const VEXBuffer& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.length()));
}

inline void writeFile(const std::string& path, const std::string& s) {
  std::ofstream out(path, std::ios::binary);
  out << s;
}

inline VEXBuffer readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return VEXBuffer(s.data(), s.size());
}

// Runs a shell command; returns its exit status, stdout+stderr in *out.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The library code that work would end in at a KMCMS_* entry.
template <class Work>
int codeOf(Work&& work) {
  return vexkm::guard([&] {
    work();
    return 0;
  });
}

// The companion number of the exception the work throws (0: none).
template <class Work>
long errorOf(Work&& work) {
  try {
    work();
  } catch (const VEXException& e) {
    return e.getError();
  }
  return 0;
}

inline std::string hex(const VEXBuffer& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.length(); ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

inline VEXBuffer bytes(const std::string& s) { return VEXBuffer(s.data(), s.size()); }

inline VEXBuffer unhex(const std::string& h) {
  VEXBuffer b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.append(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The encryption scheme (OpenSSL NID) named by an EncryptedPrivateKeyInfo.
inline int schemeNid(const VEXBuffer& epki) {
  const unsigned char* p = epki.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(epki.length()));
  if (sig == nullptr) return NID_undef;
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig, &alg, nullptr);
  int nid = OBJ_obj2nid(alg->algorithm);
  X509_SIG_free(sig);
  return nid;
}

}  // namespace cryptotest
