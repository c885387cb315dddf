/*
 * Maps the words of the value notation to bit numbers, choice numbers, seconds or object
 * identifier arcs, and arcs back to words. The tables are built once and handed out by reference,
 * and the searches scan them in order for an exact, case-sensitive match. A miss is a return value
 * (-1, nullptr or 0), which the caller must test. Some tables copy arc vectors defined at
 * namespace scope, so they must not be requested before this file's static objects are
 * initialised.
 */
#include "vexasnwords.h"

namespace vexasnwords {

// The position of a word is its KeyUsage bit number in X.509, so the order must not change and new
// words cannot be inserted between others.
const std::vector<std::string_view>& keyUsageWords() {
  static const std::vector<std::string_view> words = {
      "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
      "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly"};
  return words;
}

// For example, keyCertSign stands at index 5 and gives bit 5.
int keyUsageBit(std::string_view word) {
  const auto& w = keyUsageWords();
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i] == word) return static_cast<int>(i);
  return -1;
}

static const std::vector<uint32_t> kOcsp{1, 3, 6, 1, 5, 5, 7, 3, 9};
static const std::vector<uint32_t> kTimeStamping{1, 3, 6, 1, 5, 5, 7, 3, 8};
static const std::vector<uint32_t> kEmailProtection{1, 3, 6, 1, 5, 5, 7, 3, 4};
static const std::vector<uint32_t> kCodeSigning{1, 3, 6, 1, 5, 5, 7, 3, 3};
static const std::vector<uint32_t> kClientAuth{1, 3, 6, 1, 5, 5, 7, 3, 2};
static const std::vector<uint32_t> kServerAuth{1, 3, 6, 1, 5, 5, 7, 3, 1};
static const std::vector<uint32_t> kSSLStepUp{2, 16, 840, 1, 113730, 4, 1};
static const std::vector<uint32_t> kAnyEKU{2, 5, 29, 37, 0};

const std::vector<OIDWord>& extendedKeyUsageWords() {
  static const std::vector<OIDWord> words = {
      {"ocspSigning", kOcsp},         {"timeStamping", kTimeStamping},
      {"emailProtection", kEmailProtection}, {"codeSigning", kCodeSigning},
      {"clientAuth", kClientAuth},    {"serverAuth", kServerAuth},
      {"SSLStepUpApproval", kSSLStepUp}, {"any", kAnyEKU}};
  return words;
}

// Holds the same eight words and arcs as extendedKeyUsageWords, followed by four more purposes.
const std::vector<OIDWord>& keyPurposeNames() {
  static const std::vector<OIDWord> names = {
      {"SSLStepUpApproval", kSSLStepUp},
      {"ocspSigning", kOcsp},
      {"timeStamping", kTimeStamping},
      {"emailProtection", kEmailProtection},
      {"codeSigning", kCodeSigning},
      {"clientAuth", kClientAuth},
      {"serverAuth", kServerAuth},
      {"any", kAnyEKU},
      {"IPsec end system", {1, 3, 6, 1, 5, 5, 7, 3, 5}},
      {"IPsec tunnel", {1, 3, 6, 1, 5, 5, 7, 3, 6}},
      {"IPsec user", {1, 3, 6, 1, 5, 5, 7, 3, 7}},
      {"iKEIntermediate", {1, 3, 6, 1, 5, 5, 8, 2, 2}}};
  return names;
}

// This "any" is the policy identifier 2.5.29.32.0; the "any" of the key usage tables is
// 2.5.29.37.0.
const OIDWord& anyPolicyWord() {
  static const OIDWord any{"any", {2, 5, 29, 32, 0}};
  return any;
}

// The result points into the table, so it must not outlive the table or a change to it.
const OIDWord* findWord(const std::vector<OIDWord>& table, std::string_view word) {
  for (const auto& e : table)
    if (e.word == word) return &e;
  return nullptr;
}

const OIDWord* findArcs(const std::vector<OIDWord>& table, const std::vector<uint32_t>& arcs) {
  for (const auto& e : table)
    if (e.arcs == arcs) return &e;
  return nullptr;
}

namespace ext {
const std::vector<uint32_t> basicConstraints{2, 5, 29, 19};
const std::vector<uint32_t> keyUsage{2, 5, 29, 15};
const std::vector<uint32_t> extKeyUsage{2, 5, 29, 37};
const std::vector<uint32_t> certificatePolicies{2, 5, 29, 32};
const std::vector<uint32_t> subjectAltName{2, 5, 29, 17};
const std::vector<uint32_t> issuerAltName{2, 5, 29, 18};
const std::vector<uint32_t> crlDistributionPoints{2, 5, 29, 31};
const std::vector<uint32_t> nameConstraints{2, 5, 29, 30};
const std::vector<uint32_t> authorityInfoAccess{1, 3, 6, 1, 5, 5, 7, 1, 1};
const std::vector<uint32_t> authorityKeyIdentifier{2, 5, 29, 35};
const std::vector<uint32_t> subjectKeyIdentifier{2, 5, 29, 14};
const std::vector<uint32_t> anyPolicy{2, 5, 29, 32, 0};
}  // namespace ext

// readGeneralNameText compares these numbers with the VEXASNGeneralName constants, so the two must
// agree. They are not the X.509 tags: DirectoryName is 3 here, but its tag is 4.
const std::vector<NumberedWord>& choiceWords() {
  static const std::vector<NumberedWord> words = {
      {"OtherName", 0},    {"RFC822Name", 1},   {"DNSName", 2},     {"DirectoryName", 3},
      {"UniformResID", 5}, {"IPAddress", 6},    {"RegisteredID", 7}};
  return words;
}

const std::vector<NumberedWord>& typeWords() {
  static const std::vector<NumberedWord> words = {
      {"C", 0}, {"IA5", 2}, {"BMP", 3}, {"UNIV", 4}, {"UTF8", 5}};
  return words;
}

// -1 can signal a miss because the tables above hold no negative number.
int lookupNumber(const std::vector<NumberedWord>& table, std::string_view word) {
  for (const auto& e : table)
    if (e.word == word) return e.number;
  return -1;
}

// Zero is never a valid unit length, so readTimeText takes it as an unknown unit; "day" in small
// letters gives 0.
long timeUnitSeconds(std::string_view unit) {
  if (unit == "SEC") return 1;
  if (unit == "HR") return 3600;
  if (unit == "DAY") return 86400;
  return 0;
}

}  // namespace vexasnwords
