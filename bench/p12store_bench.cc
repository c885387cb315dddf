// The PKCS#12 stores: inserting certificates one commit each against one
// batch, listing through the read-write store and through the read-only view,
// and label look-ups, for databases of 10 and 100 certificates.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexpasswordencryptor.h"

namespace {
// Times a PKCS#12 store whose contents live in a VEXString that the caller supplies. Certificates
// come from a cache that grows on demand and share one P-256 key, and filled() puts the first n of
// them into a new store in a single batch. The list and look-up benchmarks work on such a store,
// while the read-only one keeps just the string and opens a new store from a copy of it on every
// pass.
VEXBuffer certificate(int serial) {
  static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  std::string cn = "c" + std::to_string(serial);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

const std::vector<VEXBuffer>& certificates(int n) {
  // The cache lives for the whole run and may hold more than n entries after a larger request, so
  // callers index only the first n. Entry i has serial i + 1: the item labelled "c0" holds the
  // certificate named "c1".
  static std::vector<VEXBuffer> all;
  while (static_cast<int>(all.size()) < n) all.push_back(certificate(static_cast<int>(all.size()) + 1));
  return all;
}

VEXPasswordEncryptor password() {
  static const char pw[] = "bench-password";
  // sizeof counts the terminating zero, so one is taken off: 15 - 1 = 14 password bytes.
  return VEXPasswordEncryptor(VEXBuffer(pw, sizeof pw - 1, true));
}

std::unique_ptr<VEXP12DataStore> filled(VEXString& data, int n) {
  auto s = std::make_unique<VEXP12DataStore>(password(), data, false, nullptr, false);
  VEXP12DataStore::Batch batch(*s);
  const auto& certs = certificates(n);
  for (int i = 0; i < n; ++i) s->insertItem(VEXCertItem(certs[i], VEXString("c" + std::to_string(i))));
  // The inserts above belong to the batch, so it is committed before the store is handed out.
  batch.commit();
  return s;
}

void BM_InsertEachCommitted(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Fetched before the loop, so making and signing certificates is not timed. Creating the empty
  // store is, once per pass.
  const auto& certs = certificates(n);
  for (auto _ : state) {
    VEXString data;
    VEXP12DataStore s(password(), data, false, nullptr, false);
    for (int i = 0; i < n; ++i) s.insertItem(VEXCertItem(certs[i], VEXString("c" + std::to_string(i))));
  }
  // Counts certificates, not passes: 50 iterations of 100 inserts are 5,000 items.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertEachCommitted)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_InsertInOneBatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VEXString data;
    benchmark::DoNotOptimize(filled(data, n));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertInOneBatch)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ListReadWrite(benchmark::State& state) {
  VEXString data;
  auto s = filled(data, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The iterator and each item returned are owned here, and a null item ends the listing.
    std::unique_ptr<VEXDataStore::Iterator> it(s->createCertIterator());
    while (std::unique_ptr<VEXCertItem> item{s->getNextCertItem(*it)}) benchmark::DoNotOptimize(item.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListReadWrite)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_OpenReadOnlyViewAndList(benchmark::State& state) {
  VEXString data;
  // The returned store is dropped at once; only the contents left in data are used from here on.
  filled(data, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VEXString copy(data);
    VEXSharedPtr<VEXDataStore> ro(new VEXP12DataStore(
        std::make_unique<VEXP12DataStoreImpl>(copy, password().getPassword(), true, false, true)));
    VEXDataStore_nodupCerts view(ro);
    std::unique_ptr<VEXDataStore::Iterator> it(view.createCertIterator());
    while (std::unique_ptr<VEXCertItem> item{view.getNextCertItem(*it)}) benchmark::DoNotOptimize(item.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenReadOnlyViewAndList)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_LabelLookUp(benchmark::State& state) {
  VEXString data;
  const int n = static_cast<int>(state.range(0));
  auto s = filled(data, n);
  std::string last = "c" + std::to_string(n - 1);
  // The key is the label's bytes without a terminating zero. For 100 certificates it is "c99", the
  // last one inserted.
  VEXBuffer key(last.data(), last.size());
  for (auto _ : state) {
    std::unique_ptr<VEXCertItem> item(s->getItem(VEXDataStore::CERT_INDEX_LABEL, key));
    benchmark::DoNotOptimize(item.get());
  }
}
BENCHMARK(BM_LabelLookUp)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
}  // namespace
