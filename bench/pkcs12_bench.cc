// Opening and listing a PKCS#12 file of 1,000 certificates: this engine
// against `openssl pkcs12 -info -nokeys` on the same file, both as whole
// processes, plus the engine's in-process time.
//
//   pkcs12_bench                      run the benchmarks
//   pkcs12_bench --open-and-list F P  helper mode: open F with password P,
//                                     list every bag, exit 0
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vexexception.h"
#include "vexp12datastoreimpl.h"

// The program runs in two modes: normally it runs three benchmarks, and with --open-and-list it
// does a single openAndList() and reports through its exit status. BM_EngineWholeProcess spawns
// this same executable in the second mode, so its time includes process start just as the openssl
// row's does. All three rows read the one file that benchFile() builds on first use; the helper
// gets its path as an argument and builds nothing itself.
extern char** environ;

namespace {

constexpr int kCertificates = 1000;
constexpr const char* kPassword = "bench-password";

// What a lister touches: every bag's name, identifier and DER.
size_t openAndList(const std::string& file, const char* password) {
  VEXBuffer pw(password, std::strlen(password), true);
  VEXP12DataStoreImpl store(file, pw, true, false);
  // Summing the lengths makes the loops read every bag, and the result gives the caller something
  // to check. An absent name or identifier counts as 0.
  size_t seen = 0;
  for (const VEXP12CertBag& c : store.contents().certificates)
    seen += c.certificate.length() + (c.attributes.friendlyName ? c.attributes.friendlyName->size() : 0) +
            (c.attributes.localKeyId ? c.attributes.localKeyId->length() : 0);
  for (const VEXP12ShroudedKeyBag& k : store.contents().shroudedKeys)
    seen += k.encryptedPrivateKeyInfo.length();
  // Adding the count makes the result non-zero as soon as there is one certificate; main() treats
  // 0 as failure.
  return seen + store.contents().certificates.size();
}

// The file, made once per run with OpenSSL itself: one key with its
// certificate and 999 more certificates, OpenSSL 3's default algorithms.
const std::string& benchFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "vexp12bench.XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> t(dir.begin(), dir.end());
    t.push_back('\0');
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    std::string file = std::string(t.data()) + "/thousand.p12";
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    STACK_OF(X509)* ca = sk_X509_new_null();
    X509* leaf = nullptr;
    for (int i = 0; i < kCertificates; ++i) {
      X509* x = X509_new();
      X509_set_version(x, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(x), i + 1);
      X509_gmtime_adj(X509_getm_notBefore(x), 0);
      X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
      // All certificates share one key, which saves 999 key generations; they differ in serial
      // number, 1 to 1000, and in name.
      X509_set_pubkey(x, key);
      std::string cn = "bench certificate " + std::to_string(i);
      X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
      // The name is copied at this point, so the CN must already be in the subject. Signing comes
      // last because it covers all the fields set above.
      X509_set_issuer_name(x, X509_get_subject_name(x));
      X509_sign(x, key, EVP_sha256());
      if (i == 0)
        leaf = x;
      else
        sk_X509_push(ca, x);
    }
    PKCS12* p12 = PKCS12_create_ex(kPassword, "bench key", key, leaf, ca, 0, 0, 0, 0, 0, nullptr,
                                   nullptr);
    if (p12 == nullptr) std::abort();
    FILE* f = std::fopen(file.c_str(), "wb");
    i2d_PKCS12_fp(f, p12);
    std::fclose(f);
    PKCS12_free(p12);
    // The leaf was never pushed onto the stack, so it needs its own free; the stack's free
    // releases the other 999.
    X509_free(leaf);
    sk_X509_pop_free(ca, X509_free);
    EVP_PKEY_free(key);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(benchFile()).parent_path(), ec);
    });
    return file;
  }();
  return path;
}

// Runs a program with its output thrown away; its exit status.
int spawnQuiet(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // These pointers refer to the strings in args, which stay alive until the spawn has returned.
  // The null entry ends the list.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // A name without a slash, such as openssl, is searched for in PATH, while the path from
  // selfPath() is used directly. Failure comes back as a non-zero return value.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child ended by a signal has no exit status and gives -1, so callers need only compare with
  // 0.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string selfPath() {
  std::error_code ec;
  // On error this gives an empty string instead of throwing, and the spawn then fails.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

void BM_EngineOpenAndList(benchmark::State& state) {
  const std::string& file = benchFile();
  for (auto _ : state) benchmark::DoNotOptimize(openAndList(file, kPassword));
  state.counters["certificates"] = kCertificates;
}
BENCHMARK(BM_EngineOpenAndList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineWholeProcess(benchmark::State& state) {
  const std::string& file = benchFile();
  const std::string self = selfPath();
  for (auto _ : state)
    if (spawnQuiet({self, "--open-and-list", file, kPassword}) != 0) state.SkipWithError("helper failed");
}
// Wall-clock time is needed because the work happens in a child, whose CPU time is not charged to
// this process.
BENCHMARK(BM_EngineWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslCliInfoNoKeys(benchmark::State& state) {
  const std::string& file = benchFile();
  const std::string pass = std::string("pass:") + kPassword;
  for (auto _ : state)
    if (spawnQuiet({"openssl", "pkcs12", "-info", "-nokeys", "-in", file, "-passin", pass, "-out",
                    "/dev/null"}) != 0)
      state.SkipWithError("openssl failed");
}
BENCHMARK(BM_OpensslCliInfoNoKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Tested before the benchmark library sees the arguments, since it would reject this flag as
  // unrecognised. The four are program, flag, file and password.
  if (argc == 4 && std::strcmp(argv[1], "--open-and-list") == 0) {
    try {
      // Exit status 0 means something was listed, 1 an empty result and 2 an engine exception; the
      // spawning benchmark counts anything but 0 as failure.
      return openAndList(argv[2], argv[3]) > 0 ? 0 : 1;
    } catch (const VEXException& e) {
      std::fprintf(stderr, "%ld %s\n", e.getError(), e.what());
      return 2;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
