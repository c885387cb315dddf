// Key generation and signing through the algorithm factory against the same
// work written directly on OpenSSL EVP, in one run and one library context
// kind; the counter "ratio" (factory / raw) is the factory's overhead. Also
// the cost of one private-key encryption under the current password-based
// scheme, which its PBKDF2 iteration count is chosen for (10 to 50 ms).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <chrono>

#include "vexkryopensslimpl.h"
#include "vexkryutility.h"

namespace {
const VEXKRYCompositeAlgorithmFactory& factory() {
  static const VEXKRYCompositeAlgorithmFactory f = [] {
    VEXKRYCompositeAlgorithmFactory g;
    g.attachImpl(VEXKRYAttachInfo::SOFTWARE());
    return g;
  }();
  return f;
}

// The raw side gets a library context of its own with the default provider,
// as the factory's provider has.
struct RawContext {
  RawContext() {
    ctx = OSSL_LIB_CTX_new();
    prov = OSSL_PROVIDER_load(ctx, "default");
  }
  ~RawContext() {
    OSSL_PROVIDER_unload(prov);
    OSSL_LIB_CTX_free(ctx);
  }
  OSSL_LIB_CTX* ctx;
  OSSL_PROVIDER* prov;
};
RawContext& raw() {
  static RawContext r;
  return r;
}

EVP_PKEY* rawGenerate(bool rsa) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(raw().ctx, rsa ? "RSA" : "EC", nullptr);
  EVP_PKEY_keygen_init(pctx);
  if (rsa)
    EVP_PKEY_CTX_set_rsa_keygen_bits(pctx, 2048);
  else
    EVP_PKEY_CTX_set_group_name(pctx, "P-256");
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_generate(pctx, &pkey);
  EVP_PKEY_CTX_free(pctx);
  return pkey;
}

size_t rawSign(EVP_PKEY* pkey, const unsigned char* data, size_t len, unsigned char* sig,
               size_t cap) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_DigestSignInit_ex(mctx, nullptr, "SHA256", raw().ctx, nullptr, pkey, nullptr);
  size_t n = cap;
  EVP_DigestSign(mctx, sig, &n, data, len);
  EVP_MD_CTX_free(mctx);
  return n;
}

const unsigned char kData[] = "the to-be-signed part of a certificate, about this long......";

void BM_EncryptPrivateKey_CurrentScheme(benchmark::State& st) {
  const VEXBuffer pki =
      VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, factory()).privateKey.getPrivateKeyInfo();
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer("a password");
  for (auto _ : st)
    benchmark::DoNotOptimize(
        VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, pki, pw, factory()));
  st.counters["iterations"] = VEXKRYPBE::kCurrentIterations;
}
// Paired comparison: batches of the raw and the factory form alternate, so
// that drift of the machine (frequency, other load) hits both alike; the
// counter "ratio" is factory time / raw time.
template <class Raw, class Ours>
void compare(benchmark::State& st, int batch, Raw raw, Ours ours) {
  double rawNs = 0, oursNs = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) raw();
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) ours();
    auto t2 = std::chrono::steady_clock::now();
    rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  st.counters["raw_us"] = rawNs / 1000.0 / (static_cast<double>(st.iterations()) * batch);
  st.counters["factory_us"] = oursNs / 1000.0 / (static_cast<double>(st.iterations()) * batch);
  st.counters["ratio"] = oursNs / rawNs;
}

void BM_Ratio_KeyGen_RSA2048(benchmark::State& st) {
  compare(st, 5, [] { EVP_PKEY_free(rawGenerate(true)); },
          [] { benchmark::DoNotOptimize(VEXKRYUtility::generateKeyPair_RSA(2048, factory())); });
}
void BM_Ratio_KeyGen_P256(benchmark::State& st) {
  compare(st, 200, [] { EVP_PKEY_free(rawGenerate(false)); },
          [] { benchmark::DoNotOptimize(VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, factory())); });
}
template <bool RSA>
void BM_Ratio_Sign(benchmark::State& st) {
  EVP_PKEY* pkey = rawGenerate(RSA);
  VEXKRYKeyPair kp = RSA ? VEXKRYUtility::generateKeyPair_RSA(2048, factory())
                         : VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, factory());
  VEXKRYSignatureScheme scheme;
  scheme.keyAlgorithm = RSA ? VEXKRYKeyAlgorithm::RSA : VEXKRYKeyAlgorithm::EC;
  const VEXBuffer alg = scheme.toAlgorithmIdentifier();
  const VEXBuffer data(kData, sizeof kData);
  unsigned char sig[512];
  compare(st, RSA ? 20 : 200,
          [&] { benchmark::DoNotOptimize(rawSign(pkey, kData, sizeof kData, sig, sizeof sig)); },
          [&] { benchmark::DoNotOptimize(VEXKRYUtility::signData(kp.privateKey, alg, data, factory())); });
  EVP_PKEY_free(pkey);
}
}  // namespace

BENCHMARK(BM_Ratio_KeyGen_RSA2048)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Ratio_KeyGen_P256)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Ratio_Sign<true>)->Name("BM_Ratio_Sign_RSA2048")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Ratio_Sign<false>)->Name("BM_Ratio_Sign_P256")->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK(BM_EncryptPrivateKey_CurrentScheme)->Unit(benchmark::kMillisecond);
