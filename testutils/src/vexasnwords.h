// The fixed words of the ASN.1 text forms: the extension list words, the
// names the extension printer shows, and the keywords of the value notation.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexasnwords {

// An object identifier held as its arcs.
struct OIDWord {
  std::string_view word;
  std::vector<uint32_t> arcs;
};

// Key-usage words, index = bit number of the keyUsage BIT STRING.
const std::vector<std::string_view>& keyUsageWords();
// Bit of a key-usage word (exact case), -1 when it is none.
int keyUsageBit(std::string_view word);

// Words of the extended-key-usage list, with their key purposes.
const std::vector<OIDWord>& extendedKeyUsageWords();
// Key-purpose names the printer shows.
const std::vector<OIDWord>& keyPurposeNames();
// The one policy word ("any") and its identifier.
const OIDWord& anyPolicyWord();
// Looks a word up in a table (exact case); null when absent.
const OIDWord* findWord(const std::vector<OIDWord>& table, std::string_view word);
// The entry whose arcs are these; null when absent.
const OIDWord* findArcs(const std::vector<OIDWord>& table, const std::vector<uint32_t>& arcs);

// Extension identifiers the text lists make and the printer knows.
namespace ext {
extern const std::vector<uint32_t> basicConstraints, keyUsage, extKeyUsage, certificatePolicies,
    subjectAltName, issuerAltName, crlDistributionPoints, nameConstraints, authorityInfoAccess,
    authorityKeyIdentifier, subjectKeyIdentifier, anyPolicy;
}  // namespace ext

// Value notation: words after "Choice=" (general-name alternative numbers),
// after "Type=" (value kinds) and the units of a relative time.
struct NumberedWord {
  std::string_view word;
  int number;
};
const std::vector<NumberedWord>& choiceWords();
const std::vector<NumberedWord>& typeWords();
// -1 when the word is not in the table.
int lookupNumber(const std::vector<NumberedWord>& table, std::string_view word);
// Seconds of one unit of a relative time; 0 when the word is none of them.
long timeUnitSeconds(std::string_view unit);

}  // namespace vexasnwords
