// A small PKI made with the openssl command for the validation tests: per key
// family a root, an intermediate, leaves (one expired, one not yet valid,
// one revoked, one with a damaged signature) and the CRLs of both CAs.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pkcs12_testutil.h"
#include "vexbuffer.h"

namespace valpki {

// Throws on any non-zero exit status, with the command line and its output in the message, so a
// failed openssl call ends the build at that step.
inline void exec(const std::vector<std::string>& args) {
  auto r = p12test::run(args);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    throw std::runtime_error(cmd + ": " + r.output);
  }
}

// One small PKI per key family: root, intermediate, leaves (one expired, one
// not yet valid, one revoked, one with a damaged signature) and both CRLs.
class Pki {
 public:
  // org: when not empty every subject is "O=org" with the CN below it, the
  // shape a directory keeps its CA entries under.
  explicit Pki(const std::string& dir, std::string org = {}) : dir_(dir), org_(std::move(org)) {}
  // With org "acme" and cn "rsa-leaf" this gives "/O=acme/CN=rsa-leaf"; with an empty org just
  // "/CN=rsa-leaf".
  std::string subject(const std::string& cn) const { return (org_.empty() ? "" : "/O=" + org_) + "/CN=" + cn; }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }
  // Throws std::out_of_range for a name that build has not produced. CRLs are found under names
  // such as "rsa-int.crl".
  const VEXBuffer& der(const std::string& n) const { return ders_.at(n); }

  // The directory must already exist, since keys are written before caDir creates anything. Any
  // fam other than "rsa" gets EC keys. Every name starts with fam, so several families can share
  // one directory.
  void build(const std::string& fam) {
    const std::string alg = fam == "rsa" ? "RSA" : "EC";
    for (const char* k : {"root", "int", "leaf", "expired", "future", "revoked"}) key(fam + "-" + k, alg);
    caDir(fam + "-rootca");
    caDir(fam + "-intca");
    // The root signs itself through req, so it gets no entry in its CA database. The v3_ca section
    // comes from the config caDir has just written.
    exec({"openssl", "req", "-x509", "-new", "-key", path(fam + "-root.key"), "-subj", subject(fam + " root"),
          "-days", "3650", "-config", path(fam + "-rootca.cnf"), "-extensions", "v3_ca", "-out",
          path(fam + "-root.pem")});
    load(fam + "-root");
    issue(fam + "-rootca", fam + "-root", fam + "-int", "v3_ca", {});
    issue(fam + "-intca", fam + "-int", fam + "-leaf", "v3_leaf", {});
    // The explicit dates replace default_days: this leaf was valid only during January 2020.
    issue(fam + "-intca", fam + "-int", fam + "-expired", "v3_leaf",
          {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"});
    issue(fam + "-intca", fam + "-int", fam + "-future", "v3_leaf",
          {"-startdate", "20400101000000Z", "-enddate", "20410101000000Z"});
    issue(fam + "-intca", fam + "-int", fam + "-revoked", "v3_leaf", {});
    // Marks the entry in the intermediate's index.txt. It must run after the leaf is issued and
    // before the CRL is generated, or the CRL would not list it.
    exec({"openssl", "ca", "-batch", "-config", path(fam + "-intca.cnf"), "-cert", path(fam + "-int.pem"),
          "-keyfile", path(fam + "-int.key"), "-revoke", path(fam + "-revoked.pem")});
    crl(fam + "-rootca", fam + "-root", fam + "-root.crl");
    crl(fam + "-intca", fam + "-int", fam + "-int.crl");
    VEXBuffer bad = der(fam + "-leaf");
    // The signature is the last element of a DER certificate, so flipping one bit of the final
    // byte leaves the signed contents and the encoding's lengths intact.
    bad.data()[bad.length() - 1] ^= 0x01;
    ders_[fam + "-badsig"] = bad;
    p12test::writeFile(path(fam + "-badsig.der"), bad);
    exec({"openssl", "x509", "-inform", "DER", "-in", path(fam + "-badsig.der"), "-out",
          path(fam + "-badsig.pem")});
  }

  // Joins the PEM files in the order of names. The output is truncated on opening, so it must not
  // be one of the inputs.
  std::string pemOf(const std::vector<std::string>& names, const std::string& file) const {
    std::ofstream out(path(file));
    for (const auto& n : names) {
      std::ifstream in(path(n + ".pem"));
      out << in.rdbuf();
    }
    return path(file);
  }

 private:
  void key(const std::string& name, const std::string& alg) {
    std::vector<std::string> a = {"openssl", "genpkey", "-algorithm", alg, "-out", path(name + ".key")};
    if (alg == "RSA") a.insert(a.end(), {"-pkeyopt", "rsa_keygen_bits:2048"});
    else a.insert(a.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
    exec(a);
  }
  void caDir(const std::string& name) {
    std::string d = path(name);
    std::filesystem::create_directories(d + "/new");
    std::ofstream(d + "/index.txt").close();
    // Serials are hexadecimal and count up per CA: the intermediate gives leaf 1000, expired 1001,
    // future 1002 and revoked 1003, so its CRL lists 1003.
    std::ofstream(d + "/serial") << "1000\n";
    std::ofstream(d + "/crlnumber") << "1000\n";
    // The temporary stream closes at the end of the statement, so the config is complete before
    // openssl reads it. The policy makes the organization optional, which lets subjects with and
    // without org pass.
    std::ofstream(path(name + ".cnf"))
        << "[req]\ndistinguished_name = dn\n[dn]\n[ca]\ndefault_ca = cad\n[cad]\ndir = " << d
        << "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/new\nserial = $dir/serial\n"
        << "crlnumber = $dir/crlnumber\ndefault_md = sha256\npolicy = pol\nunique_subject = no\n"
        << "default_days = 3650\ndefault_crl_days = 30\n[pol]\norganizationName = optional\ncommonName = supplied\n"
        << "[v3_ca]\nbasicConstraints = critical,CA:true\nkeyUsage = critical,keyCertSign,cRLSign\n"
        << "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
        << "[v3_leaf]\nbasicConstraints = CA:false\nkeyUsage = digitalSignature\n"
        << "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
  }
  // Needs the key of name and the certificate and key of caName on disk. The extensions come from
  // the CA's config section ext, not from the request.
  void issue(const std::string& ca, const std::string& caName, const std::string& name, const std::string& ext,
             const std::vector<std::string>& dates) {
    exec({"openssl", "req", "-new", "-key", path(name + ".key"), "-subj", subject(name), "-config",
          path(ca + ".cnf"), "-out", path(name + ".csr")});
    std::vector<std::string> a = {"openssl", "ca", "-batch", "-notext", "-config", path(ca + ".cnf"), "-cert",
                                  path(caName + ".pem"), "-keyfile", path(caName + ".key"), "-extensions", ext,
                                  "-in", path(name + ".csr"), "-out", path(name + ".pem")};
    // Empty dates leave the validity to default_days, 3650.
    a.insert(a.end(), dates.begin(), dates.end());
    exec(a);
    load(name);
  }
  void crl(const std::string& ca, const std::string& caName, const std::string& file) {
    exec({"openssl", "ca", "-batch", "-gencrl", "-config", path(ca + ".cnf"), "-cert", path(caName + ".pem"),
          "-keyfile", path(caName + ".key"), "-out", path(file + ".pem")});
    exec({"openssl", "crl", "-in", path(file + ".pem"), "-outform", "DER", "-out", path(file + ".der")});
    // The key keeps its ".crl" ending, so "rsa-int.crl" does not overwrite the certificate
    // "rsa-int".
    ders_[file] = p12test::readFile(path(file + ".der"));
  }
  void load(const std::string& name) {
    exec({"openssl", "x509", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name + ".der")});
    ders_[name] = p12test::readFile(path(name + ".der"));
  }

  std::string dir_;
  std::string org_;
  // DER bytes by name, filled by load, by crl and by build for the damaged leaf.
  std::map<std::string, VEXBuffer> ders_;
};

}  // namespace valpki
