// Arbitrary bytes as a native key database file (and, when the first byte
// says so, as its request database too), opened read-only with a fixed
// password and listed through the library: every input must end in a list or
// in an error code, and the read-only open must leave the directory as it was.
//
// Input: byte 0 even: the rest is the .kdb. Byte 0 odd: bytes 1-4 give the
// length L of the .kdb (big-endian, cut to what is there), the next L bytes
// are the .kdb and the remainder the .rdb.
//
// With VEXKM_FUZZ_MAKE_SEEDS=DIR in the environment the program writes its
// seed corpus into DIR instead (see fuzz/corpus/nativedb_open/README).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "vexdatastoreif.h"
#include "vexdbengine.h"
#include "vexkm.h"
#include "vexkmcms_privkey.h"
#include "vexkmdb.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kPassword = "fuzzpw";

struct Workspace {
  Workspace() {
    char tmpl[] = "/tmp/nativedb-open-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    kdb = dir + "/f.kdb";
    rdb = dir + "/f.rdb";
  }
  ~Workspace() { std::filesystem::remove_all(dir); }
  std::string dir, kdb, rdb;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) abort();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

void listAll(VEXKM_DB_HANDLE h) {
  for (auto lister : {VEXKM_GetKeyDbLabelList, VEXKM_GetReqKeyDbLabelList}) {
    VEXKM_LabelList* list = nullptr;
    if (lister(h, &list) == 0)
      for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next)
        if (l->label == nullptr) abort();
    VEXKM_FreeLabelList(list);
  }
  (void)VEXKM_GetKeystoreType(h);
}

// ---------------------------------------------------------------- seeds

struct Material {
  VEXBuffer cert, request, epki;
};

VEXBuffer derOf(int (*i2d)(const void*, unsigned char**), const void* object) {
  unsigned char* out = nullptr;
  int n = i2d(object, &out);
  if (n <= 0) abort();
  VEXBuffer b(out, static_cast<size_t>(n));
  OPENSSL_free(out);
  return b;
}

// A P-256 key, its self-signed certificate and a certification request, the
// key encrypted by the library as it stores keys.
Material makeMaterial() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
  if (!key || !cert || !req) abort();
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 3650);
  X509_set_pubkey(cert.get(), key.get());
  X509_REQ_set_subject_name(req.get(), name);
  X509_REQ_set_pubkey(req.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0 || X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0)
    abort();
  Material m;
  m.cert = derOf(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_X509), cert.get());
  m.request = derOf(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_X509_REQ), req.get());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(EVP_PKEY2PKCS8(key.get()),
                                                                              PKCS8_PRIV_KEY_INFO_free);
  VEXBuffer clear = derOf(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_PKCS8_PRIV_KEY_INFO), p8.get());
  clear.setSensitive(true);
  m.epki = KMCMS_EncryptPrivateKeyInfoDER(clear, VEXBuffer(kPassword, std::strlen(kPassword)), 1);
  return m;
}

enum Fill { kEmpty, kDefaultCAs, kKeys, kRequest };

// A set made by the engine with a one-round key derivation (so that a run
// costs microseconds, not the 100,000 rounds of a new database), then filled
// through the library like any open database.
void makeSet(const std::string& base, Fill fill, const Material& m) {
  VEXDBEngine::CreateOptions o;
  o.iterations = 1;
  VEXDBEngine::create({base + ".kdb", base + ".rdb", base + ".crl"}, VEXBuffer(kPassword, std::strlen(kPassword)), o);
  VEXKM_DB_HANDLE h = 0;
  if (VEXKM_OpenKeyDb2((base + ".kdb").c_str(), kPassword, &h) != 0) abort();
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (DBList_getOpenDBEntry(h, entry) != 0) abort();
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  bool ok = true;
  switch (fill) {
    case kEmpty: break;
    case kDefaultCAs: ok = VEXKM_StoreCATrust(h, 1) == 0 && VEXKM_StoreCATrust(h, 2) == 0; break;
    case kKeys:
      ok = store->insertItem(VEXEncKeyCertItem(m.epki, VEXCertItem(m.cert, VEXString("fuzz key"), 2))) &&
           store->insertItem(VEXKeyItem(m.epki, VEXString("bare key")));
      break;
    case kRequest:
      ok = store->insertItem(VEXKeyCertReqItem(m.request, VEXKeyItem(m.epki, VEXString("")), VEXString("fuzz request")));
      break;
  }
  if (!ok || VEXKM_CloseKeyDb(h) != 0) abort();
  // Small pages keep the seeds small (an empty set is some 40 KB in 4 KB
  // pages) and put the certificates on overflow pages.
  for (const char* ext : {".kdb", ".rdb"}) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((base + ext).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA page_size=512; VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK)
      abort();
    sqlite3_close(db);
  }
  // The seed is a database that opens and lists.
  if (VEXKM_OpenKeyDbMode2((base + ".kdb").c_str(), kPassword, "ro", &h) != 0) abort();
  VEXKM_LabelList* list = nullptr;
  if (VEXKM_GetKeyDbLabelList(h, &list) != 0 || (fill == kDefaultCAs && list == nullptr)) abort();
  VEXKM_FreeLabelList(list);
  VEXKM_CloseKeyDb(h);
}

void writeSeed(const std::string& path, bool withRdb, const std::string& kdb, const std::string& rdb) {
  std::string seed;
  if (!withRdb) {
    seed = std::string(1, '\0') + kdb;
  } else {
    uint32_t n = static_cast<uint32_t>(kdb.size());
    seed = std::string(1, '\1');
    for (int shift : {24, 16, 8, 0}) seed += static_cast<char>((n >> shift) & 0xff);
    seed += kdb + rdb;
  }
  writeFile(path, reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
}

void makeSeeds(const std::string& out) {
  if (VEXKM_Init() != 0) abort();
  Material m = makeMaterial();
  struct Seed {
    const char* name;
    Fill fill;
    bool withRdb;
  } seeds[] = {{"empty", kEmpty, false},     {"empty-pair", kEmpty, true}, {"cas", kDefaultCAs, false},
               {"keys", kKeys, false},       {"request-pair", kRequest, true}};
  const std::string& dir = workspace().dir;
  for (const Seed& s : seeds) {
    std::string base = dir + "/" + s.name;
    makeSet(base, s.fill, m);
    writeSeed(out + "/" + s.name, s.withRdb, readFile(base + ".kdb"), readFile(base + ".rdb"));
    VEXKM_RemoveKeyDb((base + ".kdb").c_str());
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* out = std::getenv("VEXKM_FUZZ_MAKE_SEEDS")) {
    makeSeeds(out);
    std::exit(0);
  }
  if (VEXKM_Init() != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Workspace& w = workspace();
  ::unlink(w.kdb.c_str());
  ::unlink(w.rdb.c_str());
  if (entries(w.dir) != 0) abort();  // the last run left a file behind
  size_t kdbLength = size - 1, kdbAt = 1;
  bool withRdb = (data[0] & 1) != 0;
  if (withRdb) {
    if (size < 5) return 0;
    uint32_t n = (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
    kdbAt = 5;
    kdbLength = n < size - 5 ? n : size - 5;
    writeFile(w.rdb, data + kdbAt + kdbLength, size - kdbAt - kdbLength);
  }
  writeFile(w.kdb, data + kdbAt, kdbLength);
  size_t before = entries(w.dir);

  VEXKM_DB_HANDLE h = 0;
  if (VEXKM_OpenKeyDbMode2(w.kdb.c_str(), kPassword, "ro", &h) == 0) {
    listAll(h);
    VEXKM_CloseKeyDb(h);
  } else if (h != 0) {
    abort();  // a failed open hands out no handle
  }
  if (entries(w.dir) != before) abort();  // a read-only open made a file
  return 0;
}
