// Certificate validation and item look-ups of an open native key database.
//
// BM_ValidateCert: a three-level chain (trusted root, intermediate, leaf)
// with a CRL of 1,000 entries from the intermediate, validated by label
// through VEXKM_ValidateCert and, in the same run, by X509_verify_cert over an
// X509_STORE holding the same root and CRLs (CRL checks on the whole chain,
// the leaf decoded each time as the library decodes it). Counters: time per
// validation of each, and their ratio (library / OpenSSL).
//
// BM_LookupByLabel, BM_LookupByPublicKey: a key item by label
// (VEXKM_GetKeyItemByLabel) and by SubjectPublicKeyInfo
// (VEXKM_GetKeyItemsByPublicKey) in a database of 1,000 and 10,000
// certificates, each with a key of its own.
#include <benchmark/benchmark.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "itempki.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexp12items.h"

namespace {

constexpr const char* kPassword = "Bench-pw-1";

// The initializer runs once, so every database of the run lands in the same directory.
std::string scratchDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vexkm-validate-bench-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so t holds the real directory name afterwards.
    if (mkdtemp(t.data()) == nullptr) std::abort();
    // atexit takes a plain function pointer, so the handler cannot capture t and needs a static
    // copy. The copy is made before the handler is registered and is therefore destroyed only
    // after the handler has run.
    static const std::string removeAtExit = t;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return t;
  }();
  return dir;
}

// Any failure to create the database aborts, so callers use the handle without checking it.
VEXKM_DB_HANDLE createDb(const std::string& name) {
  VEXKM_Init();
  std::string path = scratchDir() + "/" + name;
  VEXKM_RemoveKeyDb(path.c_str());
  VEXKM_DB_HANDLE h = 0;
  if (VEXKM_CreateNewKeyDbEx(path.c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h) != 0) std::abort();
  return h;
}

// Gives the fixtures the data store behind an open handle, so they can insert ready-made items
// directly. The entry is dereferenced unchecked, so h must be open.
std::shared_ptr<VEXDataStore> storeOf(VEXKM_DB_HANDLE h) { return DBList_getDBEntry(h)->dataStoreRef(); }

// The index fields subject and tbs get the bytes of the label, not values read from the CRL, so
// two CRLs with different labels get different index values.
void insertCrl(VEXDataStore& s, const VEXBuffer& der, const std::string& label) {
  VEXCrlItem crl(der, VEXString(label));
  crl.getIndex().subject = VEXBuffer(label.data(), label.size());
  crl.getIndex().tbs = VEXBuffer(label.data(), label.size());
  if (!s.insertItem(crl)) std::abort();
}

// d2i_X509 advances the pointer it is given, hence the local p. The caller owns the result and
// must free it.
X509* decodeCert(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.length()));
}
X509_CRL* decodeCrl(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.length()));
}

// Puts the same chain and CRLs into a native database and into OpenSSL objects, so library() and
// openssl() answer the same question. It owns the handle and the raw pointers.
struct ChainFixture {
  itempki::Cert root, intermediate, leaf;
  VEXBuffer rootCrl, intCrl;
  VEXKM_DB_HANDLE h = 0;
  X509_STORE* store = nullptr;
  STACK_OF(X509) * untrusted = nullptr;

  ChainFixture() {
    root = itempki::issue("Bench Root", itempki::rsaKey(), nullptr, true, 1);
    intermediate = itempki::issue("Bench Intermediate", itempki::rsaKey(), &root, true, 2);
    leaf = itempki::issue("Bench Leaf", itempki::rsaKey(), &intermediate, false, 3);
    std::vector<long> revoked;
    // Revokes 100000 to 100999, clear of the 1, 2 and 3 the certificates are issued with, so the
    // leaf stays valid against a long list.
    for (long i = 0; i < 1000; ++i) revoked.push_back(100000 + i);
    // This list is empty but still needed: with checks on the whole chain, OpenSSL fails when it
    // finds no CRL from the root.
    rootCrl = itempki::crl(root, {});
    intCrl = itempki::crl(intermediate, revoked);

    h = createDb("chain.kdb");
    auto s = storeOf(h);
    s->insertItem(vexp12items::makeCertItem(root.der, VEXString("root"), VEXStoreItem::kTrusted));
    s->insertItem(vexp12items::makeCertItem(intermediate.der, VEXString("intermediate"), 0));
    s->insertItem(vexp12items::makeCertItem(leaf.der, VEXString("leaf"), 0));
    insertCrl(*s, rootCrl, "root-crl");
    insertCrl(*s, intCrl, "intermediate-crl");
    s->flush();

    store = X509_STORE_new();
    X509* r = decodeCert(root.der);
    X509_STORE_add_cert(store, r);
    // The store took its own reference, so this one is released; the CRLs below are handled alike.
    X509_free(r);
    for (const VEXBuffer* c : {&rootCrl, &intCrl}) {
      X509_CRL* crl = decodeCrl(*c);
      X509_STORE_add_crl(store, crl);
      X509_CRL_free(crl);
    }
    // CRL_CHECK_ALL has no effect without CRL_CHECK, so both flags are set.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    untrusted = sk_X509_new_null();
    // The push hands over the pointer without a new reference, so the stack's pop_free releases
    // the certificate.
    sk_X509_push(untrusted, decodeCert(intermediate.der));
  }
  // For the static fixture this runs at exit before the scratch directory is removed, because that
  // handler was registered while the constructor was still running.
  ~ChainFixture() {
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(store);
    VEXKM_CloseKeyDb(h);
  }

  bool library() const {
    unsigned char valid = 0;
    // The call can succeed and still report an invalid certificate, so both the code and the flag
    // are tested.
    return VEXKM_ValidateCert(h, "leaf", &valid) == 0 && valid == 1;
  }
  bool openssl() const {
    X509* x = decodeCert(leaf.der);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, x, untrusted);
    bool ok = X509_verify_cert(ctx) == 1;
    // The context only borrows x, so it is freed first.
    X509_STORE_CTX_free(ctx);
    X509_free(x);
    return ok;
  }
};

void BM_ValidateCert(benchmark::State& state) {
  // The benchmark library may call this function several times to settle the iteration count;
  // static keeps the chain from being issued again.
  static ChainFixture f;
  // Validity is established here once, since the timed loop ignores the results.
  if (!f.library() || !f.openssl()) {
    state.SkipWithError("the chain does not validate");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration lib{}, ossl{};
  int64_t n = 0;
  // Interleaved, so that both see the same machine load.
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(f.library());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(f.openssl());
    auto t2 = Clock::now();
    lib += t1 - t0;
    ossl += t2 - t1;
    ++n;
  }
  const double libUs = std::chrono::duration<double, std::micro>(lib).count() / static_cast<double>(n);
  const double osslUs = std::chrono::duration<double, std::micro>(ossl).count() / static_cast<double>(n);
  // The benchmark's own time column covers both validations of a pass; these counters separate
  // them. A ratio above 1 means the library is slower.
  state.counters["vexkm_us"] = libUs;
  state.counters["openssl_us"] = osslUs;
  state.counters["ratio"] = libUs / osslUs;
}
BENCHMARK(BM_ValidateCert)->Unit(benchmark::kMicrosecond);

// A database of n certificates, each with its own EC key, labelled "cert-i".
struct LookupDb {
  VEXKM_DB_HANDLE h = 0;
  // Entry i is the public key of "cert-i", so both look-ups can pick items by the same index.
  std::vector<VEXBuffer> spki;
  explicit LookupDb(int n) {
    h = createDb("lookup" + std::to_string(n) + ".kdb");
    auto s = storeOf(h);
    // The issuer is stored as well, so the database holds n + 1 certificates, but its key is not
    // in spki.
    itempki::Cert ca = itempki::issue("Lookup CA", itempki::ecKey(), nullptr, true, 1);
    s->insertItem(vexp12items::makeCertItem(ca.der, VEXString("ca"), VEXStoreItem::kTrusted));
    for (int i = 0; i < n; ++i) {
      itempki::Cert c = itempki::issue("Lookup " + std::to_string(i), itempki::ecKey(), &ca, false, 10 + i);
      if (!s->insertItem(vexp12items::makeCertItem(c.der, VEXString("cert-" + std::to_string(i)), 0)))
        std::abort();
      spki.push_back(itempki::spkiOf(c.key.get()));
    }
    s->flush();
  }
};

// Builds the database for a size on first request and keeps it, so both look-up benchmarks share
// one per size and key generation stays outside their timed loops.
LookupDb& lookupDb(int n) {
  static std::map<int, std::unique_ptr<LookupDb>> dbs;
  auto& db = dbs[n];
  if (!db) db = std::make_unique<LookupDb>(n);
  return *db;
}

void BM_LookupByLabel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LookupDb& db = lookupDb(n);
  int i = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 1000 or 10000, so the steps visit every label before one repeats.
    // For n = 1000 the order starts 0, 919, 838, 757. Making the label is part of the measured
    // time.
    std::string label = "cert-" + std::to_string((i++ * 7919) % n);
    VEXKM_KeyItem* k = nullptr;
    if (VEXKM_GetKeyItemByLabel(db.h, label.c_str(), &k) != 0 || k == nullptr) state.SkipWithError("missing");
    VEXKM_FreeKeyItem(k);
  }
}
BENCHMARK(BM_LookupByLabel)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_LookupByPublicKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LookupDb& db = lookupDb(n);
  int i = 0;
  for (auto _ : state) {
    // Uses the same stride as the label look-up, but the key is only referenced, so no time goes
    // into preparing it.
    const VEXBuffer& spki = db.spki[static_cast<size_t>((i++ * 7919) % n)];
    VEXKM_KeyItemList* list = nullptr;
    if (VEXKM_GetKeyItemsByPublicKey(db.h, static_cast<int32_t>(spki.length()), spki.data(), &list) != 0 ||
        list == nullptr)
      state.SkipWithError("missing");
    // Freed within the loop so that results do not pile up; the time therefore includes the
    // release.
    VEXKM_FreeKeyItemList(list);
  }
}
BENCHMARK(BM_LookupByPublicKey)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
