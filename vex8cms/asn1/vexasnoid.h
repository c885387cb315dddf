// Object identifier constants (VEXASNOID::VALUE_*: arc arrays, used with
// std::size or the array-taking overloads of VEXASNObjectID) and the name
// table behind string2oid / display_name. Names not in the table are looked
// up in OpenSSL's object table (names only; the encoding is this codec's).
#pragma once
#include <string>
#include <vector>

// Turns a single macro table of identifiers into compile-time arc arrays, and declares the lookups
// that go between names, dotted text, arcs and VEXASNObjectID objects. The table is a list of
// X(...) calls, so whoever expands it decides what a row becomes; here each row becomes one VALUE_
// array, and the name column is left for other expansions. Text goes in through string2oid or
// arcs_of, and identifiers come back as names through the two name_of overloads. The functions are
// static and the struct has no per-object state, so no instance or setup call is needed.
// VEXASNObjectID is used here by reference only, which is why a forward declaration is enough.
class VEXASNObjectID;

// X(constant, name, arcs...)
#define VEXASN_OID_TABLE(X)                                                          \
  /* attribute types of names */                                                     \
  X(CommonName, "CN", 2, 5, 4, 3)                                                    \
  X(Surname, "SN", 2, 5, 4, 4)                                                       \
  X(SerialNumberAttr, "serialNumber", 2, 5, 4, 5)                                    \
  X(CountryName, "C", 2, 5, 4, 6)                                                    \
  X(LocalityName, "L", 2, 5, 4, 7)                                                   \
  X(StateOrProvinceName, "ST", 2, 5, 4, 8)                                           \
  X(StreetAddress, "street", 2, 5, 4, 9)                                             \
  X(OrganizationName, "O", 2, 5, 4, 10)                                              \
  X(OrganizationalUnitName, "OU", 2, 5, 4, 11)                                       \
  X(Title, "T", 2, 5, 4, 12)                                                         \
  X(PostalCode, "PC", 2, 5, 4, 17)                                                   \
  X(Name, "name", 2, 5, 4, 41)                                                       \
  X(GivenName, "GN", 2, 5, 4, 42)                                                    \
  X(Initials, "initials", 2, 5, 4, 43)                                               \
  X(GenerationQualifier, "generationQualifier", 2, 5, 4, 44)                         \
  X(DNQualifier, "dnQualifier", 2, 5, 4, 46)                                         \
  X(Pseudonym, "pseudonym", 2, 5, 4, 65)                                             \
  X(DomainComponent, "DC", 0, 9, 2342, 19200300, 100, 1, 25)                         \
  X(UserID, "UID", 0, 9, 2342, 19200300, 100, 1, 1)                                  \
  X(EmailAddress, "emailAddress", 1, 2, 840, 113549, 1, 9, 1)                        \
  /* PKCS#9 attributes */                                                            \
  X(PKCS9_ContentType, "contentType", 1, 2, 840, 113549, 1, 9, 3)                    \
  X(PKCS9_MessageDigest, "messageDigest", 1, 2, 840, 113549, 1, 9, 4)                \
  X(PKCS9_SigningTime, "signingTime", 1, 2, 840, 113549, 1, 9, 5)                    \
  X(PKCS9_ChallengePassword, "challengePassword", 1, 2, 840, 113549, 1, 9, 7)        \
  X(PKCS9_ExtensionRequest, "extensionRequest", 1, 2, 840, 113549, 1, 9, 14)         \
  X(PKCS9_FriendlyName, "friendlyName", 1, 2, 840, 113549, 1, 9, 20)                 \
  X(PKCS9_LocalKeyID, "localKeyID", 1, 2, 840, 113549, 1, 9, 21)                     \
  /* certificate and CRL extensions */                                               \
  X(SubjectDirectoryAttributes, "subjectDirectoryAttributes", 2, 5, 29, 9)           \
  X(SubjectKeyIdentifier, "subjectKeyIdentifier", 2, 5, 29, 14)                      \
  X(KeyUsage, "keyUsage", 2, 5, 29, 15)                                              \
  X(PrivateKeyUsagePeriod, "privateKeyUsagePeriod", 2, 5, 29, 16)                    \
  X(SubjectAlternativeName, "subjectAltName", 2, 5, 29, 17)                          \
  X(IssuerAlternativeName, "issuerAltName", 2, 5, 29, 18)                            \
  X(BasicConstraints, "basicConstraints", 2, 5, 29, 19)                              \
  X(CRLNumber, "cRLNumber", 2, 5, 29, 20)                                            \
  X(CRLReason, "cRLReason", 2, 5, 29, 21)                                            \
  X(InvalidityDate, "invalidityDate", 2, 5, 29, 24)                                  \
  X(DeltaCRLIndicator, "deltaCRLIndicator", 2, 5, 29, 27)                            \
  X(IssuingDistributionPoint, "issuingDistributionPoint", 2, 5, 29, 28)              \
  X(CertificateIssuer, "certificateIssuer", 2, 5, 29, 29)                            \
  X(NameConstraints, "nameConstraints", 2, 5, 29, 30)                                \
  X(CRLDistributionPoints, "cRLDistributionPoints", 2, 5, 29, 31)                    \
  X(CertificatePolicies, "certificatePolicies", 2, 5, 29, 32)                        \
  X(CertificatePolicies_anyPolicy, "anyPolicy", 2, 5, 29, 32, 0)                     \
  X(PolicyMappings, "policyMappings", 2, 5, 29, 33)                                  \
  X(AuthorityKeyIdentifier, "authorityKeyIdentifier", 2, 5, 29, 35)                  \
  X(PolicyConstraints, "policyConstraints", 2, 5, 29, 36)                            \
  X(ExtendedKeyUsage, "extendedKeyUsage", 2, 5, 29, 37)                              \
  X(ExtendedKeyUsage_anyExtendedKeyUsage, "anyExtendedKeyUsage", 2, 5, 29, 37, 0)    \
  X(FreshestCRL, "freshestCRL", 2, 5, 29, 46)                                        \
  X(InhibitAnyPolicy, "inhibitAnyPolicy", 2, 5, 29, 54)                              \
  X(AuthorityInfoAccess, "authorityInfoAccess", 1, 3, 6, 1, 5, 5, 7, 1, 1)           \
  X(SubjectInfoAccess, "subjectInfoAccess", 1, 3, 6, 1, 5, 5, 7, 1, 11)              \
  X(NetscapeCertType, "nsCertType", 2, 16, 840, 1, 113730, 1, 1)                     \
  X(NetscapeComment, "nsComment", 2, 16, 840, 1, 113730, 1, 13)                      \
  /* extended key usages */                                                          \
  X(ExtendedKeyUsage_serverAuth, "serverAuth", 1, 3, 6, 1, 5, 5, 7, 3, 1)            \
  X(ExtendedKeyUsage_clientAuth, "clientAuth", 1, 3, 6, 1, 5, 5, 7, 3, 2)            \
  X(ExtendedKeyUsage_codeSigning, "codeSigning", 1, 3, 6, 1, 5, 5, 7, 3, 3)          \
  X(ExtendedKeyUsage_emailProtection, "emailProtection", 1, 3, 6, 1, 5, 5, 7, 3, 4)  \
  X(ExtendedKeyUsage_IPsec_end_system, "ipsecEndSystem", 1, 3, 6, 1, 5, 5, 7, 3, 5)  \
  X(ExtendedKeyUsage_IPsec_tunnel, "ipsecTunnel", 1, 3, 6, 1, 5, 5, 7, 3, 6)         \
  X(ExtendedKeyUsage_IPsec_user, "ipsecUser", 1, 3, 6, 1, 5, 5, 7, 3, 7)             \
  X(ExtendedKeyUsage_timeStamping, "timeStamping", 1, 3, 6, 1, 5, 5, 7, 3, 8)        \
  X(ExtendedKeyUsage_ocspSigning, "OCSPSigning", 1, 3, 6, 1, 5, 5, 7, 3, 9)          \
  X(ExtendedKeyUsage_iKEIntermediate, "iKEIntermediate", 1, 3, 6, 1, 5, 5, 8, 2, 2)  \
  X(SSLStepUpApproval, "sslStepUpApproval", 2, 16, 840, 1, 113733, 1, 8, 1)          \
  /* access methods, policy qualifiers */                                            \
  X(AccessMethod_OCSP, "OCSP", 1, 3, 6, 1, 5, 5, 7, 48, 1)                           \
  X(AccessMethod_CAIssuers, "caIssuers", 1, 3, 6, 1, 5, 5, 7, 48, 2)                 \
  X(PolicyQualifier_CPS, "id-qt-cps", 1, 3, 6, 1, 5, 5, 7, 2, 1)                     \
  X(PolicyQualifier_UserNotice, "id-qt-unotice", 1, 3, 6, 1, 5, 5, 7, 2, 2)          \
  /* public-key algorithms */                                                        \
  X(RSAEncryption, "rsaEncryption", 1, 2, 840, 113549, 1, 1, 1)                      \
  X(RSASSA_PSS, "rsassaPss", 1, 2, 840, 113549, 1, 1, 10)                            \
  X(RSAES_OAEP, "rsaesOaep", 1, 2, 840, 113549, 1, 1, 7)                             \
  X(MGF1, "mgf1", 1, 2, 840, 113549, 1, 1, 8)                                        \
  X(DSA, "dsaEncryption", 1, 2, 840, 10040, 4, 1)                                    \
  X(DHPublicNumber, "dhpublicnumber", 1, 2, 840, 10046, 2, 1)                        \
  X(PKCS3_DHKeyAgreement, "dhKeyAgreement", 1, 2, 840, 113549, 1, 3, 1)              \
  X(EC_ecPublicKey, "id-ecPublicKey", 1, 2, 840, 10045, 2, 1)                        \
  X(EC_prime256v1, "prime256v1", 1, 2, 840, 10045, 3, 1, 7)                          \
  X(EC_secp384r1, "secp384r1", 1, 3, 132, 0, 34)                                     \
  X(EC_secp521r1, "secp521r1", 1, 3, 132, 0, 35)                                     \
  X(Ed25519, "ED25519", 1, 3, 101, 112)                                              \
  X(Ed448, "ED448", 1, 3, 101, 113)                                                  \
  X(X25519, "X25519", 1, 3, 101, 110)                                                \
  /* signature algorithms */                                                         \
  X(MD2WithRSASignature, "md2WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 2)         \
  X(MD5WithRSASignature, "md5WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 4)         \
  X(SHA1WithRSASignature, "sha1WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 5)       \
  X(SHA256WithRSASignature, "sha256WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 11)  \
  X(SHA384WithRSASignature, "sha384WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 12)  \
  X(SHA512WithRSASignature, "sha512WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 13)  \
  X(SHA224WithRSASignature, "sha224WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 14)  \
  X(DSAWithSHA1, "dsaWithSHA1", 1, 2, 840, 10040, 4, 3)                              \
  X(DSAWithSHA256, "dsa_with_SHA256", 2, 16, 840, 1, 101, 3, 4, 3, 2)                \
  X(ECDSAWithSHA1, "ecdsa-with-SHA1", 1, 2, 840, 10045, 4, 1)                        \
  X(ECDSAWithSHA256, "ecdsa-with-SHA256", 1, 2, 840, 10045, 4, 3, 2)                 \
  X(ECDSAWithSHA384, "ecdsa-with-SHA384", 1, 2, 840, 10045, 4, 3, 3)                 \
  X(ECDSAWithSHA512, "ecdsa-with-SHA512", 1, 2, 840, 10045, 4, 3, 4)                 \
  /* digests */                                                                      \
  X(MD5DigestAlgorithm, "MD5", 1, 2, 840, 113549, 2, 5)                              \
  X(SHA1DigestAlgorithm, "SHA1", 1, 3, 14, 3, 2, 26)                                 \
  X(SHA224DigestAlgorithm, "SHA224", 2, 16, 840, 1, 101, 3, 4, 2, 4)                 \
  X(SHA256DigestAlgorithm, "SHA256", 2, 16, 840, 1, 101, 3, 4, 2, 1)                 \
  X(SHA384DigestAlgorithm, "SHA384", 2, 16, 840, 1, 101, 3, 4, 2, 2)                 \
  X(SHA512DigestAlgorithm, "SHA512", 2, 16, 840, 1, 101, 3, 4, 2, 3)                 \
  X(HMACWithSHA1, "hmacWithSHA1", 1, 2, 840, 113549, 2, 7)                           \
  X(HMACWithSHA256, "hmacWithSHA256", 1, 2, 840, 113549, 2, 9)                       \
  /* password-based encryption, ciphers */                                           \
  X(PBES2, "PBES2", 1, 2, 840, 113549, 1, 5, 13)                                     \
  X(PBKDF2, "PBKDF2", 1, 2, 840, 113549, 1, 5, 12)                                   \
  X(PBEWithSHA1And3KeyTripleDESCBC, "pbeWithSHA1And3-KeyTripleDES-CBC", 1, 2, 840,   \
    113549, 1, 12, 1, 3)                                                             \
  X(PBEWithSHA1And40BitRC2CBC, "pbeWithSHA1And40BitRC2-CBC", 1, 2, 840, 113549, 1,   \
    12, 1, 6)                                                                        \
  X(DES_EDE3_CBC, "des-ede3-cbc", 1, 2, 840, 113549, 3, 7)                           \
  X(AES128_CBC, "aes-128-cbc", 2, 16, 840, 1, 101, 3, 4, 1, 2)                       \
  X(AES192_CBC, "aes-192-cbc", 2, 16, 840, 1, 101, 3, 4, 1, 22)                      \
  X(AES256_CBC, "aes-256-cbc", 2, 16, 840, 1, 101, 3, 4, 1, 42)                      \
  /* PKCS#7 content types */                                                         \
  X(PKCS7_Data, "pkcs7-data", 1, 2, 840, 113549, 1, 7, 1)                            \
  X(PKCS7_SignedData, "pkcs7-signedData", 1, 2, 840, 113549, 1, 7, 2)                \
  X(PKCS7_EnvelopedData, "pkcs7-envelopedData", 1, 2, 840, 113549, 1, 7, 3)          \
  X(PKCS7_SignedAndEnvelopedData, "pkcs7-signedAndEnvelopedData", 1, 2, 840, 113549, \
    1, 7, 4)                                                                         \
  X(PKCS7_DigestedData, "pkcs7-digestData", 1, 2, 840, 113549, 1, 7, 5)              \
  X(PKCS7_EncryptedData, "pkcs7-encryptedData", 1, 2, 840, 113549, 1, 7, 6)          \
  /* key-database blobs (a private arc of this library) */                           \
  X(VEX_DiffieHellmanParms, "vexDiffieHellmanParms", 1, 3, 6, 1, 4, 1, 99999, 8, 1, \
    1, 1, 1)                                                                         \
  X(VEX_DSAParms, "vexDSAParms", 1, 3, 6, 1, 4, 1, 99999, 8, 1, 1, 1, 2)             \
  X(VEX_EncryptedSymmetricKey, "vexEncryptedSymmetricKey", 1, 3, 6, 1, 4, 1, 99999,  \
    8, 1, 1, 1, 3)                                                                   \
  /* the algorithm named for Diffie-Hellman keys, which cannot sign */               \
  X(DiffieHellman, "vexDiffieHellman", 1, 3, 6, 1, 4, 1, 99999, 8, 1, 1, 2, 1)

// Serves as a scope for constants and static functions. Adding a row to the table adds a constant
// here without further edits, but the rows have rules. The first column must be unique, since a
// repeated one declares the same member twice and does not compile. A repeated name or arc list
// does compile, and leaves a lookup with two candidates. Names are matched without regard to case,
// so two that differ only in case count as repeated. Each row but the last needs its trailing
// backslash, and notes between rows must use the block form, because a line comment would swallow
// the spliced rows after it.
struct VEXASNOID {
#define VEXASN_OID_DECLARE(id, name, ...) static constexpr unsigned long VALUE_##id[] = {__VA_ARGS__};
  // The row X(CommonName, "CN", 2, 5, 4, 3) becomes static constexpr unsigned long
  // VALUE_CommonName[] = {2, 5, 4, 3}, so std::size gives 4. These are arcs and not DER contents:
  // BER folds the first two into 40 * 2 + 5 = 85, giving the three bytes 55 04 03, and larger arcs
  // take several base-128 bytes, as 113549 becomes 86 F7 0D. Comparing an array directly with
  // encoded bytes therefore cannot work. Only the per-row macro is undefined afterwards; the table
  // macro stays defined, so a source file that includes this header can expand it again, for
  // instance to pair names with arrays.
  VEXASN_OID_TABLE(VEXASN_OID_DECLARE)
#undef VEXASN_OID_DECLARE

  // Sets out from a name (table or OpenSSL, case-insensitive) or dotted
  // text; UNKNOWN_OID when neither.
  static int string2oid(const char* text, VEXASNObjectID& out);
  // Arcs of a name or dotted text; false when unknown.
  static bool arcs_of(const char* text, std::vector<unsigned long>& arcs);
  // Name of an identifier; null when it has none.
  static const char* name_of(const unsigned long* arcs, unsigned count);
  // Spares callers that hold a decoded identifier from extracting its arcs. The other overload
  // needs an explicit count because an array passed as a pointer loses its length: for
  // VALUE_CountryName the call is name_of(VALUE_CountryName, std::size(VALUE_CountryName)), with a
  // count of 4. As there, null is an ordinary result, since certificates often carry private
  // identifiers, so test it before streaming it or building a std::string from it. A name is meant
  // for display and lookup; to decide which algorithm or extension an object denotes, compare the
  // identifier itself.
  static const char* name_of(const VEXASNObjectID& oid);
};
