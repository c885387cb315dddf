// Key, key-pair and CRL records; labels; containers; general names; the
// received-encoding cache; strings, times and integers.
#include "asn1_testutil.h"

using namespace asn1test;
using namespace VEXASNStatus;

namespace {

// Builds ASN.1 objects, encodes them to DER, decodes the bytes into new objects and compares
// values, selected alternatives and encodings. The key, CRL and cache tests take their input from
// material(), which has the openssl command line produce it, so the decoder is measured against an
// independent encoder. The other tests use small byte strings whose tags and lengths can be
// checked by hand. freshDer matters wherever a decoded object is encoded again: plain der may
// return the bytes kept from decoding, and a comparison with those would prove little. Apart from
// the shared read-only material, the tests hold no common state and can run in any order.
struct Material {
  std::vector<uint8_t> cert, req, epki, crl;
};

const Material& material() {
  // The function-local static runs the openssl commands once, on the first call; later calls in
  // the same process get the same bytes. Tests may therefore compare a decoded part with
  // material() byte for byte, although keys and signatures differ from one run to the next.
  static Material m = [] {
    Material r;
    TempDir dir;
    int rc = run(dir,
                 "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                 "-keyout k.pem -outform DER -out c.der -days 3 -subj /CN=rec && "
                 "openssl req -new -key k.pem -subj /CN=rec -outform DER -out r.der && "
                 "openssl pkcs8 -topk8 -in k.pem -passout pass:pw -outform DER -out k.ep8 && "
                 "openssl x509 -inform DER -in c.der -out c.pem && "
                 "mkdir db && touch db/i.txt && echo 01 > db/n && "
                 "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=db/i.txt\\ncrlnumber=db/n\\n"
                 "default_md=sha256\\ndefault_crl_days=1\\n' > c.cnf && "
                 "openssl ca -config c.cnf -gencrl -keyfile k.pem -cert c.pem -out l.pem && "
                 "openssl crl -in l.pem -outform DER -out l.der");
    // EXPECT rather than ASSERT, because ASSERT expands to a plain return and this lambda must
    // return a Material. After a failure the reads below still run, and the tests then fail on the
    // data.
    EXPECT_EQ(rc, 0);
    // The outputs are copied into memory here, so nothing depends on dir once the lambda returns.
    r.cert = readFile(dir.file("c.der"));
    r.req = readFile(dir.file("r.der"));
    r.epki = readFile(dir.file("k.ep8"));
    r.crl = readFile(dir.file("l.der"));
    return r;
  }();
  return m;
}

// Fills the mandatory parts of rec so that it can be encoded. alt picks the content: 1 is a
// certificate, 2 a certificate with its encrypted key, and 0 a certification request with its
// encrypted key. ASSERT in a helper leaves only the helper, so a caller continues after a failure
// here.
void fillKeyRecord(VEXASNKeyRecord& rec, unsigned alt, bool trusted, bool isDefault,
                   const char* label) {
  const Material& m = material();
  // The alternative is selected first, then its members are decoded in place through the matching
  // branch.
  ASSERT_EQ(rec.content.select(alt), OK);
  if (alt == VEXASNKeyRecordContent::CERTIFICATE) {
    ASSERT_EQ(decode(m.cert, rec.content.certificate.inner), OK);
  } else if (alt == VEXASNKeyRecordContent::CERTIFICATE_AND_KEY) {
    ASSERT_EQ(decode(m.cert, rec.content.certificateAndKey.inner.certificate), OK);
    ASSERT_EQ(decode(m.epki, rec.content.certificateAndKey.inner.privateKey), OK);
  } else {
    ASSERT_EQ(decode(m.req, rec.content.keyPair.inner.certificationRequest), OK);
    ASSERT_EQ(decode(m.epki, rec.content.keyPair.inner.privateKey), OK);
  }
  // The label goes through a separate string object and is copied in, since rec.label is a choice
  // of string types. The record test sees the result as alternative 1.
  VEXASNLabelString l;
  ASSERT_EQ(l.set_value(label), OK);
  VEXASNUtility::copy(l, rec.label);
  // Bit value 1 means trusted and 2 means default, so a record that is both stores 3, and one that
  // is neither stores an explicit 0.
  ASSERT_EQ(rec.flags.set_value((trusted ? 1L : 0L) | (isDefault ? 2L : 0L)), OK);
  ASSERT_EQ(rec.version.set_value(0L), OK);
  // Reading an empty buffer leaves the optional trailer absent, which the record test confirms
  // after decoding.
  VEXASNCBuffer none;
  ASSERT_EQ(rec.trailer.read(none), OK);
}

TEST(KeyRecords, FlagsLabelsAndContentsReadBack) {
  struct Row {
    unsigned alt;
    bool trusted, isDefault;
    long flags;
    bool hasKey, hasCert;
  };
  // The rows cover all four flag combinations. Alternative 1 carries no key, so hasKey is false
  // there; both alternatives carry a certificate.
  const Row rows[] = {{1, true, true, 3, false, true},
                      {1, true, false, 1, false, true},
                      {2, false, true, 2, true, true},
                      {2, false, false, 0, true, true}};
  for (const Row& r : rows) {
    VEXASNKeyRecord rec;
    fillKeyRecord(rec, r.alt, r.trusted, r.isDefault, "my label");
    std::vector<uint8_t> d = der(rec);
    VEXASNKeyRecord back;
    ASSERT_EQ(decode(d, back), OK);
    // back was just decoded from d, so der(back) could simply hand back the received bytes.
    // freshDer forces encoding from the decoded values.
    EXPECT_EQ(freshDer(back), d);
    long f = -1;
    ASSERT_EQ(back.flags.get_value(f), OK);
    EXPECT_EQ(f, r.flags);
    EXPECT_EQ(back.isTrusted(), r.trusted);
    EXPECT_EQ(back.isDefault(), r.isDefault);
    EXPECT_EQ(back.getEncryptedPrivateKeyInfo() != nullptr, r.hasKey);
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_EQ(back.getCertificate() != nullptr, r.hasCert);
    EXPECT_EQ(der(*back.getCertificate()), material().cert);
    if (r.hasKey) {
      EXPECT_EQ(der(*back.getEncryptedPrivateKeyInfo()), material().epki);
    }
    EXPECT_EQ(VEXASNUtility::getAsString(back.label).str(), "my label");
    EXPECT_EQ(back.label.selected(), 1);
    long v = -1;
    ASSERT_EQ(back.version.get_value(v), OK);
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(back.trailer.is_present());
  }
}

TEST(KeyRecords, KeyPairRecordGivesRequestThenKey) {
  VEXASNKeyPairRecord rec;
  // Both casts give references to the same object, so the helper fills rec itself. Alternative 0
  // takes the helper's last branch: request and encrypted key.
  fillKeyRecord(static_cast<VEXASNKeyRecord&>(static_cast<VEXASNKeyDBRecord&>(rec)), 0, false,
                false, "request one");
  std::vector<uint8_t> d = der(rec);
  VEXASNKeyPairRecord back;
  ASSERT_EQ(decode(d, back), OK);
  const VEXASNKeyPair* kp = back.getKeyPair();
  ASSERT_NE(kp, nullptr);
  // Child order is encoding order: the request must come before the key. Comparing addresses shows
  // that get_child returns the members themselves, not copies.
  EXPECT_EQ(kp->get_child(0), &kp->certificationRequest);
  EXPECT_EQ(kp->get_child(1), &kp->privateKey);
  EXPECT_EQ(der(kp->certificationRequest), material().req);
  EXPECT_EQ(der(kp->privateKey), material().epki);
  // A key pair holds a request instead of a certificate, so the certificate getter returns null
  // while the key getter still finds its key.
  EXPECT_EQ(back.getCertificate(), nullptr);
  EXPECT_NE(back.getEncryptedPrivateKeyInfo(), nullptr);
  long f = -1;
  back.flags.get_value(f);
  EXPECT_EQ(f, 0);
}

TEST(KeyRecords, CrlRecordAndContainers) {
  VEXASNCRLRecordContainer crls;
  for (const char* label : {"crl a", "crl b"}) {
    auto* rec = new VEXASNCRLRecord;
    // The record joins the container before it is filled. The container owns its elements by
    // default, so an ASSERT that ends the test early does not leak the record.
    ASSERT_TRUE(crls.push_back(rec));
    ASSERT_EQ(decode(material().crl, rec->crl), OK);
    ASSERT_EQ(rec->label.set_value(label), OK);
    ASSERT_EQ(rec->version.set_value(0L), OK);
    VEXASNCBuffer none;
    ASSERT_EQ(rec->trailer.read(none), OK);
  }
  ASSERT_EQ(crls.size(), 2u);
  VEXASNCRLRecord back;
  ASSERT_EQ(decode(der(*crls[1]), back), OK);
  EXPECT_EQ(VEXASNUtility::getAsString(back.label).str(), "crl b");
  // Zero bytes empty the optional trailing member through setDEREncoding too.
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(), back.trailer);
  EXPECT_FALSE(back.trailer.is_present());
  // version is not optional, so empty input cannot mean absent and the utility throws.
  EXPECT_THROW(VEXASNUtility::setDEREncoding(VEXASNCBuffer(), back.version), VEXASNException);
  EXPECT_EQ(der(back.crl), material().crl);
  // Erasing index 0 leaves one record. Index 5 is past the end, so erase returns false and the
  // size stays 1.
  EXPECT_TRUE(crls.erase(0));
  EXPECT_FALSE(crls.erase(5));
  EXPECT_EQ(crls.size(), 1u);
  VEXASNKeyRecordContainer keys;
  keys.push_front(new VEXASNKeyRecord);
  keys.push_front(new VEXASNKeyRecord);
  EXPECT_EQ(keys.size(), 2u);
  // local lives on the stack and must not be deleted. Being declared later, it is also destroyed
  // before notOwner, so the container's destructor must not touch its elements.
  VEXASNKeyRecordContainer notOwner(VEX_NOT_OWNER);
  VEXASNKeyRecord local;
  notOwner.push_back(&local);  // not deleted by the container
}

TEST(KeyRecords, LabelRefusesCharactersOutsideVisibleString) {
  VEXASNLabelString l;
  // VisibleString covers 0x20 to 0x7e. The two bytes of the accented letter lie above that range
  // and the tab, 0x09, below it.
  EXPECT_EQ(l.set_value("caf\xc3\xa9"), BAD_STRING);
  EXPECT_EQ(l.set_value("tab\there"), BAD_STRING);
  EXPECT_EQ(l.set_value("plain label"), OK);
  EXPECT_EQ(VEXASNUtility::getAsString(l).str(), "plain label");
}

TEST(KeyRecords, SelectOutOfRangeIsParameterError) {
  VEXASNKeyRecord rec;
  // The content has alternatives 0 to 2, so 3 is the first invalid index. The failed call leaves
  // nothing selected, shown as -1, and both getters must then return null instead of reading an
  // unselected member.
  EXPECT_EQ(rec.content.select(3), BAD_PARAMETER);
  EXPECT_EQ(rec.content.selected(), -1);
  EXPECT_EQ(rec.getCertificate(), nullptr);
  EXPECT_EQ(rec.getEncryptedPrivateKeyInfo(), nullptr);
}

// ---- lists -----------------------------------------------------------------

TEST(Lists, RemoveChildAndBounds) {
  VEXASNx509Extensions exts;
  // The children get the OIDs 1.2.0, 1.2.1 and 1.2.2, so the last arc tells which one sits at an
  // index after a removal.
  for (long i = 0; i < 3; ++i) {
    VEXASNx509Extension* e = exts.add_child();
    ASSERT_NE(e, nullptr);
    const unsigned long arcs[] = {1, 2, static_cast<unsigned long>(i)};
    e->extnID.set_value(arcs, 3);
    e->extnValue.set_value("v", 1);
  }
  // Valid indexes are 0 to 2. The refused call must leave the count at 3.
  EXPECT_EQ(exts.remove_child(3), BAD_PARAMETER);
  EXPECT_EQ(exts.get_child_count(), 3u);
  ASSERT_EQ(exts.remove_child(1), OK);
  ASSERT_EQ(exts.get_child_count(), 2u);
  // Removing index 1 moves 1.2.2 down from index 2, which is then out of range and yields null.
  EXPECT_EQ(exts.get(1)->extnID.to_string(), "1.2.2");
  EXPECT_EQ(exts.get_child(2), nullptr);
  VEXASNSetOf<VEXASNInteger> set;
  set.add_child()->set_value(1L);
  ASSERT_EQ(set.remove_child(0), OK);
  EXPECT_EQ(set.get_child_count(), 0u);
  EXPECT_FALSE(set.is_sorted());
}

TEST(Lists, EmptyListsAndImplicitAttributes) {
  VEXASNSequenceOf<VEXASNInteger> seq;
  VEXASNSetOf<VEXASNInteger> set;
  ASSERT_EQ(decode(std::vector<uint8_t>{0x30, 0x00}, seq), OK);
  ASSERT_EQ(decode(std::vector<uint8_t>{0x31, 0x00}, set), OK);
  EXPECT_EQ(seq.get_child_count(), 0u);
  EXPECT_EQ(set.get_child_count(), 0u);
  // An empty list that is not optional still writes its header: the tag and a zero length.
  EXPECT_EQ(der(seq), (std::vector<uint8_t>{0x30, 0x00}));
  // [0] IMPLICIT SET OF Attribute: decoded under [0], written sorted.
  VEXASNImplicit<VEXASNAttributes, 2, 0> attrs;
  // Added as 1.2.9 and then 1.2.3, the reverse of DER order, so the output shows whether the
  // encoder sorts.
  for (unsigned long last : {9UL, 3UL}) {
    VEXASNAttribute* a = attrs.inner.add_child();
    const unsigned long arcs[] = {1, 2, last};
    ASSERT_EQ(a->type.set_value(arcs, 3), OK);
    // A SET holding one NULL, given as a complete encoding: 31 02 for the set, 05 00 for its
    // content.
    const uint8_t v[] = {0x31, 0x02, 0x05, 0x00};
    ASSERT_EQ(a->values.set_value(v, sizeof v), OK);
  }
  std::vector<uint8_t> d = der(attrs);
  // Guards the indexing below. Two bytes of list header, two of attribute header, two of OID
  // header and 2a fill offsets 0 to 6, so the first OID's last arc is d[7].
  ASSERT_GT(d.size(), 10u);
  EXPECT_EQ(d[0], 0xa0);
  EXPECT_EQ(d[7], 0x03);  // 1.2.3 (06 02 2a 03) first: DER SET order
  VEXASNImplicit<VEXASNAttributes, 2, 0> back;
  ASSERT_EQ(decode(d, back), OK);
  EXPECT_EQ(back.inner.get_child_count(), 2u);
  EXPECT_EQ(der(back), d);
}

TEST(Lists, ExplicitWrapperHoldsOneChild) {
  VEXASNExplicit<VEXASNx509Extensions, 2, 3> w;
  w.inner.add_child();
  w.inner.add_child();
  EXPECT_EQ(w.get_child_count(), 2u);  // the inner list's count
  EXPECT_EQ(w.get_child(0), &w.inner);
  EXPECT_EQ(w.get_child(1), nullptr);  // bounds are the wrapper's own
}

TEST(Lists, OptionalSequenceOfMustNotBeEmpty) {
  VEXASNTBSCertificate tbs;
  EXPECT_FALSE(tbs.extensions.is_present());
  // The [3] wrapper is present and holds an empty SEQUENCE: a3 02 around 30 00.
  std::vector<uint8_t> emptyExt = {0xa3, 0x02, 0x30, 0x00};
  VEXASNExplicit<VEXASNx509Extensions, 2, 3> w;
  // Optional allows the whole element to be missing. It does not allow a present wrapper around an
  // empty list, hence the error.
  w.set_optional(true);
  EXPECT_EQ(decode(emptyExt, w), EMPTY_NOT_PERMITTED);
}

TEST(Lists, ImplicitPolymorphicThrows) {
  using Bad = VEXASNImplicit<VEXASNAny, 2, 0>;
  // IMPLICIT tagging replaces the inner type's tag, and ANY has no fixed tag to replace, so the
  // constructor throws. The alias is needed because commas between template arguments would split
  // the macro's arguments.
  EXPECT_THROW({ Bad b; }, VEXASNException);
}

TEST(Lists, OptionalAttributesWriteNothing) {
  VEXASNAttributes attrs;
  // With no children, an optional list counts as absent and encodes to zero bytes. The
  // non-optional one below keeps its header a0 00.
  attrs.set_optional(true);
  VEXASNBuffer out;
  EXPECT_EQ(attrs.write(out), OK);
  EXPECT_EQ(out.length(), 0u);
  VEXASNImplicit<VEXASNAttributes, 2, 0> imp;
  ASSERT_EQ(decode(std::vector<uint8_t>{0xa0, 0x00}, imp), OK);
  EXPECT_EQ(der(imp), (std::vector<uint8_t>{0xa0, 0x00}));
}

// ---- general names ---------------------------------------------------------------

TEST(GeneralNames, RareFormsAreKeptRaw) {
  // x400Address [3] and an EDIPartyName whose members are DirectoryStrings.
  std::vector<uint8_t> x400 = {0xa3, 0x04, 0x30, 0x02, 0x05, 0x00};
  std::vector<uint8_t> edi = {0xa5, 0x07, 0xa1, 0x05, 0x0c, 0x03, 'x', 'y', 'z'};
  // Here partyName is a bare string under primitive tag 81, which the typed form can hold. In edi
  // the tag is a1, a constructed wrapper around a UTF8String (0c), so that name stays raw.
  std::vector<uint8_t> simpleEdi = {0xa5, 0x05, 0x81, 0x03, 'a', 'b', 'c'};
  for (const auto& d : {x400, edi}) {
    VEXASNGeneralName gn;
    ASSERT_EQ(decode(d, gn), OK);
    EXPECT_EQ(gn.selected(), VEXASNGeneralName::RAW);
    EXPECT_EQ(der(gn), d);
  }
  VEXASNGeneralName gn;
  ASSERT_EQ(decode(simpleEdi, gn), OK);
  EXPECT_EQ(gn.selected(), VEXASNGeneralName::EDI_PARTY_NAME);
  EXPECT_EQ(gn.ediPartyName.partyName.to_string(), "abc");
  EXPECT_EQ(der(gn), simpleEdi);
  // Tags that no GeneralName has are refused.
  VEXASNGeneralName bad;
  // 0x89 is context tag [9]; GeneralName ends at [8].
  EXPECT_EQ(decode(std::vector<uint8_t>{0x89, 0x01, 0x00}, bad), BAD_TAG);
  // A list holding every form round-trips.
  VEXASNGeneralNames names;
  std::vector<uint8_t> all = {0x30, 0x00};
  for (const auto& d : {x400, edi, simpleEdi}) all.insert(all.end(), d.begin(), d.end());
  // Patches the length after the content is appended: 6 + 9 + 7 = 22 bytes. One length byte is
  // enough only while the content stays below 128 bytes.
  all[1] = static_cast<uint8_t>(all.size() - 2);
  ASSERT_EQ(decode(all, names), OK);
  EXPECT_EQ(freshDer(names), all);
}

TEST(GeneralNames, DirectoryNameAndOtherName) {
  VEXASNGeneralName gn;
  // The name is filled before its alternative is selected. Reading CN=x back shows that select
  // keeps a value already in the member.
  ASSERT_EQ(gn.directoryName.inner.add_attribute(VEXASNOID::VALUE_CommonName, "x"), OK);
  ASSERT_EQ(gn.select(VEXASNGeneralName::DIRECTORY_NAME), OK);
  std::vector<uint8_t> d = der(gn);
  EXPECT_EQ(d[0], 0xa4);
  VEXASNGeneralName back;
  ASSERT_EQ(decode(d, back), OK);
  EXPECT_EQ(back.selected(), VEXASNGeneralName::DIRECTORY_NAME);
  EXPECT_EQ(back.directoryName.inner.getRFC2253String(), "CN=x");
}

// ---- the received-encoding cache -------------------------------------------------

TEST(EncodingCache, ChangeDeepInsideInvalidatesEveryLevel) {
  VEXASNx509Certificate cert;
  ASSERT_EQ(decode(material().cert, cert), OK);
  size_t len;
  // Decoding keeps the received bytes, so the whole certificate is available without encoding it
  // again.
  EXPECT_NE(cert.cached_encoding(&len), nullptr);
  EXPECT_EQ(len, material().cert.size());
  // Add an extension list to a certificate that had one, inside the TBS.
  VEXASNx509Extension* e = cert.tbsCertificate.extensions.inner.add_child();
  ASSERT_NE(e, nullptr);
  // The change was made four levels down. If an enclosing level kept its bytes, der(cert) would
  // write the old certificate without the new extension.
  EXPECT_EQ(cert.cached_encoding(&len), nullptr);
  EXPECT_EQ(cert.tbsCertificate.cached_encoding(&len), nullptr);
  // The untouched siblings keep their bytes.
  EXPECT_NE(cert.tbsCertificate.issuer.cached_encoding(&len), nullptr);
  e->extnID.set_value(VEXASNOID::VALUE_SubjectKeyIdentifier);
  e->extnValue.set_value("\x04\x01\x00", 3);
  std::vector<uint8_t> d = der(cert);
  // Equality shows that the mix of cached siblings and newly encoded parts gives the same bytes as
  // encoding everything from values.
  EXPECT_EQ(freshDer(cert), d);
  VEXASNx509Certificate back;
  ASSERT_EQ(decode(d, back), OK);
  EXPECT_NE(back.tbsCertificate.extensions.inner.find(VEXASNOID::VALUE_SubjectKeyIdentifier, 4),
            nullptr);
}

TEST(EncodingCache, AbsentMemberGainingAValueIsWritten) {
  VEXASNCertificateList crl;
  ASSERT_EQ(decode(material().crl, crl), OK);
  // The CRL was made from an empty database, so the optional list of revoked certificates is
  // absent at first.
  ASSERT_FALSE(crl.tbsCertList.revokedCertificates.is_present());
  VEXASNRevokedCertificates list;
  VEXASNRevokedCertificate* r = list.add_child();
  r->userCertificate.set_value(5L);
  r->revocationDate.set_value(int64_t{1700000000});
  // Setting an absent member must also drop the bytes cached by the objects around it, or der(crl)
  // would return the CRL as it was received.
  ASSERT_EQ(crl.tbsCertList.revokedCertificates.set_value(list), OK);
  std::vector<uint8_t> d = der(crl);
  EXPECT_GT(d.size(), material().crl.size());
  VEXASNCertificateList back;
  ASSERT_EQ(decode(d, back), OK);
  VEXASNRevokedCertificates got;
  ASSERT_EQ(back.get_revoked(got), OK);
  EXPECT_EQ(got.get_child_count(), 1u);
}

TEST(EncodingCache, DefaultedVersionChangeIsWritten) {
  VEXASNx509Certificate cert;
  ASSERT_EQ(decode(material().cert, cert), OK);
  // DER omits a member equal to its default, which for the version is v1. v2 must be written, and
  // also has to displace the cached encoding.
  ASSERT_EQ(cert.tbsCertificate.version.set_value(VEXASN_X509_V2), OK);
  VEXASNx509Certificate back;
  ASSERT_EQ(decode(der(cert), back), OK);
  VEXASNx509VersionType v;
  back.tbsCertificate.version.get_value(v);
  EXPECT_EQ(v, VEXASN_X509_V2);
}

// ---- primitives ----------------------------------------------------------------

TEST(Primitives, IntegerForms) {
  struct R {
    long v;
    std::vector<uint8_t> contents;
  };
  // Contents are the shortest two's complement form. 128 needs a leading 00, since 80 alone means
  // -128, and -129 needs two bytes, ff 7f. The last row is the largest 64-bit long.
  const R rows[] = {{0, {0x00}}, {127, {0x7f}}, {128, {0x00, 0x80}}, {-1, {0xff}},
                    {-128, {0x80}}, {-129, {0xff, 0x7f}}, {256, {0x01, 0x00}},
                    {0x7fffffffffffffffL, {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}};
  for (const R& r : rows) {
    VEXASNInteger i;
    ASSERT_EQ(i.set_value(r.v), OK);
    std::vector<uint8_t> want = {0x02, static_cast<uint8_t>(r.contents.size())};
    want.insert(want.end(), r.contents.begin(), r.contents.end());
    EXPECT_EQ(der(i), want) << r.v;
    VEXASNInteger back;
    ASSERT_EQ(decode(want, back), OK);
    long got;
    ASSERT_EQ(back.get_value(got), OK);
    EXPECT_EQ(got, r.v);
  }
  VEXASNInteger big;
  // The first byte has its top bit set, so the encoding adds a 00 to keep the number positive: 21
  // content bytes after a two-byte header. get_value_unsigned drops that byte again and returns
  // 20.
  const uint8_t mag[20] = {0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  ASSERT_EQ(big.set_value_unsigned(mag, sizeof mag), OK);
  long l;
  EXPECT_EQ(big.get_value(l), INTEGER_OVERFLOW);
  VEXBuffer m;
  ASSERT_EQ(big.get_value_unsigned(m), OK);
  EXPECT_EQ(m.length(), 20u);
  EXPECT_EQ(der(big).size(), 2u + 21u);
  VEXASNInteger unset;
  EXPECT_EQ(unset.get_value(l), NO_VALUE);
}

TEST(Primitives, ObjectIdentifiers) {
  VEXASNObjectID oid;
  ASSERT_EQ(oid.set_value("2.999.1"), OK);
  // The first two arcs share one number: 2 * 40 + 999 = 1079 = 8 * 128 + 55, written in base 128
  // as 88 37. Arc 1 follows as 01.
  EXPECT_EQ(der(oid), (std::vector<uint8_t>{0x06, 0x03, 0x88, 0x37, 0x01}));
  ASSERT_EQ(VEXASNOID::string2oid("CN", oid), OK);
  EXPECT_TRUE(oid.is_equal(VEXASNOID::VALUE_CommonName));
  ASSERT_EQ(VEXASNOID::string2oid("sha256", oid), OK);  // from OpenSSL's names
  EXPECT_TRUE(oid.is_equal(VEXASNOID::VALUE_SHA256DigestAlgorithm));
  EXPECT_EQ(VEXASNOID::string2oid("no such name", oid), UNKNOWN_OID);
  // An OID needs at least two arcs, so a single one is refused whatever its value.
  const unsigned long one[] = {4294967295UL};
  EXPECT_EQ(oid.set_value(one, 1), BAD_VALUE);
  // Under a first arc of 0 or 1 the second may be at most 39; 1.40 would encode to the same number
  // as 2.0.
  const unsigned long bad[] = {1, 40};
  EXPECT_EQ(oid.set_value(bad, 2), BAD_VALUE);
  VEXASNObjectID ku;
  ku.set_value(VEXASNOID::VALUE_KeyUsage);
  VEXASNBuffer name, dotted;
  ASSERT_EQ(ku.display_name(name), OK);
  EXPECT_EQ(name.str(), "keyUsage");
  ASSERT_EQ(ku.display(dotted), OK);
  EXPECT_EQ(dotted.str(), "2.5.29.15");
  unsigned long arcs[8];
  // n goes in as the capacity of arcs and comes back as the number of arcs written.
  unsigned n = 8;
  ASSERT_EQ(ku.get_value(arcs, &n), OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(arcs[3], 15u);
  EXPECT_EQ(std::size(VEXASNOID::VALUE_VEX_DiffieHellmanParms), 12u);
}

TEST(Primitives, StringConversions) {
  struct R {
    VEXASNStringKind kind;
    const char* utf8;
    int status;
    std::vector<uint8_t> contents;
  };
  // Empty contents in an OK row means only the round trip is checked. U+1F600 fits
  // UniversalString's four bytes but not BMPString's two, so the same text passes one and fails
  // the other. The bytes c0 af are an overlong form of a slash, which valid UTF-8 excludes.
  const R rows[] = {
      {VEXASNStringKind::UTF8, "h\xc3\xa9", OK, {'h', 0xc3, 0xa9}},
      {VEXASNStringKind::BMP, "h\xc3\xa9", OK, {0x00, 'h', 0x00, 0xe9}},
      {VEXASNStringKind::UNIVERSAL, "\xf0\x9f\x98\x80", OK, {0x00, 0x01, 0xf6, 0x00}},
      {VEXASNStringKind::BMP, "\xf0\x9f\x98\x80", BAD_STRING, {}},
      {VEXASNStringKind::T61, "\xc3\xa9", OK, {0xe9}},
      {VEXASNStringKind::PRINTABLE, "Ab 1'()+,-./:=?", OK, {}},
      {VEXASNStringKind::PRINTABLE, "a@b", BAD_STRING, {}},
      {VEXASNStringKind::IA5, "a@b", OK, {'a', '@', 'b'}},
      {VEXASNStringKind::IA5, "\xc3\xa9", BAD_STRING, {}},
      {VEXASNStringKind::VISIBLE, "x\ty", BAD_STRING, {}},
      {VEXASNStringKind::NUMERIC, "12 34", OK, {'1', '2', ' ', '3', '4'}},
      {VEXASNStringKind::NUMERIC, "12a", BAD_STRING, {}},
      {VEXASNStringKind::UTF8, "\xc0\xaf", BAD_STRING, {}},
  };
  for (const R& r : rows) {
    VEXASNCharString s(r.kind);
    ASSERT_EQ(s.set_value_UTF8(r.utf8, std::strlen(r.utf8)), r.status) << r.utf8;
    if (r.status != OK) continue;
    if (!r.contents.empty()) {
      const VEXASNBuffer& c = s.contents();
      EXPECT_EQ(std::vector<uint8_t>(c.data(), c.data() + c.length()), r.contents) << r.utf8;
    }
    VEXASNCharString back(r.kind);
    // The decoded string must give back the UTF-8 input, whatever character width its type uses
    // inside.
    ASSERT_EQ(decode(der(s), back), OK);
    EXPECT_EQ(back.to_string(), r.utf8);
  }
  VEXASNUTF8String u;
  EXPECT_EQ(u.set_value_C("caf\xc3\xa9"), BAD_STRING);  // not plain ASCII
  EXPECT_EQ(u.set_value_C("cafe"), OK);
  std::string c;
  VEXASNBMPString b;
  b.set_value_UTF8(std::string("a\xc3\xa9z"));
  // The accented letter becomes one substitute, not one for each of its UTF-8 bytes. get_value_IA5
  // takes no substitute and fails on the same string.
  ASSERT_EQ(b.get_value_C(c, "?"), OK);
  EXPECT_EQ(c, "a?z");
  std::string ia5;
  EXPECT_EQ(b.get_value_IA5(ia5), BAD_STRING);
  VEXASNUTF8String label;
  VEXASNUtility::setUTF8String(label, "lab\xc3\xa9l");
  EXPECT_EQ(VEXASNUtility::getAsString(label).str(), "lab\xc3\xa9l");
  // The byte ff never occurs in UTF-8. This helper reports it by throwing, where the string's own
  // setters return a status.
  EXPECT_THROW(VEXASNUtility::setUTF8String(label, "\xff"), VEXASNException);
}

TEST(Primitives, TimesAcrossTheUTCTimeBoundary) {
  struct R {
    int64_t seconds;
    int alt;
    const char* text;
  };
  // UTCTime (alternative 0) covers 1950 to 2049; other years need GeneralizedTime (alternative 1)
  // with four year digits. Rows two and three are one second apart across the upper limit, and row
  // four is the last second of 1949. The final row is the leap day of 2000.
  const R rows[] = {{0, 0, "700101000000Z"},
                    {2524607999, 0, "491231235959Z"},
                    {2524608000, 1, "20500101000000Z"},
                    {-631152001, 1, "19491231235959Z"},
                    {951782400, 0, "000229000000Z"}};
  for (const R& r : rows) {
    VEXASNPelorTime t;
    ASSERT_EQ(t.set_value(r.seconds), OK);
    EXPECT_EQ(t.selected(), r.alt);
    std::vector<uint8_t> d = der(t);
    // Skips the tag and the single length byte, leaving the time as text.
    EXPECT_EQ(std::string(d.begin() + 2, d.end()), r.text);
    VEXASNPelorTime back;
    ASSERT_EQ(decode(d, back), OK);
    int64_t s;
    ASSERT_EQ(back.get_value(s), OK);
    EXPECT_EQ(s, r.seconds);
  }
  VEXASNPelorTime a, b;
  ASSERT_EQ(a.set_now(), OK);
  ASSERT_EQ(b.set_now(), OK);
  // Two hours far exceed the gap between the two set_now calls, so the order of a and b is
  // certain.
  ASSERT_EQ(b.add_hours(2), OK);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  VEXASNUTCTime u;
  // February 30 does not exist, and 2051 is a real year but outside the range of UTCTime.
  EXPECT_EQ(u.set_value(2024, 2, 30, 0, 0, 0), INVALID_DATE);
  EXPECT_EQ(u.set_value(2051, 1, 1, 0, 0, 0), INVALID_DATE);
  // The two-digit year 24 is read as 2024, so the result is noon on 29 February 2024.
  ASSERT_EQ(u.set_value(24, 2, 29, 12, 0, 0, 0, 0), OK);
  int64_t s;
  ASSERT_EQ(u.get_value(s), OK);
  EXPECT_EQ(s, 1709208000);
}

TEST(Primitives, DefaultValuesReadBackWhenUnset) {
  VEXASNx509Extension e;
  // Starts as the opposite of the default, so the check passes only if get_value really writes
  // false; min starts at -1 for the same reason.
  bool critical = true;
  ASSERT_EQ(e.critical.get_value(critical), OK);
  EXPECT_FALSE(critical);
  VEXASNGeneralSubtree st;
  long min = -1;
  ASSERT_EQ(st.minimum.get_value(min), OK);
  EXPECT_EQ(min, 0);
  VEXASNInteger plain;
  // Without a default, an unset integer reports NO_VALUE.
  EXPECT_EQ(plain.get_value(min), NO_VALUE);
}

TEST(Primitives, NamedBits) {
  VEXASNXKeyUsage ku;
  ASSERT_EQ(ku.set_bit(VEXASNXKeyUsage::DECIPHER_ONLY), OK);
  // Bit 8 is the first bit of a second byte: length 3, then 7 unused bits, then 00 80.
  EXPECT_EQ(der(ku), (std::vector<uint8_t>{0x03, 0x03, 0x07, 0x00, 0x80}));
  ASSERT_EQ(ku.set_bit(VEXASNXKeyUsage::DECIPHER_ONLY, false), OK);
  ASSERT_EQ(ku.set_bit(VEXASNXKeyUsage::DIGITAL_SIGNATURE), OK);
  // DER drops trailing zero bits of a named bit list, so clearing bit 8 must shrink the value to
  // one byte. Bit 0 is its top bit, 80.
  EXPECT_EQ(der(ku), (std::vector<uint8_t>{0x03, 0x02, 0x07, 0x80}));
  EXPECT_TRUE(ku.get_bit(0));
  EXPECT_FALSE(ku.get_bit(1));
}

TEST(Primitives, SensitiveBuffersAreMarked) {
  VEXASNPrivateKeyInfo pki;
  ASSERT_EQ(pki.privateKey.set_value("secret", 6), OK);
  EXPECT_TRUE(pki.privateKey.contents().isSensitive());
  // Version and algorithm are mandatory in PrivateKeyInfo and are set before encoding.
  pki.version.set_value(0L);
  pki.privateKeyAlgorithm.algorithm.set_value(VEXASNOID::VALUE_RSAEncryption);
  VEXBuffer out = VEXASNUtility::getDEREncoding(pki);
  // The mark must pass from the key member to the finished encoding, which contains the same
  // secret bytes.
  EXPECT_TRUE(out.isSensitive());
}

}  // namespace
