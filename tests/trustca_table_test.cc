// The compiled-in default CA sets: every carried certificate is the one its
// row names (size, serial, validity), is intact (its self-signature verifies),
// and the rows without a certificate are exactly the expected ones.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vexkmtrustca.h"

namespace {

// What each row must name, written out independently of the generator.
struct Expected {
  const char* label;  // null: chosen by the library, only checked for uniqueness
  DefaultCAForm form;
  // The certificate's DER length in bytes. It is compared with every row's expectedSize, and the
  // second test compares that with the length of the bytes really carried, so rows without a
  // certificate still have their size checked.
  unsigned size;
  // Lower-case hex of the serial's content octets, sign octet included: a serial starting with a6
  // has its top bit set, so it is written 00a6 here.
  const char* serial;
  // Validity dates in UTC as YYYY-MM-DD, the text utcDate() produces; the time of day is not
  // compared.
  const char* from;
  const char* to;
  bool carried;  // a genuine certificate is compiled in
};

// Short names that keep each row on one line. The form is only compared with the row's own form
// field: carried bytes are parsed as DER whether the row says D or B.
constexpr DefaultCAForm D = DefaultCAForm::DER;
constexpr DefaultCAForm B = DefaultCAForm::Base64;

// Order matters, because row i here is compared with row i of DefaultCASet1. The five rows with a
// null label must stay first, since EntrustRowsNameTheirAuthority looks at exactly the first five
// labels. A row may be marked carried only if its certificate is self-signed; otherwise the
// signature check below fails.
const Expected kSet1[] = {
    {nullptr, D, 1120, "3863b966", "1999-12-24", "2019-12-24", false},
    {nullptr, D, 1265, "380391ee", "1999-10-12", "2019-10-12", false},
    {nullptr, D, 1159, "389ef6e4", "2000-02-07", "2020-02-07", false},
    {nullptr, D, 1177, "389b113c", "2000-02-04", "2020-02-04", false},
    {nullptr, B, 1070, "3863def8", "1999-12-24", "2029-07-24", true},
    {"Entrust Root Certification Authority - EC1", B, 765, "00a68b79290000000050d091f9", "2012-12-18", "2037-12-18", true},
    {"Entrust Root Certification Authority - EV", B, 1173, "456b5054", "2006-11-27", "2026-11-27", true},
    {"Entrust Root Certification Authority - G2", B, 1090, "4a538c28", "2009-07-07", "2030-12-07", true},
    {"VeriSign Class 1 Public Primary Certification Authority", D, 577, "00cdba7f56f0dfe4bc54fe22acb372aa55", "1996-01-29", "2028-08-01", false},
    {"VeriSign Class 2 Public Primary Certification Authority", D, 1152, "2d1bfc4a178da391ebe7fff58b45be0b", "1996-01-29", "2028-08-01", false},
    {"VeriSign Class 3 Public Primary Certification Authority", B, 576, "3c9131cb1ff6d01b0e9ab8d044bf12be", "1996-01-29", "2028-08-02", true},
    {"VeriSign Class 1 Public Primary Certification Authority - G2", D, 774, "4cc7eaaa983e71d39310f83d3a899192", "1998-05-18", "2028-08-01", false},
    {"VeriSign Class 2 Public Primary Certification Authority - G2", D, 775, "00b92f60cc889fa17a4609b85b706c8aaf", "1998-05-18", "2028-08-01", false},
    {"VeriSign Class 3 Public Primary Certification Authority - G2", D, 774, "7dd9fe07cfa81eb7107967fba78934c6", "1998-05-18", "2028-08-01", true},
    {"VeriSign Class 4 Public Primary Certification Authority - G2", D, 774, "32888e9ad2f5eb1347f87fc4203725f8", "1998-05-18", "2028-08-01", false},
    {"VeriSign Class 1 Public Primary Certification Authority - G3", D, 1054, "008b5b75568454850b00cfaf3848ceb1a4", "1999-10-01", "2036-07-16", false},
    {"VeriSign Class 2 Public Primary Certification Authority - G3", D, 1053, "6170cb498c5f984529e7b0a6d9505b7a", "1999-10-01", "2036-07-16", false},
    {"VeriSign Class 3 Public Primary Certification Authority - G3", D, 1054, "009b7e0649a33e62b9d5ee90487129ef57", "1999-10-01", "2036-07-16", true},
    {"VeriSign Class 3 Public Primary Certification Authority - G5", D, 1239, "18dad19e267de8bb4a2158cdcc6b3b4a", "2006-11-08", "2036-07-16", true},
    {"VeriSign Class 4 Public Primary Certification Authority - G3", D, 1054, "00eca0a78b6e756a01cfc47ccc2f945ed7", "1999-10-01", "2036-07-16", true},
    {"Thawte Primary Root CA", B, 1060, "344ed55720d5edec49f42fce37db2b6d", "2006-11-17", "2036-07-16", true},
    {"Thawte Primary Root CA - G2 ECC", B, 652, "35fc265cd9844fc93d263d579baed756", "2007-11-05", "2038-01-18", true},
    {"Thawte Server CA", B, 806, "34a4fff630af4ca53c331742a1946675", "1996-08-01", "2021-01-01", false},
    {"Thawte Premium Server CA", B, 826, "36122296c5e338a520a1d25f4cd70954", "1996-08-01", "2021-01-01", false},
    {"Thawte Personal Basic CA", B, 820, "0d8e1512e1acbb778d38e324df8c30f2", "1996-01-01", "2021-01-01", false},
    {"Thawte Personal Freemail CA", B, 832, "123df0e7da2a2247a43889e08aeec967", "1996-01-01", "2021-01-01", false},
    {"Thawte Personal Premium CA", B, 828, "4005b253a01a46435009818f121076ec", "1996-01-01", "2021-01-01", false},
};

// Matched by position with DefaultCASet2. Every row here fixes its label, so a renamed row fails
// the comparison.
const Expected kSet2[] = {
    {"DigiCert Global Root CA", B, 947, "083be056904246b1a1756ac95991c74a", "2006-11-10", "2031-11-10", true},
    {"DigiCert SHA2 Secure Server CA", B, 1260, "02742eaa17ca8e21c717bb1ffcfd0ca0", "2020-09-23", "2030-09-22", false},
    {"DigiCert Global Root G2", B, 914, "033af1e6a711a9a0bb2864b11d09fae5", "2013-08-01", "2038-01-15", true},
    {"DigiCert TLS RSA4096 Root G5", B, 1386, "08f9b478a8fa7eda6a333789de7ccf8a", "2021-01-15", "2046-01-14", true},
    {"DigiCert TLS ECC P384 Root G5", B, 541, "09e09365acf7d9c8b93e1c0b042a2ef3", "2021-01-15", "2046-01-14", true},
    {"ISRG Root CA X1", B, 1391, "008210cfb0d240e3594463e0bb63828b00", "2015-06-04", "2035-06-04", true},
    {"Lets Encrypt Authority R3", B, 1306, "00912b084acf0c18a753f6d62e25a75f5a", "2020-09-04", "2025-09-15", false},
};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Writes two digits per byte, high nibble first, so leading zeros survive: the byte 0x0a gives
// "0a". The result is lower case, which the string comparison with the table's serials relies on.
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The serial's content octets as encoded in the certificate.
std::string encodedSerial(X509* x) {
  // With a null buffer pointer OpenSSL allocates the output itself, and the caller has to release
  // it with OPENSSL_free.
  unsigned char* buf = nullptr;
  int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &buf);
  std::string s;
  // Skips the tag byte and the one-byte length, which is the header when the length is below 0x80.
  // The serial 00a68b79290000000050d091f9 has 13 content octets, so n is 15 and 13 bytes are
  // turned into hex. When encoding fails n is not above 2, buf is never read, and the empty result
  // matches no row.
  if (n > 2 && buf[1] < 0x80) s = hex(buf + 2, static_cast<size_t>(n - 2));
  OPENSSL_free(buf);
  return s;
}

std::string utcDate(const ASN1_TIME* t) {
  struct tm tmv = {};
  // A time that can't be converted becomes "?", which equals no date in the tables, so the
  // comparison fails instead of passing by accident.
  if (ASN1_TIME_to_tm(t, &tmv) != 1) return "?";
  // The date takes ten characters and a terminator, which fits in 16.
  char out[16];
  std::strftime(out, sizeof(out), "%Y-%m-%d", &tmv);
  return out;
}

struct SetCase {
  // Used in the failure traces and also as the test name suffix, so it must be unique among the
  // cases and hold only characters googletest accepts in a name.
  const char* name;
  // Both spans only refer to their rows, so the tables must outlive the tests; kSet1 and kSet2
  // have static storage.
  std::span<const DefaultCARow> rows;
  std::span<const Expected> expected;
};

// Googletest finds this by argument lookup when it prints a parameter; without it the struct would
// be shown as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class TrustCATable : public ::testing::TestWithParam<SetCase> {};

TEST_P(TrustCATable, RowsNameTheExpectedCertificates) {
  const SetCase& c = GetParam();
  // Fatal on purpose: the loop uses one index for both spans, so unequal sizes would read past the
  // shorter one.
  ASSERT_EQ(c.rows.size(), c.expected.size());
  for (size_t i = 0; i < c.rows.size(); ++i) {
    SCOPED_TRACE(std::string(c.name) + " row " + std::to_string(i + 1));
    const DefaultCARow& row = c.rows[i];
    const Expected& e = c.expected[i];
    // Must stop the test on null, because strlen below would dereference it.
    ASSERT_NE(row.label, nullptr);
    EXPECT_GT(std::strlen(row.label), 0u);
    // A null expected label leaves the exact text open; LabelsAreDistinct covers such rows for
    // uniqueness.
    if (e.label != nullptr) {
      EXPECT_STREQ(row.label, e.label);
    }
    EXPECT_EQ(row.form, e.form);
    EXPECT_EQ(row.expectedSize, e.size);
    EXPECT_STREQ(row.serial, e.serial);
    EXPECT_STREQ(row.validFrom, e.from);
    EXPECT_STREQ(row.validTo, e.to);
    EXPECT_EQ(row.present(), e.carried);
    // An absent certificate must show as a null pointer and a zero length together, not just as
    // present() returning false.
    if (!e.carried) {
      EXPECT_EQ(row.der, nullptr);
      EXPECT_EQ(row.derLength, 0u);
    }
  }
}

TEST_P(TrustCATable, CarriedCertificatesAreGenuineAndMatchTheirRow) {
  const SetCase& c = GetParam();
  for (size_t i = 0; i < c.rows.size(); ++i) {
    const DefaultCARow& row = c.rows[i];
    // A row that wrongly lost its certificate is skipped here without failing;
    // RowsNameTheExpectedCertificates is what catches that.
    if (!row.present()) continue;
    SCOPED_TRACE(std::string(c.name) + " row " + std::to_string(i + 1) + " " + row.label);
    EXPECT_EQ(row.derLength, row.expectedSize);
    // d2i_X509 moves the pointer past what it parsed, so it gets a copy. The distance from row.der
    // afterwards shows how many bytes the certificate used.
    const unsigned char* p = row.der;
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(row.derLength)));
    // The checks after this use the parsed certificate, so a parse failure has to end the test
    // here.
    ASSERT_TRUE(x);
    EXPECT_EQ(static_cast<size_t>(p - row.der), row.derLength) << "one certificate, nothing after it";
    EXPECT_EQ(encodedSerial(x.get()), row.serial);
    EXPECT_EQ(utcDate(X509_get0_notBefore(x.get())), row.validFrom);
    EXPECT_EQ(utcDate(X509_get0_notAfter(x.get())), row.validTo);
    // Every carried row is a root: its own key verifies its signature, which
    // also proves the bytes are intact.
    EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1);
    // Compares issuer and subject names and key identifiers, which the signature check does not
    // look at.
    EXPECT_EQ(X509_check_issued(x.get(), x.get()), X509_V_OK);
  }
}

TEST_P(TrustCATable, LabelsAreDistinct) {
  std::set<std::string> seen;
  // insert() reports false in second when the label is already in the set, so the later of two
  // equal labels is the one printed.
  for (const DefaultCARow& row : GetParam().rows) EXPECT_TRUE(seen.insert(row.label).second) << row.label;
}

// Each test runs once per set, under names such as Sets/TrustCATable.LabelsAreDistinct/set1.
INSTANTIATE_TEST_SUITE_P(Sets, TrustCATable,
                         ::testing::Values(SetCase{"set1", DefaultCASet1, kSet1},
                                           SetCase{"set2", DefaultCASet2, kSet2}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TrustCATableLabels, EntrustRowsNameTheirAuthority) {
  // These are the five rows whose expected label is null in kSet1.
  for (size_t i = 0; i < 5; ++i) EXPECT_NE(std::string(DefaultCASet1[i].label).find("Entrust.net"), std::string::npos);
}

// Cross-check with the openssl tool: it reads each carried certificate as DER
// and reports the same serial number.
TEST(TrustCATableOpenssl, CommandLineToolReadsEveryCarriedCertificate) {
  // A missing tool skips the test instead of failing it.
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl tool not found";
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/trustca_table_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir(tmpl);
  for (auto rows : {DefaultCASet1, DefaultCASet2}) {
    for (const DefaultCARow& row : rows) {
      if (!row.present()) continue;
      SCOPED_TRACE(row.label);
      std::filesystem::path der = dir / "cert.der";
      std::filesystem::path out = dir / "serial.txt";
      {
        // The inner block closes the stream, and so flushes it, before the tool opens the file.
        // Both files are overwritten for each certificate.
        std::ofstream f(der, std::ios::binary);
        f.write(reinterpret_cast<const char*>(row.der), row.derLength);
      }
      std::string cmd = "openssl x509 -inform DER -noout -serial -in '" + der.string() + "' > '" +
                        out.string() + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::ifstream in(out);
      std::string line;
      std::getline(in, line);
      // The tool prints the value without the sign octet and in upper case.
      std::string expected = row.serial;
      // Drops one leading zero octet: 00a68b79290000000050d091f9 becomes a68b79290000000050d091f9.
      // The size test keeps a serial that is just 00 from turning into an empty string.
      if (expected.size() > 2 && expected.compare(0, 2, "00") == 0) expected.erase(0, 2);
      // The cast to unsigned char is needed because toupper is undefined for negative values.
      for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(line, "serial=" + expected);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
