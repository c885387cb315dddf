/* Our side of the peer benchmark (bench/peers/peers.py), as a caller of
 * libvexkm.so sees it.
 *
 *   vexkm_peer gen DIR          the shared data set, made in-process with
 *                               libcrypto (seconds, where one openssl process
 *                               per certificate would take minutes)
 *   vexkm_peer setup DIR        the vexkm databases of the data set
 *   vexkm_peer inproc DIR       every row timed in this process (ms, median)
 *   vexkm_peer list|keys|lookup|export|p12list|validate DIR
 *                               one row as a whole process, as the peers'
 *                               command-line tools are timed
 *                               (validate and inproc read the chain's CRLs from
 *                               the directory VEXKM_PEER_LDAP=HOST:PORT names)
 *
 * The data set: one EC CA; 200 EC keys with certificates "key-NNN" and 9,800
 * certificates "cert-NNNNN" (fewer with VEXKM_PEER_CERTS) (sharing one public key: only their names and
 * serials matter here), all in big.p12 and all.pem; p2000.p12 with one key
 * and 2,000 certificates; a root, an intermediate and a leaf with a CRL of
 * 1,000 entries by the intermediate. */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vexkm.h"

#define PEER_PW "peer-Pw-1"
#define N_KEYS 200
#define P2000 2000
/* The number of certificates (10,000 unless the data set is made smaller:
 * VEXKM_PEER_CERTS, at least N_KEYS; then p2000.p12 holds at most that
 * many). */
static int N_CERTS = 10000;
#define N_REVOKED 1000

static void die(const char* what) {
  fprintf(stderr, "vexkm_peer: %s failed\n", what);
  exit(1);
}
static void check(int rc, const char* what) {
  if (rc != 0) {
    fprintf(stderr, "vexkm_peer: %s gave %d\n", what, rc);
    exit(1);
  }
}

static char* path(const char* dir, const char* name) {
  static char buf[4][4096];
  static int next = 0;
  char* p = buf[next++ % 4];
  snprintf(p, sizeof buf[0], "%s/%s", dir, name);
  return p;
}

/* ------------------------------------------------------------- data set */

static void addExt(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* e = X509V3_EXT_conf_nid(NULL, ctx, nid, value);
  if (e == NULL || !X509_add_ext(x, e, -1)) die("extension");
  X509_EXTENSION_free(e);
}

static X509* makeCert(const char* cn, long serial, EVP_PKEY* pub, X509* issuer, EVP_PKEY* issuerKey, int ca) {
  X509* x = X509_new();
  if (x == NULL) die("X509_new");
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Vex Peer Bench", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn, -1, -1, 0);
  X509_set_issuer_name(x, issuer != NULL ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x, pub);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer != NULL ? issuer : x, x, NULL, NULL, 0);
  addExt(x, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  addExt(x, &ctx, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  addExt(x, &ctx, NID_subject_key_identifier, "hash");
  if (issuer != NULL) addExt(x, &ctx, NID_authority_key_identifier, "keyid");
  if (!X509_sign(x, issuerKey, EVP_sha256())) die("X509_sign");
  return x;
}

static EVP_PKEY* ecKey(void) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == NULL) die("EVP_EC_gen");
  return k;
}

static void writeCertPem(const char* file, X509* x) {
  FILE* f = fopen(file, "w");
  if (f == NULL || !PEM_write_X509(f, x)) die(file);
  fclose(f);
}

static void writeP12(const char* file, X509** certs, const char** names, int nCerts, EVP_PKEY** keys,
                     int nKeys) {
  STACK_OF(PKCS12_SAFEBAG)* certBags = NULL;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = NULL;
  STACK_OF(PKCS7)* safes = NULL;
  const int iter = 2048;
  for (int i = 0; i < nCerts; ++i) {
    PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certBags, certs[i]);
    if (bag == NULL || !PKCS12_add_friendlyname(bag, names[i], -1)) die("cert bag");
    if (i < nKeys) {
      /* Keys go with the first nKeys certificates, matched by the
       * certificate's SHA-1 as the local key id. */
      unsigned char id[EVP_MAX_MD_SIZE];
      unsigned int idLen = 0;
      X509_digest(certs[i], EVP_sha1(), id, &idLen);
      if (!PKCS12_add_localkeyid(bag, id, (int)idLen)) die("local key id");
      PKCS12_SAFEBAG* kb = PKCS12_add_key(&keyBags, keys[i], 0, iter, NID_aes_256_cbc, PEER_PW);
      if (kb == NULL || !PKCS12_add_friendlyname(kb, names[i], -1) || !PKCS12_add_localkeyid(kb, id, (int)idLen))
        die("key bag");
    }
  }
  if (!PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, iter, PEER_PW)) die("cert safe");
  if (keyBags != NULL && !PKCS12_add_safe(&safes, keyBags, -1, 0, NULL)) die("key safe");
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  if (p12 == NULL || !PKCS12_set_mac(p12, PEER_PW, -1, NULL, 0, iter, EVP_sha256())) die("PKCS12");
  FILE* f = fopen(file, "wb");
  if (f == NULL || !i2d_PKCS12_fp(f, p12)) die(file);
  fclose(f);
  PKCS12_free(p12);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
}

static int gen(const char* dir) {
  EVP_PKEY* caKey = ecKey();
  X509* ca = makeCert("Peer CA", 1, caKey, NULL, caKey, 1);
  writeCertPem(path(dir, "ca.pem"), ca);
  EVP_PKEY* shared = ecKey();
  X509** certs = calloc(N_CERTS, sizeof *certs);
  const char** names = calloc(N_CERTS, sizeof *names);
  EVP_PKEY** keys = calloc(N_KEYS, sizeof *keys);
  if (certs == NULL || names == NULL || keys == NULL) die("calloc");
  FILE* all = fopen(path(dir, "all.pem"), "w");
  if (all == NULL) die("all.pem");
  for (int i = 0; i < N_CERTS; ++i) {
    char cn[32];
    if (i < N_KEYS)
      snprintf(cn, sizeof cn, "key-%03d", i);
    else
      snprintf(cn, sizeof cn, "cert-%05d", i);
    names[i] = strdup(cn);
    EVP_PKEY* pub = shared;
    if (i < N_KEYS) pub = keys[i] = ecKey();
    certs[i] = makeCert(cn, 1000 + i, pub, ca, caKey, 0);
    PEM_write_X509(all, certs[i]);
  }
  fclose(all);
  FILE* kall = fopen(path(dir, "keys.pem"), "w");
  if (kall == NULL) die("keys.pem");
  for (int i = 0; i < N_KEYS; ++i)
    if (!PEM_write_PrivateKey(kall, keys[i], NULL, NULL, 0, NULL, NULL)) die("keys.pem");
  fclose(kall);
  writeP12(path(dir, "big.p12"), certs, names, N_CERTS, keys, N_KEYS);
  writeP12(path(dir, "p2000.p12"), certs, names, N_CERTS < P2000 ? N_CERTS : P2000, keys, 1);
  /* The key the export row exports, also in the clear for openssl. */
  writeCertPem(path(dir, "key-100.crt"), certs[100]);
  FILE* kf = fopen(path(dir, "key-100.key"), "w");
  if (kf == NULL || !PEM_write_PrivateKey(kf, keys[100], NULL, NULL, 0, NULL, NULL)) die("key-100.key");
  fclose(kf);

  /* The three-level chain and the intermediate's CRL. */
  EVP_PKEY* rootKey = ecKey();
  EVP_PKEY* intKey = ecKey();
  EVP_PKEY* leafKey = ecKey();
  X509* root = makeCert("Peer Chain Root", 1, rootKey, NULL, rootKey, 1);
  X509* inter = makeCert("Peer Chain Intermediate", 2, intKey, root, rootKey, 1);
  X509* leaf = makeCert("Peer Chain Leaf", 3, leafKey, inter, intKey, 0);
  writeCertPem(path(dir, "root.pem"), root);
  writeCertPem(path(dir, "int.pem"), inter);
  writeCertPem(path(dir, "leaf.pem"), leaf);
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(inter));
  ASN1_TIME* last = X509_gmtime_adj(NULL, -3600);
  ASN1_TIME* next = X509_gmtime_adj(NULL, 86400L * 30);
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  for (int i = 0; i < N_REVOKED; ++i) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* s = ASN1_INTEGER_new();
    ASN1_INTEGER_set(s, 100000 + i);
    X509_REVOKED_set_serialNumber(r, s);
    X509_REVOKED_set_revocationDate(r, last);
    X509_CRL_add0_revoked(crl, r);
    ASN1_INTEGER_free(s);
  }
  X509_CRL_sort(crl);
  if (!X509_CRL_sign(crl, intKey, EVP_sha256())) die("X509_CRL_sign");
  FILE* cf = fopen(path(dir, "crl.pem"), "w");
  if (cf == NULL || !PEM_write_X509_CRL(cf, crl)) die("crl.pem");
  fclose(cf);
  cf = fopen(path(dir, "crl.der"), "wb");
  if (cf == NULL || !i2d_X509_CRL_fp(cf, crl)) die("crl.der");
  fclose(cf);
  printf("data set: %d certificates, %d keys, %d in p2000.p12, CRL of %d\n", N_CERTS, N_KEYS,
         N_CERTS < P2000 ? N_CERTS : P2000, N_REVOKED);
  return 0;
}

/* --------------------------------------------------------- vexkm side */

static unsigned char* derOf(const char* file, uint32_t* len) {
  FILE* f = fopen(file, "r");
  if (f == NULL) die(file);
  X509* x = PEM_read_X509(f, NULL, NULL, NULL);
  fclose(f);
  if (x == NULL) die(file);
  unsigned char* der = NULL;
  int n = i2d_X509(x, &der);
  X509_free(x);
  if (n <= 0) die("i2d_X509");
  *len = (uint32_t)n;
  return der;
}

static void storeCa(VEXKM_DB_HANDLE h, const char* file, const char* label) {
  uint32_t len = 0;
  unsigned char* der = derOf(file, &len);
  check(VEXKM_StoreCACert(h, der, len, label), label);
  OPENSSL_free(der);
}

/* The vexkm database gets the CA first (stored as a trusted root), then
 * every certificate and key of big.p12 in one import, as NSS's side loads
 * it with pk12util; the keys go in encrypted under the database password.
 * The import reads its source once and stores each item at a cost that
 * does not grow with the database. */
static int setup(const char* dir) {
  VEXKM_DB_HANDLE h = 0;
  VEXKM_RemoveKeyDb(path(dir, "vex.kdb"));
  check(VEXKM_CreateNewKeyDbEx(path(dir, "vex.kdb"), PEER_PW, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h), "create vex.kdb");
  storeCa(h, path(dir, "ca.pem"), "Peer CA");
  check(VEXKM_ImportKeysFromPFXFile(h, path(dir, "big.p12"), PEER_PW), "import big.p12");
  check(VEXKM_CloseKeyDb(h), "close");

  VEXKM_RemoveKeyDb(path(dir, "chain.kdb"));
  check(VEXKM_CreateNewKeyDbEx(path(dir, "chain.kdb"), PEER_PW, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h),
        "create chain.kdb");
  storeCa(h, path(dir, "root.pem"), "root");
  storeCa(h, path(dir, "int.pem"), "int");
  uint32_t len = 0;
  unsigned char* der = derOf(path(dir, "leaf.pem"), &len);
  check(VEXKM_InsertKey(h, "leaf", len, der, 0, NULL, 1, 0), "leaf");
  OPENSSL_free(der);
  check(VEXKM_CloseKeyDb(h), "close");
  return 0;
}

static VEXKM_DB_HANDLE openDb(const char* file) {
  VEXKM_DB_HANDLE h = 0;
  check(VEXKM_OpenKeyDbMode2(file, PEER_PW, "ro", &h), file);
  return h;
}

static int countLabels(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = NULL;
  check(VEXKM_GetKeyDbLabelList(h, &list), "label list");
  int n = 0;
  for (VEXKM_LabelList* l = list; l != NULL; l = l->next) ++n;
  VEXKM_FreeLabelList(list);
  return n;
}

static int countKeys(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = NULL;
  check(VEXKM_GetKeyDbLabelList(h, &list), "label list");
  int n = 0;
  for (VEXKM_LabelList* l = list; l != NULL; l = l->next) {
    unsigned char present = 0;
    check(VEXKM_IsPrivateKeyPresent(h, l->label, &present), "key present");
    n += present;
  }
  VEXKM_FreeLabelList(list);
  return n;
}

/* A certificate half-way through the store. */
static const char* lookupLabel(void) {
  static char label[32];
  snprintf(label, sizeof label, "cert-%05d", N_CERTS / 2);
  return label;
}

static void lookup(VEXKM_DB_HANDLE h) {
  VEXKM_KeyItem* item = NULL;
  check(VEXKM_GetKeyItemByLabel(h, lookupLabel(), &item), "look-up");
  VEXKM_FreeKeyItem(item);
}

static void exportOne(VEXKM_DB_HANDLE h, const char* out) {
  VEXKM_LabelList one = {(char*)"key-100", NULL};
  unsigned char* data = NULL;
  uint32_t len = 0;
  check(VEXKM_ExportKeysToPFXData(h, &data, &len, PEER_PW, &one, 0), "export");
  FILE* f = fopen(out, "wb");
  if (f == NULL || fwrite(data, 1, len, f) != len) die(out);
  fclose(f);
  VEXKM_Free(data);
}

static int p12List(const char* file) {
  VEXKM_DB_HANDLE h = openDb(file);
  int n = countLabels(h);
  check(VEXKM_CloseKeyDb(h), "close");
  return n;
}

/* The chain database holds no CRL (no exported call stores one there): the
 * CRLs come from the directory peers.py starts (VEXKM_PEER_LDAP=HOST:PORT),
 * the validator's first CRL source, asked at every validation. Without it
 * the row would validate with no CRL at all, so it is required. The X.509
 * validator checks the leaf against its issuer's CRL, as openssl's
 * -crl_check does; PKIX would also ask the root's entry for an ARL, which
 * the data set has none of (and the peers do not ask for). */
static void useDirectory(VEXKM_DB_HANDLE h) {
  const char* where = getenv("VEXKM_PEER_LDAP");
  const char* colon = where != NULL ? strrchr(where, ':') : NULL;
  if (colon == NULL) {
    fprintf(stderr, "vexkm_peer: validate needs VEXKM_PEER_LDAP=HOST:PORT (the CRL's directory)\n");
    exit(1);
  }
  char host[256];
  snprintf(host, sizeof host, "%.*s", (int)(colon - where), where);
  VEXKM_CERTVAL_HANDLE v = 0;
  check(VEXKM_CreateCertChainValidator(h, VEXKM_VALIDATOR_X509, &v), "validator");
  VEXKM_LDAPConnInfo* rec = NULL;
  int32_t failed = 0;
  check(VEXKM_CreateLDAPConnInfoEx(host, atoi(colon + 1), NULL, NULL, NULL, 3, &rec, &failed), "directory");
  if (failed != 0) die("directory connect");
  check(VEXKM_InsertLDAPConnInfo(v, rec), "insert directory");
  VEXKM_FreeLDAPConnInfo(&rec);
}

static void validate(VEXKM_DB_HANDLE h) {
  unsigned char validity = 0;
  check(VEXKM_ValidateCert(h, "leaf", &validity), "validate");
  if (validity != 1) die("validity");
}

static double nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int cmpDouble(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

#define REPS 5
#define TIMED(name, stmt)                                              \
  do {                                                                 \
    double t[REPS];                                                    \
    for (int r = 0; r < REPS; ++r) {                                   \
      double start = nowMs();                                          \
      stmt;                                                            \
      t[r] = nowMs() - start;                                          \
    }                                                                  \
    qsort(t, REPS, sizeof t[0], cmpDouble);                            \
    printf("%s\t%.3f\n", name, t[REPS / 2]);                           \
  } while (0)

/* The database is open already for the in-process rows (opening costs the
 * password's key derivation, which the peers' databases pay differently);
 * the PKCS#12 row includes its open, as the row's name says. */
static int inproc(const char* dir) {
  VEXKM_DB_HANDLE h = openDb(path(dir, "vex.kdb"));
  VEXKM_DB_HANDLE chain = openDb(path(dir, "chain.kdb"));
  useDirectory(chain);
  int labels = 0, keys = 0;
  TIMED("list", labels = countLabels(h));
  TIMED("lookup", lookup(h));
  TIMED("keys", keys = countKeys(h));
  TIMED("export", exportOne(h, path(dir, "vex-export.p12")));
  TIMED("p12list", p12List(path(dir, "p2000.p12")));
  TIMED("validate", validate(chain));
  fprintf(stderr, "vexkm: %d labels, %d keys\n", labels, keys);
  VEXKM_CloseKeyDb(chain);
  VEXKM_CloseKeyDb(h);
  return 0;
}

/* One row as a whole process: start, open, do, close. */
static int oneRow(const char* row, const char* dir) {
  if (strcmp(row, "p12list") == 0) {
    printf("%d\n", p12List(path(dir, "p2000.p12")));
    return 0;
  }
  VEXKM_DB_HANDLE h = openDb(path(dir, strcmp(row, "validate") == 0 ? "chain.kdb" : "vex.kdb"));
  if (strcmp(row, "list") == 0)
    printf("%d\n", countLabels(h));
  else if (strcmp(row, "keys") == 0)
    printf("%d\n", countKeys(h));
  else if (strcmp(row, "lookup") == 0)
    lookup(h);
  else if (strcmp(row, "export") == 0)
    exportOne(h, path(dir, "vex-export.p12"));
  else if (strcmp(row, "validate") == 0) {
    useDirectory(h);
    validate(h);
  }
  else
    die(row);
  return VEXKM_CloseKeyDb(h);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vexkm_peer gen|setup|inproc|list|keys|lookup|export|p12list|validate DIR\n");
    return 2;
  }
  const char* n = getenv("VEXKM_PEER_CERTS");
  if (n != NULL && atoi(n) >= N_KEYS) N_CERTS = atoi(n);
  if (strcmp(argv[1], "gen") == 0) return gen(argv[2]);
  check(VEXKM_Init(), "VEXKM_Init");
  if (strcmp(argv[1], "setup") == 0) return setup(argv[2]);
  if (strcmp(argv[1], "inproc") == 0) return inproc(argv[2]);
  return oneRow(argv[1], argv[2]);
}
