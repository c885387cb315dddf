// The companion validators against `openssl verify`: chains made here with
// openssl req / ca, validated by both, from every kind of source (memory, a
// native key database as a store and through its manager, a PKCS#12 store).
// Each row must give OpenSSL's verdict, and a failure our status for
// OpenSSL's reason.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkcs12_testutil.h"
#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexp12datastoreimpl.h"
#include "vexp12items.h"
#include "vexpasswordencryptor.h"
#include "vexutility_datastore.h"
#include "vexvaldatasource.h"
#include "vexvalidator.h"
#include "vexvalmanager.h"
#include "vexvalmethod.h"
#include "vexvalstatus.h"

namespace {

using p12test::run;

// One small PKI per key family, made once for the whole program.
class Pki {
 public:
  explicit Pki(const vexkmtest::TempDir& dir) : dir_(dir) {}

  const std::string& dir() const { return dir_.path(); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  VEXBuffer der(const std::string& name) const { return ders_.at(name); }

  // Key family: "rsa", "ec", "pss" (RSA-PSS signatures, SHA-256), "sha3"
  // (ECDSA with SHA3-256).
  void build(const std::string& fam) {
    std::string keyAlg = (fam == "rsa" || fam == "pss") ? "RSA" : "EC";
    std::vector<std::string> sig;
    if (fam == "pss") sig = {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"};
    std::string md = fam == "sha3" ? "sha3-256" : "sha256";
    key(fam + "-root", keyAlg);
    key(fam + "-int", keyAlg);
    key(fam + "-leaf", keyAlg);
    caDir(fam + "-rootca", md);
    caDir(fam + "-intca", md);
    // The root: self-signed.
    std::vector<std::string> req = {"openssl", "req", "-x509", "-new", "-key", path(fam + "-root.key"),
                                    "-subj", "/CN=" + fam + " root", "-days", "3650", "-config",
                                    path(fam + "-rootca.cnf"), "-extensions", "v3_ca", "-" + md,
                                    "-out", path(fam + "-root.pem")};
    req.insert(req.end(), sig.begin(), sig.end());
    exec(req);
    load(fam + "-root");
    issue(fam, "rootca", fam + "-root", fam + "-int", "/CN=" + fam + " int", "v3_ca", {}, sig);
    issue(fam, "intca", fam + "-int", fam + "-leaf", "/CN=" + fam + " leaf", "v3_leaf", {}, sig);
    if (fam == "rsa") {
      // The faults, each in its own certificate.
      issue(fam, "intca", fam + "-int", "rsa-expired", "/CN=expired", "v3_leaf",
            {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"}, sig);
      issue(fam, "intca", fam + "-int", "rsa-future", "/CN=future", "v3_leaf",
            {"-startdate", "20400101000000Z", "-enddate", "20410101000000Z"}, sig);
      issue(fam, "intca", fam + "-int", "rsa-unknown", "/CN=unknown ext", "v3_unknown", {}, sig);
      issue(fam, "intca", fam + "-int", "rsa-unknowncrit", "/CN=unknown critical ext",
            "v3_unknown_crit", {}, sig);
      key("rsa-nobc", "RSA");
      issue(fam, "rootca", fam + "-root", "rsa-nobc", "/CN=no basic constraints", "v3_nobc", {}, sig);
      caDir("rsa-nobcca", md);
      issue(fam, "nobcca", "rsa-nobc", "rsa-nobcleaf", "/CN=under no bc", "v3_leaf", {}, sig);
      // Key rollover: the root's new key, certified under the old one with
      // the same name (self-issued, not self-signed), signs a leaf.
      key("rsa-newroot", "RSA");
      issue(fam, "rootca", fam + "-root", "rsa-newroot", "/CN=rsa root", "v3_ca", {}, sig);
      caDir("rsa-newrootca", md);
      issue(fam, "newrootca", "rsa-newroot", "rsa-rolled", "/CN=rolled over", "v3_leaf", {}, sig);
      // A CRL-signing key of the intermediate apart from its certificate
      // signing key: same name, certified by the root for CRL signing only.
      key("rsa-crlsigner", "RSA");
      issue(fam, "rootca", fam + "-root", "rsa-crlsigner", "/CN=rsa int", "v3_crlsign", {}, sig);
      // An indirect CRL: a CRL authority of its own name, named as cRLIssuer
      // in the leaf's distribution point, issues the CRL that covers it.
      key("rsa-crlauth", "RSA");
      issue(fam, "rootca", fam + "-root", "rsa-crlauth", "/CN=crl authority", "v3_crlsign", {}, sig);
      caDir("rsa-crlauthca", md);
      issue(fam, "intca", fam + "-int", "rsa-indirect", "/CN=indirect", "v3_indirect", {}, sig);
    }
    // Every family gets a revoked leaf; the CRLs of the root and of the
    // intermediate are made after the revocation.
    issue(fam, "intca", fam + "-int", fam + "-revoked", "/CN=" + fam + " revoked", "v3_leaf", {}, sig);
    exec({"openssl", "ca", "-batch", "-config", path(fam + "-intca.cnf"), "-cert", path(fam + "-int.pem"),
          "-keyfile", path(fam + "-int.key"), "-revoke", path(fam + "-revoked.pem")});
    crl(fam + "-rootca", fam + "-root", fam + "-root.crl", {}, sig);
    crl(fam + "-intca", fam + "-int", fam + "-int.crl", {}, sig);
    if (fam == "rsa") {
      crl(fam + "-intca", fam + "-int", "rsa-int-expired.crl",
          {"-crl_lastupdate", "20200101000000Z", "-crl_nextupdate", "20200201000000Z"}, sig);
      crl(fam + "-intca", "rsa-crlsigner", "rsa-int-bysigner.crl", {"-crlexts", "crl_ext"}, sig);
      crl("rsa-crlauthca", "rsa-crlauth", "rsa-indirect.crl", {"-crlexts", "indirect_ext"}, sig);
      // A revocation after rsa-int.crl (CRL number 0x1000, the first of the
      // intermediate) that only a delta CRL on that base carries.
      // The leaf names where its delta CRLs are (freshestCRL): only then
      // are deltas consulted for it.
      issue(fam, "intca", fam + "-int", "rsa-later", "/CN=revoked later", "v3_fresh", {}, sig);
      exec({"openssl", "ca", "-batch", "-config", path("rsa-intca.cnf"), "-cert", path("rsa-int.pem"),
            "-keyfile", path("rsa-int.key"), "-revoke", path("rsa-later.pem")});
      crl(fam + "-intca", fam + "-int", "rsa-int-delta.crl", {"-crlexts", "delta_ext"}, sig);
    }
    // A leaf whose signature is damaged (last byte of the signature value).
    VEXBuffer bad = der(fam + "-leaf");
    bad.data()[bad.length() - 1] ^= 0x01;
    ders_[fam + "-badsig"] = bad;
    writePem(fam + "-badsig", bad);
  }

  // PEM file of the named certificates or CRLs (".crl" names).
  std::string pemOf(const std::vector<std::string>& names, const std::string& file) const {
    std::ofstream out(path(file));
    for (const std::string& n : names) {
      std::ifstream in(path(n.ends_with(".crl") ? n + ".pem" : n + ".pem"));
      out << in.rdbuf();
    }
    return path(file);
  }

 private:
  static void exec(const std::vector<std::string>& args) {
    auto r = run(args);
    if (r.status != 0) {
      std::string cmd;
      for (auto& a : args) cmd += a + " ";
      throw std::runtime_error(cmd + ": " + r.output);
    }
  }
  void key(const std::string& name, const std::string& alg) {
    std::vector<std::string> a = {"openssl", "genpkey", "-algorithm", alg, "-out", path(name + ".key")};
    if (alg == "RSA") a.insert(a.end(), {"-pkeyopt", "rsa_keygen_bits:2048"});
    else a.insert(a.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
    exec(a);
  }
  void caDir(const std::string& name, const std::string& md) {
    std::string d = path(name);
    std::filesystem::create_directories(d + "/new");
    std::ofstream(d + "/index.txt").close();
    std::ofstream(d + "/serial") << "1000\n";
    std::ofstream(d + "/crlnumber") << "1000\n";
    std::ofstream cnf(path(name + ".cnf"));
    cnf << "[req]\ndistinguished_name = dn\n[dn]\n"
        << "[ca]\ndefault_ca = ca_default\n[ca_default]\ndir = " << d
        << "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/new\nserial = $dir/serial\n"
        << "crlnumber = $dir/crlnumber\ndefault_md = " << md
        << "\npolicy = pol\nunique_subject = no\ndefault_days = 3650\ndefault_crl_days = 30\n"
        << "[pol]\ncommonName = supplied\n"
        << "[v3_ca]\nbasicConstraints = critical,CA:true\nkeyUsage = critical,keyCertSign,cRLSign\n"
        << "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
        << "[v3_leaf]\nbasicConstraints = CA:false\nkeyUsage = digitalSignature\n"
        << "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
        << "[v3_nobc]\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
        << "[v3_unknown]\nbasicConstraints = CA:false\n1.2.3.4.5.6.7 = ASN1:UTF8String:tolerated\n"
        << "[v3_unknown_crit]\nbasicConstraints = CA:false\n"
        << "1.2.3.4.5.6.7 = critical,ASN1:UTF8String:refused\n"
        << "[v3_crlsign]\nkeyUsage = critical,cRLSign\nsubjectKeyIdentifier = hash\n"
        << "authorityKeyIdentifier = keyid\n"
        << "[v3_fresh]\nbasicConstraints = CA:false\nsubjectKeyIdentifier = hash\n"
        << "authorityKeyIdentifier = keyid\nfreshestCRL = URI:http://crl.invalid/delta.crl\n"
        << "[v3_indirect]\nbasicConstraints = CA:false\nsubjectKeyIdentifier = hash\n"
        << "authorityKeyIdentifier = keyid\ncrlDistributionPoints = indirect_dp\n"
        << "[indirect_dp]\nfullname = URI:http://crl.invalid/indirect.crl\nCRLissuer = dirName:crlauth_dn\n"
        << "[crlauth_dn]\nCN = crl authority\n"
        << "[indirect_ext]\nauthorityKeyIdentifier = keyid:always\n"
        << "issuingDistributionPoint = critical,@indirect_idp\n"
        << "[indirect_idp]\nfullname = URI:http://crl.invalid/indirect.crl\nindirectCRL = TRUE\n"
        << "[crl_ext]\nauthorityKeyIdentifier = keyid:always\n"
        << "[delta_ext]\n2.5.29.27 = critical,DER:02:02:10:00\n";
  }
  void issue(const std::string& fam, const std::string& ca, const std::string& caName,
             const std::string& name, const std::string& subj, const std::string& ext,
             const std::vector<std::string>& dates, const std::vector<std::string>& sig) {
    if (!std::filesystem::exists(path(name + ".key"))) key(name, fam == "rsa" || fam == "pss" ? "RSA" : "EC");
    exec({"openssl", "req", "-new", "-key", path(name + ".key"), "-subj", subj, "-config",
          path(fam + "-rootca.cnf"), "-out", path(name + ".csr")});
    std::string caCnf = path(fam + "-" + ca + ".cnf");
    std::vector<std::string> a = {"openssl", "ca", "-batch", "-notext", "-config", caCnf, "-cert",
                                  path(caName + ".pem"), "-keyfile", path(caName + ".key"),
                                  "-extensions", ext, "-in", path(name + ".csr"), "-out", path(name + ".pem")};
    a.insert(a.end(), dates.begin(), dates.end());
    a.insert(a.end(), sig.begin(), sig.end());
    exec(a);
    load(name);
  }
  void crl(const std::string& ca, const std::string& caName, const std::string& file,
           const std::vector<std::string>& dates, const std::vector<std::string>& sig) {
    std::vector<std::string> a = {"openssl", "ca", "-batch", "-gencrl", "-config", path(ca + ".cnf"),
                                  "-cert", path(caName + ".pem"), "-keyfile", path(caName + ".key"),
                                  "-out", path(file + ".pem")};
    a.insert(a.end(), dates.begin(), dates.end());
    a.insert(a.end(), sig.begin(), sig.end());
    exec(a);
    exec({"openssl", "crl", "-in", path(file + ".pem"), "-outform", "DER", "-out", path(file + ".der")});
    ders_[file] = p12test::readFile(path(file + ".der"));
  }
  void load(const std::string& name) {
    exec({"openssl", "x509", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name + ".der")});
    ders_[name] = p12test::readFile(path(name + ".der"));
  }
  void writePem(const std::string& name, const VEXBuffer& d) {
    p12test::writeFile(path(name + ".der"), d);
    exec({"openssl", "x509", "-inform", "DER", "-in", path(name + ".der"), "-out", path(name + ".pem")});
  }

  const vexkmtest::TempDir& dir_;
  std::map<std::string, VEXBuffer> ders_;
};

// A chain as the validators and `openssl verify` get it.
struct Case {
  const char* name;
  std::vector<std::string> anchors;    // trusted
  std::vector<std::string> untrusted;  // chain certificates, never anchors
  std::vector<std::string> crls;       // with CRLs, every certificate is checked
  std::string leaf;
  long status;  // our status (0: valid)
};

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"rsa_valid", {"rsa-root"}, {"rsa-int"}, {}, "rsa-leaf", 0},
      {"rsa_valid_crls", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-leaf", 0},
      {"root_untrusted", {}, {"rsa-root", "rsa-int"}, {}, "rsa-leaf", VEXErr::VALIDATION_ROOT_NOT_TRUSTED},
      {"root_only_untrusted_self", {}, {}, {}, "rsa-root", VEXErr::VALIDATION_ROOT_NOT_TRUSTED},
      {"root_trusted_self", {"rsa-root"}, {}, {}, "rsa-root", 0},
      {"intermediate_missing", {"rsa-root"}, {}, {}, "rsa-leaf", VEXErr::VALIDATION_INVALID_CHAIN},
      {"expired", {"rsa-root"}, {"rsa-int"}, {}, "rsa-expired", VEXErr::VALIDATION_VALIDITY_2},
      {"not_yet_valid", {"rsa-root"}, {"rsa-int"}, {}, "rsa-future", VEXErr::VALIDATION_VALIDITY},
      {"rsa_wrong_signature", {"rsa-root"}, {"rsa-int"}, {}, "rsa-badsig", VEXErr::VALIDATION_SIGNATURE},
      {"rsa_revoked", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-revoked",
       VEXErr::VALIDATION_CERT_REVOKED},
      {"revoked_unseen_without_crls", {"rsa-root"}, {"rsa-int"}, {}, "rsa-revoked", 0},
      {"crl_expired", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int-expired.crl"}, "rsa-leaf",
       VEXErr::VALIDATION_NO_AVAILABLE_CRL_DATASOURCE},
      {"crl_missing_for_intermediate", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl"}, "rsa-leaf",
       VEXErr::VALIDATION_NO_AVAILABLE_CRL_DATASOURCE},
      {"ca_without_basic_constraints", {"rsa-root"}, {"rsa-nobc"}, {}, "rsa-nobcleaf",
       VEXErr::VALIDATION_BASIC_CONSTRAINTS},
      {"unknown_noncritical_extension", {"rsa-root"}, {"rsa-int"}, {}, "rsa-unknown", 0},
      {"unknown_critical_extension", {"rsa-root"}, {"rsa-int"}, {}, "rsa-unknowncrit",
       VEXErr::VALIDATION_UNKNOWN_CRITICAL_EXTENSION},
      {"key_rollover_self_issued", {"rsa-root"}, {"rsa-newroot"}, {}, "rsa-rolled", 0},
      {"key_rollover_new_key_not_anchored", {}, {"rsa-newroot"}, {}, "rsa-rolled",
       VEXErr::VALIDATION_INVALID_CHAIN},
      {"separate_crl_signing_key", {"rsa-root"}, {"rsa-int", "rsa-crlsigner"},
       {"rsa-root.crl", "rsa-int-bysigner.crl"}, "rsa-leaf", 0},
      {"separate_crl_signing_key_revoked", {"rsa-root"}, {"rsa-int", "rsa-crlsigner"},
       {"rsa-root.crl", "rsa-int-bysigner.crl"}, "rsa-revoked", VEXErr::VALIDATION_CERT_REVOKED},
      {"crl_signer_unknown", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int-bysigner.crl"},
       "rsa-leaf", VEXErr::VALIDATION_NO_AVAILABLE_CRL_DATASOURCE},
      {"delta_crl_revokes", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl", "rsa-int-delta.crl"},
       "rsa-later", VEXErr::VALIDATION_CERT_REVOKED},
      {"base_crl_without_its_delta", {"rsa-root"}, {"rsa-int"}, {"rsa-root.crl", "rsa-int.crl"}, "rsa-later", 0},
      // Only the CRL authority's indirect CRL answers for the leaf (the
      // intermediate's own CRL is left out).
      {"indirect_crl_covers", {"rsa-root"}, {"rsa-int", "rsa-crlauth"}, {"rsa-root.crl", "rsa-indirect.crl"},
       "rsa-indirect", 0},
      {"indirect_crl_missing", {"rsa-root"}, {"rsa-int", "rsa-crlauth"}, {"rsa-root.crl"}, "rsa-indirect",
       VEXErr::VALIDATION_NO_AVAILABLE_CRL_DATASOURCE},
      {"indirect_crl_not_for_others", {"rsa-root"}, {"rsa-int", "rsa-crlauth"},
       {"rsa-root.crl", "rsa-indirect.crl"}, "rsa-leaf", VEXErr::VALIDATION_DIST_PTS_DONT_MATCH},
      {"ec_valid", {"ec-root"}, {"ec-int"}, {"ec-root.crl", "ec-int.crl"}, "ec-leaf", 0},
      {"ec_wrong_signature", {"ec-root"}, {"ec-int"}, {}, "ec-badsig", VEXErr::VALIDATION_SIGNATURE},
      {"ec_revoked", {"ec-root"}, {"ec-int"}, {"ec-root.crl", "ec-int.crl"}, "ec-revoked",
       VEXErr::VALIDATION_CERT_REVOKED},
      {"pss_valid", {"pss-root"}, {"pss-int"}, {"pss-root.crl", "pss-int.crl"}, "pss-leaf", 0},
      {"pss_wrong_signature", {"pss-root"}, {"pss-int"}, {}, "pss-badsig", VEXErr::VALIDATION_SIGNATURE},
      {"pss_revoked", {"pss-root"}, {"pss-int"}, {"pss-root.crl", "pss-int.crl"}, "pss-revoked",
       VEXErr::VALIDATION_CERT_REVOKED},
  };
  return c;
}

// Rows that OpenSSL 3.0's own verifier cannot judge: it does not tie ECDSA
// with SHA-3 to an EC key and stops at "unable to get local issuer
// certificate" (20) before any signature is checked. Ours must check them.
std::vector<Case> sha3Cases() {
  return {
      {"sha3_valid", {"sha3-root"}, {"sha3-int"}, {"sha3-root.crl", "sha3-int.crl"}, "sha3-leaf", 0},
      {"sha3_wrong_signature", {"sha3-root"}, {"sha3-int"}, {}, "sha3-badsig", VEXErr::VALIDATION_SIGNATURE},
      {"sha3_revoked", {"sha3-root"}, {"sha3-int"}, {"sha3-root.crl", "sha3-int.crl"}, "sha3-revoked",
       VEXErr::VALIDATION_CERT_REVOKED},
  };
}

// OpenSSL 3.0's openssl commands cannot write an RSA-PSS signature with
// SHA-3 digests (they fail to encode its parameters), so such certificates
// are put together here: PSS with SHA3-256, MGF1 with SHA3-256, salt 32.
X509_ALGOR* pssSha3Algorithm() {
  RSA_PSS_PARAMS* p = RSA_PSS_PARAMS_new();
  p->hashAlgorithm = X509_ALGOR_new();
  X509_ALGOR_set_md(p->hashAlgorithm, EVP_sha3_256());
  X509_ALGOR* mgfHash = X509_ALGOR_new();
  X509_ALGOR_set_md(mgfHash, EVP_sha3_256());
  ASN1_STRING* mgfParams = nullptr;
  ASN1_item_pack(mgfHash, ASN1_ITEM_rptr(X509_ALGOR), &mgfParams);
  X509_ALGOR_free(mgfHash);
  p->maskGenAlgorithm = X509_ALGOR_new();
  X509_ALGOR_set0(p->maskGenAlgorithm, OBJ_nid2obj(NID_mgf1), V_ASN1_SEQUENCE, mgfParams);
  p->saltLength = ASN1_INTEGER_new();
  ASN1_INTEGER_set(p->saltLength, 32);
  ASN1_STRING* params = nullptr;
  ASN1_item_pack(p, ASN1_ITEM_rptr(RSA_PSS_PARAMS), &params);
  RSA_PSS_PARAMS_free(p);
  X509_ALGOR* a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, params);
  return a;
}

VEXBuffer pssSha3Cert(EVP_PKEY* subjectKey, const char* subject, EVP_PKEY* issuerKey, const char* issuer,
                      long serial, bool ca) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  auto name = [](const char* cn) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return n;
  };
  X509_NAME* s = name(subject);
  X509_NAME* i = name(issuer);
  X509_set_subject_name(x, s);
  X509_set_issuer_name(x, i);
  X509_NAME_free(s);
  X509_NAME_free(i);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, subjectKey);
  if (ca) {
    X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(x, bc, -1);
    X509_EXTENSION_free(bc);
  }
  // The algorithm goes into both places a certificate names it; the
  // signature over the re-encoded to-be-signed part is made apart.
  X509_ALGOR* alg = pssSha3Algorithm();
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(&sig, &outer, x);
  X509_ALGOR_copy(const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(x)), alg);
  X509_ALGOR_copy(const_cast<X509_ALGOR*>(outer), alg);
  X509_ALGOR_free(alg);
  unsigned char* tbs = nullptr;
  int tbsLen = i2d_re_X509_tbs(x, &tbs);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit_ex(md, &pctx, "SHA3-256", nullptr, nullptr, issuerKey, nullptr);
  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
  EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha3_256());
  size_t sigLen = 0;
  EVP_DigestSign(md, nullptr, &sigLen, tbs, static_cast<size_t>(tbsLen));
  std::vector<unsigned char> value(sigLen);
  if (EVP_DigestSign(md, value.data(), &sigLen, tbs, static_cast<size_t>(tbsLen)) != 1)
    throw std::runtime_error("PSS-SHA3 signing");
  auto* bits = const_cast<ASN1_BIT_STRING*>(sig);
  ASN1_BIT_STRING_set(bits, value.data(), static_cast<int>(sigLen));
  // A whole number of bytes: no unused bits.
  bits->flags = (bits->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
  EVP_MD_CTX_free(md);
  OPENSSL_free(tbs);
  VEXBuffer der = p12test::derOf(x);
  X509_free(x);
  return der;
}

class Validation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vexkmtest::TempDir();
    pki_ = new Pki(*dir_);
    for (const char* fam : {"rsa", "ec", "pss", "sha3"}) pki_->build(fam);
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }

  // OpenSSL's X509_V_ERR reason for the row, 0 when it verifies.
  static int opensslVerdict(const Case& c) {
    std::vector<std::string> a = {"openssl", "verify", "-no-CApath", "-no-CAstore"};
    if (c.anchors.empty()) a.push_back("-no-CAfile");
    else a.insert(a.end(), {"-CAfile", pki_->pemOf(c.anchors, "anchors.pem")});
    if (!c.untrusted.empty()) a.insert(a.end(), {"-untrusted", pki_->pemOf(c.untrusted, "chain.pem")});
    if (!c.crls.empty()) a.insert(a.end(), {"-crl_check_all", "-extended_crl", "-use_deltas", "-CRLfile", pki_->pemOf(c.crls, "crls.pem")});
    a.push_back(pki_->path(c.leaf + ".pem"));
    auto r = run(a);
    if (r.status == 0) return 0;
    // "error 23 at 0 depth lookup: ..."
    auto at = r.output.find("error ");
    if (at == std::string::npos) return -1;
    return std::stoi(r.output.substr(at + 6));
  }

  static std::vector<VEXBuffer> ders(const std::vector<std::string>& names) {
    std::vector<VEXBuffer> out;
    for (const auto& n : names) out.push_back(pki_->der(n));
    return out;
  }

  // Our status from each validator kind over the three sets.
  static int ours(VEXDataSource* trust, VEXDataSource* certs, VEXDataSource* crls, const Case& c,
                  bool pkix = true) {
    VEXVALMethod::SourceSet t, s, l;
    t.add(trust);
    s.add(certs);
    l.add(crls);
    std::unique_ptr<VEXValidator> v;
    if (pkix) v.reset(VEXValidator::create(VEXVALMethod::PKIX(&t, &s, &l, nullptr)));
    else v.reset(VEXValidator::create(VEXVALMethod::X509(&t, &s, &l, nullptr)));
    int st = v->validate(pki_->der(c.leaf), nullptr);
    if (st != 0) {
      EXPECT_FALSE(v->getErrorText().empty()) << c.name;
    }
    return st;
  }

  static std::unique_ptr<VEXDataStore> nativeStore(const Case& c, const std::string& base,
                                                   std::unique_ptr<VEXDBManager>* manager = nullptr) {
    std::filesystem::remove(dir_->file(base + ".kdb"));
    std::filesystem::remove(dir_->file(base + ".rdb"));
    std::filesystem::remove(dir_->file(base + ".crl"));
    auto info = VEXDBConnectInfo::FILE(VEXString(dir_->file(base)), VEXPasswordEncryptor(p12test::pw("pw")),
                                       VEXDBConnectInfo::CONNECT_CREATE, VEXDBConnectInfo::ACCESS_READ_WRITE,
                                       nullptr, ".kdb", ".rdb", ".crl", false);
    std::unique_ptr<VEXDBManager> m;
    std::unique_ptr<VEXDataStore> s(VEXUtility::openDataStore(info, m));
    fill(*s, c);
    if (manager) *manager = std::move(m);
    return s;
  }

  static void fill(VEXDataStore& s, const Case& c, bool withCrls = true) {
    for (const auto& n : c.anchors)
      s.insertItem(vexp12items::makeCertItem(pki_->der(n), VEXString(n), VEXStoreItem::kTrusted));
    for (const auto& n : c.untrusted)
      s.insertItem(vexp12items::makeCertItem(pki_->der(n), VEXString(n), 0));
    if (!withCrls) return;
    for (const auto& n : c.crls) {
      VEXCrlItem item(pki_->der(n), VEXString(n));
      item.getIndex().subject = VEXBuffer(n.data(), n.size());
      item.getIndex().tbs = VEXBuffer(n.data(), n.size());
      s.insertItem(item);
    }
  }

  static vexkmtest::TempDir* dir_;
  static Pki* pki_;
};
vexkmtest::TempDir* Validation::dir_ = nullptr;
Pki* Validation::pki_ = nullptr;

TEST_F(Validation, AgreesWithOpensslVerifyFromMemory) {
  for (const Case& c : cases()) {
    int theirs = opensslVerdict(c);
    ASSERT_GE(theirs, 0) << c.name;
    EXPECT_EQ(VEXValStatus::fromX509Error(theirs), c.status) << c.name << ": openssl error " << theirs;
    VEXMemoryDataSource trust(ders(c.anchors), {}), certs(ders(c.untrusted), ders(c.crls));
    EXPECT_EQ(ours(&trust, &certs, &certs, c), c.status) << c.name;
  }
}

TEST_F(Validation, SameVerdictsFromANativeDatabase) {
  for (const Case& c : cases()) {
    std::unique_ptr<VEXDBManager> m;
    auto store = nativeStore(c, "native", &m);
    ASSERT_TRUE(m);
    // As a store: anchors are its trusted items only; an untrusted root is
    // there but is a chain certificate.
    VEXTrustPoints trust(*store);
    VEXP12DataSource all(*store);
    EXPECT_EQ(ours(&trust, &all, &all, c), c.status) << c.name << " (store)";
    // Through the database manager.
    VEXDBTrustPoints dbTrust(*m);
    VEXDBDataSource dbAll(*m);
    EXPECT_EQ(ours(&dbTrust, &dbAll, &dbAll, c), c.status) << c.name << " (manager)";
  }
}

TEST_F(Validation, SameVerdictsFromAPkcs12Store) {
  // A PKCS#12 file keeps no trust settings (all its items read as trusted)
  // and no CRL items: the rows with an untrusted root do not apply, CRLs
  // come from memory beside it, and `openssl verify` is given every
  // certificate as trusted (and as chain certificate) too. Mostly that
  // changes nothing. Where a CRL signer is an anchor beside the
  // intermediate of the same name, `openssl verify` tries the CRL's
  // signature with the wrong key (575012): OpenSSL 3.0 compares a CRL's
  // authority key id with a candidate signer's key id only once that
  // certificate's extension cache is filled, and the tool's anchors are
  // not filled yet at that point. Our validator fills the cache of every
  // certificate it shares before the first validation, so it takes the
  // signer the key id names and the table's own verdict holds there.
  for (Case c : cases()) {
    if (c.anchors.empty()) continue;
    Case asTrusted = c;
    asTrusted.anchors.insert(asTrusted.anchors.end(), c.untrusted.begin(), c.untrusted.end());
    asTrusted.untrusted = asTrusted.anchors;  // the store gives them as chain certificates too
    long theirs = VEXValStatus::fromX509Error(opensslVerdict(asTrusted));
    if (theirs != VEXErr::VALIDATION_SIGNATURE_2 || c.crls.empty()) c.status = theirs;
    VEXString bytes;
    VEXP12DataStoreImpl store(bytes, p12test::pw("pw"), false);
    fill(store, c, false);
    VEXTrustPoints trust(store);
    VEXP12DataSource all(store);
    VEXMemoryDataSource crls({}, ders(c.crls));
    EXPECT_EQ(ours(&trust, &all, &crls, c), c.status) << c.name;
  }
}

TEST_F(Validation, EcdsaWithSha3IsCheckedWhereOpenssl30Cannot) {
  for (const Case& c : sha3Cases()) {
    int theirs = opensslVerdict(c);
    // A later OpenSSL judges these itself; then it must agree with us.
    if (theirs != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) {
      EXPECT_EQ(VEXValStatus::fromX509Error(theirs), c.status) << c.name;
    }
    VEXMemoryDataSource trust(ders(c.anchors), {}), certs(ders(c.untrusted), ders(c.crls));
    EXPECT_EQ(ours(&trust, &certs, &certs, c), c.status) << c.name;
  }
}

TEST_F(Validation, RsaPssWithSha3IsCheckedAndAgreesWithOpenssl) {
  p12test::Pkey rootKey = p12test::makeKey(true), leafKey = p12test::makeKey(true);
  VEXBuffer root = pssSha3Cert(rootKey.get(), "pss3 root", rootKey.get(), "pss3 root", 1, true);
  VEXBuffer leaf = pssSha3Cert(leafKey.get(), "pss3 leaf", rootKey.get(), "pss3 root", 2, false);
  VEXBuffer bad = leaf;
  bad.data()[bad.length() - 1] ^= 0x01;
  p12test::writePem(pki_->path("pss3-root.pem"), {&root});
  p12test::writePem(pki_->path("pss3-leaf.pem"), {&leaf});
  p12test::writePem(pki_->path("pss3-bad.pem"), {&bad});
  VEXMemoryDataSource trust({root}, {});
  VEXVALMethod::SourceSet t;
  t.add(&trust);
  std::unique_ptr<VEXValidator> v(VEXValidator::create(VEXVALMethod::PKIX(&t, nullptr, nullptr, nullptr)));
  struct {
    const char* file;
    const VEXBuffer& der;
    long status;
  } rows[] = {{"pss3-root", root, 0}, {"pss3-leaf", leaf, 0}, {"pss3-bad", bad, VEXErr::VALIDATION_SIGNATURE}};
  for (const auto& r : rows) {
    auto theirs = run({"openssl", "verify", "-no-CApath", "-no-CAstore", "-CAfile", pki_->path("pss3-root.pem"),
                       pki_->path(std::string(r.file) + ".pem")});
    EXPECT_EQ(theirs.status == 0, r.status == 0) << r.file << ": " << theirs.output;
    EXPECT_EQ(v->validate(r.der, nullptr), r.status) << r.file;
  }
}

TEST_F(Validation, X509MethodChecksRevocationOfTheCertificateOnly) {
  // The intermediate's own CRL entry matters to PKIX (the whole path) but
  // the X.509 method asks only about the certificate it validates.
  Case leafOnlyCrl = {"leaf_crl_only", {"rsa-root"}, {"rsa-int"}, {"rsa-int.crl"}, "rsa-leaf", 0};
  VEXMemoryDataSource trust(ders(leafOnlyCrl.anchors), {});
  VEXMemoryDataSource certs(ders(leafOnlyCrl.untrusted), ders(leafOnlyCrl.crls));
  EXPECT_EQ(ours(&trust, &certs, &certs, leafOnlyCrl, false), 0);
  EXPECT_EQ(ours(&trust, &certs, &certs, leafOnlyCrl, true), VEXErr::VALIDATION_NO_AVAILABLE_CRL_DATASOURCE);
  Case revoked = {"revoked", {"rsa-root"}, {"rsa-int"}, {"rsa-int.crl"}, "rsa-revoked", 0};
  EXPECT_EQ(ours(&trust, &certs, &certs, revoked, false), VEXErr::VALIDATION_CERT_REVOKED);
}

TEST_F(Validation, ChainArgumentExtendsTheSourcesButNeverAnchors) {
  VEXMemoryDataSource trust({pki_->der("rsa-root")}, {}), empty;
  VEXVALMethod::SourceSet t, none;
  t.add(&trust);
  std::unique_ptr<VEXValidator> v(VEXValidator::create(VEXVALMethod::PKIX(&t, &none, nullptr, nullptr)));
  std::vector<VEXBuffer> chain = {pki_->der("rsa-int")};
  EXPECT_EQ(v->validate(pki_->der("rsa-leaf"), nullptr), VEXErr::VALIDATION_INVALID_CHAIN);
  EXPECT_EQ(v->validate(pki_->der("rsa-leaf"), &chain), 0);
  EXPECT_EQ(v->getErrorText(), "");
  // A root handed in as chain is not trusted for it.
  std::unique_ptr<VEXValidator> bare(VEXValidator::create(VEXVALMethod::PKIX(nullptr, nullptr, nullptr, nullptr)));
  std::vector<VEXBuffer> withRoot = {pki_->der("rsa-int"), pki_->der("rsa-root")};
  EXPECT_EQ(bare->validate(pki_->der("rsa-leaf"), &withRoot), VEXErr::VALIDATION_ROOT_NOT_TRUSTED);
}

TEST_F(Validation, ManagerNeedsEveryValidatorAndSomeValidator) {
  VEXMemoryDataSource trust({pki_->der("rsa-root")}, {});
  VEXMemoryDataSource certs({pki_->der("rsa-int")}, {pki_->der("rsa-int.crl")});
  VEXVALMethod::SourceSet t, s;
  t.add(&trust);
  s.add(&certs);
  auto* both = new VEXValidatorContainer(1);
  both->add(VEXValidator::create(VEXVALMethod::X509(&t, &s, &s, nullptr)));
  both->add(VEXValidator::create(VEXVALMethod::PKIX(&t, &s, &s, nullptr)));
  VEXVALManager m(both, 1);
  EXPECT_EQ(m.validate(pki_->der("rsa-revoked")), VEXErr::VALIDATION_CERT_REVOKED);
  // X.509 accepts the leaf (its CRL is there); PKIX misses the root's CRL.
  EXPECT_EQ(m.validate(pki_->der("rsa-leaf")), VEXErr::VALIDATION_NO_AVAILABLE_CRL_DATASOURCE);
  EXPECT_NE(m.getErrorText(), "");
  VEXVALManager empty(new VEXValidatorContainer(1), 1);
  EXPECT_NE(empty.validate(pki_->der("rsa-root")), 0);
}

TEST_F(Validation, OneValidatorServesManyThreadsFromItsFirstUse) {
  // Every thread may be the one whose validation reads the sources.
  VEXMemoryDataSource trust({pki_->der("rsa-root")}, {});
  VEXMemoryDataSource certs({pki_->der("rsa-int")}, {pki_->der("rsa-root.crl"), pki_->der("rsa-int.crl")});
  VEXVALMethod::SourceSet t, s;
  t.add(&trust);
  s.add(&certs);
  std::unique_ptr<VEXValidator> v(VEXValidator::create(VEXVALMethod::PKIX(&t, &s, &s, nullptr)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (v->validate(pki_->der("rsa-leaf"), nullptr) != 0) ++wrong;
        if (v->validate(pki_->der("rsa-revoked"), nullptr) != VEXErr::VALIDATION_CERT_REVOKED) ++wrong;
        (void)v->getErrorText();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Validation, UndecodableCertificateIsAnAsnStatus) {
  std::unique_ptr<VEXValidator> v(VEXValidator::create(VEXVALMethod::PKIX(nullptr, nullptr, nullptr, nullptr)));
  VEXBuffer junk("\x30\x03\x02\x01", 4);
  EXPECT_EQ(v->validate(junk, nullptr), VEXErr::VALIDATION_ASN);
  EXPECT_EQ(v->validate(VEXBuffer(), nullptr), VEXErr::VALIDATION_ASN);
}

}  // namespace
