// Test support for the token tests: a private SoftHSM2 token directory with
// tokens and objects made by the real tools, and the control functions of the
// fake module.
#pragma once
#include "testdir.h"
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakep11.h"
#include "vexbuffer.h"

namespace p11test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const void* data, size_t len) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
}

using TempDir = vexkmtest::TempDir;

// Runs a shell command with its output kept in the temp dir; returns its
// exit status.
inline int run(const TempDir& dir, const std::string& cmd) {
  std::string full = cmd + " >>" + dir.file("tools.log") + " 2>&1";
  int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string softhsmModule() { return SOFTHSM2_MODULE; }

// SOFTHSM2_CONF pointing at a token directory of this process. It must exist
// before the module is first loaded: SoftHSM2 reads it at C_Initialize.
class SoftHsm {
 public:
  SoftHsm() {
    std::filesystem::create_directories(dir_.file("tokens"));
    std::string conf = "directories.tokendir = " + dir_.file("tokens") +
                       "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
    writeFile(dir_.file("softhsm2.conf"), conf.data(), conf.size());
    setenv("SOFTHSM2_CONF", dir_.file("softhsm2.conf").c_str(), 1);
  }
  const TempDir& dir() const { return dir_; }

  void initToken(const std::string& label, const std::string& pin) {
    ASSERT_EQ(0, run(dir_, "softhsm2-util --init-token --free --label '" + label +
                               "' --so-pin 12345678 --pin '" + pin + "'"));
  }
  // Makes a key pair with openssl (PKCS#8 PEM) and a self-signed certificate
  // for it; kind is "rsa" or "ec".
  void makeKey(const std::string& name, const std::string& kind) {
    std::string key = dir_.file(name + ".pem");
    std::string gen = kind == "rsa"
                          ? "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "
                          : "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
    ASSERT_EQ(0, run(dir_, gen + key));
    ASSERT_EQ(0, run(dir_, "openssl req -new -x509 -key " + key + " -subj /CN=" + name +
                               " -days 3 -outform DER -out " + dir_.file(name + ".der")));
    ASSERT_EQ(0, run(dir_, "openssl pkey -in " + key + " -pubout -out " +
                               dir_.file(name + ".pub.pem")));
  }
  void importKey(const std::string& name, const std::string& token, const std::string& label,
                 const std::string& idHex, const std::string& pin) {
    ASSERT_EQ(0, run(dir_, "softhsm2-util --import " + dir_.file(name + ".pem") +
                               " --token '" + token + "' --label '" + label + "' --id " + idHex +
                               " --pin '" + pin + "'"));
  }
  void writeCert(const std::string& name, const std::string& token, const std::string& label,
                 const std::string& idHex, const std::string& pin) {
    ASSERT_EQ(0, run(dir_, "pkcs11-tool --module " + softhsmModule() + " --token-label '" +
                               token + "' --login --pin '" + pin + "' --write-object " +
                               dir_.file(name + ".der") + " --type cert --id " + idHex +
                               " --label '" + label + "'"));
  }
  std::string certDer(const std::string& name) const { return readFile(dir_.file(name + ".der")); }
  std::string pubPem(const std::string& name) const { return dir_.file(name + ".pub.pem"); }

  // Verifies a signature over data with openssl dgst and the public key PEM.
  bool opensslVerifies(const std::string& pubPemPath, const std::string& digest,
                       const std::string& data, const void* sig, size_t sigLen) {
    static int n = 0;
    std::string tag = std::to_string(++n);
    writeFile(dir_.file("data" + tag), data.data(), data.size());
    writeFile(dir_.file("sig" + tag), sig, sigLen);
    return run(dir_, "openssl dgst -" + digest + " -verify " + pubPemPath + " -signature " +
                         dir_.file("sig" + tag) + " " + dir_.file("data" + tag)) == 0;
  }

 private:
  TempDir dir_;
};

// The fake module, opened by the test itself so that its state persists
// while the library loads and unloads it.
class FakeModule {
 public:
  FakeModule() {
    dl_ = dlopen(FAKEP11_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (dl_ == nullptr) throw std::runtime_error(dlerror());
    reset_ = sym<fakep11_reset_fn>("fakep11_reset");
    addSlot_ = sym<fakep11_add_slot_fn>("fakep11_add_slot");
    setRv_ = sym<fakep11_set_rv_fn>("fakep11_set_rv");
    initialized = sym<fakep11_count_fn>("fakep11_initialized");
    initCalls = sym<fakep11_count_fn>("fakep11_init_calls");
    finalizeCalls = sym<fakep11_count_fn>("fakep11_finalize_calls");
    loginCalls = sym<fakep11_count_fn>("fakep11_login_calls");
    openSessions = sym<fakep11_count_fn>("fakep11_open_sessions");
    loggedIn = sym<fakep11_slot_count_fn>("fakep11_logged_in");
    forceInitialized_ = sym<void (*)(int)>("fakep11_force_initialized");
    failAfter_ = sym<void (*)(unsigned long, int)>("fakep11_token_info_fails_after");
    reset_();
  }
  ~FakeModule() {
    reset_();
    dlclose(dl_);
  }
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  static std::string path() { return FAKEP11_MODULE; }
  void addSlot(unsigned long id, bool present, const char* label, unsigned long tokenInfoRv = 0,
               unsigned long slotInfoRv = 0, bool loginRequired = true, const char* pin = "1234") {
    addSlot_(id, present ? 1 : 0, label, tokenInfoRv, slotInfoRv, loginRequired ? 1 : 0, pin);
  }
  void setRv(const char* fn, unsigned long rv) { setRv_(fn, rv); }
  void forceInitialized(bool on) { forceInitialized_(on ? 1 : 0); }
  // The slot's token-info reads succeed n more times, then fail.
  void tokenInfoFailsAfter(unsigned long id, int n) { failAfter_(id, n); }

  fakep11_count_fn initialized, initCalls, finalizeCalls, loginCalls, openSessions;
  fakep11_slot_count_fn loggedIn;

 private:
  template <class F>
  F sym(const char* name) {
    void* p = dlsym(dl_, name);
    if (p == nullptr) throw std::runtime_error(name);
    return reinterpret_cast<F>(p);
  }
  void* dl_;
  fakep11_reset_fn reset_;
  fakep11_add_slot_fn addSlot_;
  fakep11_set_rv_fn setRv_;
  void (*forceInitialized_)(int);
  void (*failAfter_)(unsigned long, int);
};

// A sensitive buffer holding a PIN text.
inline VEXBuffer pinOf(const char* pin) { return VEXBuffer(pin, std::strlen(pin), true); }

}  // namespace p11test
