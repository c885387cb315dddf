// Chain validation cost: a 3-certificate chain (leaf, intermediate, root)
// with CRL checks of the whole path, the CRLs coming (a) from the key
// database through VEXKM_ValidateCertChain, (b) from a real slapd through a
// PKIX validator with an LDAP source, uncached and with CRL caching, against
// (c) OpenSSL's X509_verify_cert over the same certificates and CRLs in the
// same run. The LDAP cases report the directory round trips per validation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ldapdatasrc.h"
#include "slapd_server.h"
#include "valpki.h"
#include "vexdatastoreif.h"
#include "vexdirmanager.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexp12items.h"
#include "vexvalidator.h"

namespace {

// Times validation of one RSA leaf through several validators that share a single fixture. The
// first call of world() builds the PKI, loads the root and both CRLs into a key database and,
// where slapd can run, publishes the same CRLs in a directory; later calls reuse all of it. Each
// benchmark prepares its inputs before the timed loop and reports an error if the chain is
// refused, so a figure without an error stands for accepted chains. The root is supplied as a
// trust anchor and is not part of the chain passed in.
std::string base64(const VEXBuffer& b) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For 4 bytes that is 4 * 2 + 1 = 9; the call returns 8 and the resize
  // drops the NUL.
  std::string out(4 * ((b.length() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.length()));
  out.resize(static_cast<size_t>(n));
  return out;
}

struct World {
  World() : pki(dir.path(), "Vex Test") {
    pki.build("rsa");
    if (VEXKM_Init() != 0) abort();
    // The suffix entry comes first because the CA entries are its children and need an existing
    // parent.
    std::string ldif = "dn: o=Vex Test\nobjectClass: organization\no: Vex Test\n\n";
    for (const auto& [cn, name] : {std::pair<std::string, std::string>{"rsa root", "rsa-root"}, {"rsa-int", "rsa-int"}}) {
      ldif += "dn: cn=" + cn + ",o=Vex Test\nobjectClass: applicationProcess\nobjectClass: pkiCA\ncn: " + cn + "\n";
      // The double colon marks a base64 value in LDIF. base64() inserts no line breaks, so each
      // value stays on one logical line.
      ldif += "cACertificate;binary:: " + base64(pki.der(name)) + "\n";
      ldif += "certificateRevocationList;binary:: " + base64(pki.der(name + ".crl")) + "\n";
      // The same CRL goes under both attributes, so it is there whether a lookup asks for the user
      // or the authority revocation list. The blank line ends the entry.
      ldif += "authorityRevocationList;binary:: " + base64(pki.der(name + ".crl")) + "\n\n";
    }
    if (slapdtest::Slapd::available()) {
      server = std::make_unique<slapdtest::Slapd>(dir.path() + "/slapd", "o=Vex Test", "cn=admin,o=Vex Test",
                                                  "Admin-pw-1", ldif);
      // A null server tells ldapCase to skip, while the database and OpenSSL cases still run.
      if (!server->start()) server.reset();
    }
    std::string file = dir.file("bench.kdb");
    if (VEXKM_CreateNewKeyDbEx(file.c_str(), "Pw-secret-1", 0, VEXKM_DBTYPE_NATIVE, 0, 0, &db) != 0) abort();
    std::shared_ptr<VEXDataStore> s = DBList_getDBEntry(db)->dataStoreRef();
    s->insertItem(vexp12items::makeCertItem(pki.der("rsa-root"), VEXString("root"), VEXStoreItem::kTrusted));
    for (const char* n : {"rsa-root.crl", "rsa-int.crl"}) {
      VEXCrlItem item(pki.der(n), VEXString(n));
      item.getIndex().subject = VEXBuffer(n, std::strlen(n));
      item.getIndex().tbs = VEXBuffer(n, std::strlen(n));
      s->insertItem(item);
    }
    s->flush();
    for (const char* n : {"rsa-leaf", "rsa-int"}) {
      const VEXBuffer& d = pki.der(n);
      // Each certificate is preceded by its length as three big-endian bytes, leaf first. A length
      // of 1000 (0x3E8) becomes 00 03 E8.
      chain.push_back(static_cast<unsigned char>(d.length() >> 16));
      chain.push_back(static_cast<unsigned char>(d.length() >> 8));
      chain.push_back(static_cast<unsigned char>(d.length()));
      chain.insert(chain.end(), d.data(), d.data() + d.length());
    }
  }
  ~World() {
    VEXKM_CloseKeyDb(db);
    server.reset();
  }
  // Members are built in this order and destroyed in reverse: pki takes its path from dir, and the
  // directory must outlast the server and the database file.
  vexkmtest::TempDir dir;
  valpki::Pki pki;
  std::unique_ptr<slapdtest::Slapd> server;
  VEXKM_DB_HANDLE db = 0;
  std::vector<unsigned char> chain;
};

World& world() {
  static World w;
  return w;
}

void BM_ChainBufferDatabaseCrls(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    unsigned char valid = 0;
    // A zero return code alone is not acceptance; the verdict comes back separately in valid.
    if (VEXKM_ValidateCertChain(w.db, w.chain.data(), static_cast<int32_t>(w.chain.size()), &valid) != 0 || !valid)
      state.SkipWithError("chain refused");
  }
}
BENCHMARK(BM_ChainBufferDatabaseCrls);

// The same database through a chain validator with the PKIX validator
// alone (the database's own manager runs PKIX and X.509 both).
void BM_ChainListDatabaseCrlsPkixOnly(benchmark::State& state) {
  World& w = world();
  VEXKM_CERTVAL_HANDLE v = 0;
  if (VEXKM_CreateCertChainValidator(w.db, VEXKM_VALIDATOR_PKIX, &v) != 0) abort();
  VEXKM_CertItemList* list = nullptr;
  // The list runs from the intermediate down to the leaf, the reverse of the order in
  // World::chain.
  for (const char* n : {"rsa-int", "rsa-leaf"}) {
    const VEXBuffer& d = w.pki.der(n);
    VEXKM_CertItem* item = nullptr;
    if (VEXKM_ExtractCertItem(d.data(), static_cast<uint32_t>(d.length()), &item) != 0) abort();
    VEXKM_AppendCertItem(&list, item);
  }
  for (auto _ : state) {
    unsigned char valid = 0;
    if (VEXKM_ValidateCertChainList(v, list, &valid) != 0 || !valid) state.SkipWithError("chain refused");
  }
  // The items were handed to the list one by one and are released here together with it.
  VEXKM_FreeCertItemList(list);
  VEXKM_FreeCertChainValidator(&v);
}
BENCHMARK(BM_ChainListDatabaseCrlsPkixOnly);

void ldapCase(benchmark::State& state, int cacheSeconds) {
  World& w = world();
  if (!w.server) {
    state.SkipWithError("slapd is not available");
    return;
  }
  VEXDIRConnectInfo::LDAP info("127.0.0.1", w.server->port(), 0, cacheSeconds, false, "", VEXBuffer(), "", nullptr,
                               VEXDIRConnectInfo::LDAP::VERSION3, 0);
  LDAPDataSource source(VEXDIRManager::connectDIR(info));
  VEXMemoryDataSource anchors({w.pki.der("rsa-root")}, {});
  VEXVALMethod::SourceSet trust, crls;
  // The sets are given addresses, so the sources are declared before pkix; locals are destroyed in
  // reverse order, which removes the validator first.
  trust.add(&anchors);
  crls.add(&source);
  std::unique_ptr<VEXValidator> pkix(VEXValidator::create(VEXVALMethod::PKIX(&trust, nullptr, &crls, nullptr)));
  // Only the intermediate goes here; the leaf is passed to validate() as its own argument.
  std::vector<VEXBuffer> chain = {w.pki.der("rsa-int")};
  const VEXBuffer& leaf = w.pki.der("rsa-leaf");
  // One validation runs before the counter is read, so its round trips, including those that fill
  // a cache, stay out of the average. With 40 further trips over 10 iterations the counter would
  // show 4.
  if (pkix->validate(leaf, &chain) != 0) state.SkipWithError("chain refused");
  uint64_t before = source.directory().roundTrips();
  for (auto _ : state)
    if (pkix->validate(leaf, &chain) != 0) state.SkipWithError("chain refused");
  state.counters["round_trips_per_validation"] =
      static_cast<double>(source.directory().roundTrips() - before) / static_cast<double>(state.iterations());
}
void BM_ChainLdapCrls(benchmark::State& state) { ldapCase(state, 0); }
void BM_ChainLdapCrlsCached(benchmark::State& state) { ldapCase(state, 600); }
BENCHMARK(BM_ChainLdapCrls);
BENCHMARK(BM_ChainLdapCrlsCached);

void BM_OpenSSLVerifyCrls(benchmark::State& state) {
  World& w = world();
  auto cert = [&](const char* n) {
    const VEXBuffer& d = w.pki.der(n);
    const unsigned char* p = d.data();
    return d2i_X509(nullptr, &p, static_cast<long>(d.length()));
  };
  auto crl = [&](const char* n) {
    const VEXBuffer& d = w.pki.der(n);
    const unsigned char* p = d.data();
    return d2i_X509_CRL(nullptr, &p, static_cast<long>(d.length()));
  };
  X509_STORE* store = X509_STORE_new();
  X509* root = cert("rsa-root");
  // The store takes its own reference, so the local one can be dropped at once.
  X509_STORE_add_cert(store, root);
  X509_free(root);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // Pushing adds no reference: the stack now holds the only pointer, and sk_X509_pop_free releases
  // the certificate.
  sk_X509_push(untrusted, cert("rsa-int"));
  STACK_OF(X509_CRL)* crls = sk_X509_CRL_new_null();
  sk_X509_CRL_push(crls, crl("rsa-root.crl"));
  sk_X509_CRL_push(crls, crl("rsa-int.crl"));
  X509* leaf = cert("rsa-leaf");
  for (auto _ : state) {
    // As the validators do: the leaf decoded and a context set up per call.
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // Initialising resets the context, so the CRLs and flags have to be set after it.
    X509_STORE_CTX_init(ctx, store, leaf, untrusted);
    // A set0 call leaves ownership with the caller, so the same CRL stack serves every iteration
    // and is freed after the loop.
    X509_STORE_CTX_set0_crls(ctx, crls);
    // CRL_CHECK alone covers just the leaf. CRL_CHECK_ALL extends it to the whole chain, and has
    // no effect without CRL_CHECK.
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    if (X509_verify_cert(ctx) != 1) state.SkipWithError("chain refused");
    X509_STORE_CTX_free(ctx);
  }
  X509_free(leaf);
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(store);
}
BENCHMARK(BM_OpenSSLVerifyCrls);

}  // namespace
