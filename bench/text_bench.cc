// Cost of the ASN.1 text forms: a full set of extension text lists, a
// certificate template's extension groups in the value notation, and the
// printer over the resulting list.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexasntextrep.h"

namespace {
// The extensions object is made anew in each pass, so no pass can reuse what an earlier one built.
// The DER encoding is inside the loop too, so the reported time is parsing, building and encoding
// together.
void BM_BuildFromSevenLists(benchmark::State& state) {
  for (auto _ : state) {
    VEXASNx509Extensions exts;
    buildExtensionsFromText(exts, "true", "digitalSignature, keyEncipherment, keyCertSign",
                            "serverAuth, clientAuth, 1.3.6.1.5.5.7.3.9", "any, 2.23.140.1.2.1",
                            "admin@example.com, ops@example.com", "www.example.com, example.com",
                            "192.0.2.10, 2001:db8::5");
    benchmark::DoNotOptimize(VEXASNUtility::getDEREncoding(exts));
  }
}
BENCHMARK(BM_BuildFromSevenLists);

// Holds one group for each of the three readers in BM_ReadNotationGroups, in the order that loop
// tries them.
const char* kTemplate =
    "Extension= { OID= 1.2.3.4 Value= 0403010203 Critical= yes }\n"
    "AuthorityKeyID= { KeyID= 0d45fb4bbe89c2150581fe82f454643fbd0098e9 AuthorityID= { GeneralName= { Choice= "
    "DirectoryName Type= C Value= CN=Test CA,O=Example,C=DE\n} } AuthorityCertNum= 05 }\n"
    "IssuerAltName= { GeneralName= { Choice= UniformResID Type= IA5 Value= http://ca.example.com\n}\n"
    "  GeneralName= { Choice= IPAddress Type= C Value= 2001:db8::1\n} }\n";

void BM_ReadNotationGroups(benchmark::State& state) {
  for (auto _ : state) {
    std::istringstream is(kTemplate);
    VEXString tok;
    // The readers share tok as their look-ahead, so it must hold the first token before any of
    // them is called.
    nextToken(is, tok);
    ExtensionDERList list;
    // The || stops at the first reader that accepts, so an IssuerAltName group is reached only
    // after the other two have refused it. The loop ends once all three refuse.
    while (readExtensionText(list, is, tok) || readAuthorityKeyIDText(list, is, tok) ||
           readIssuerAltNameText(list, is, tok)) {
    }
    VEXASNx509Extensions exts;
    appendExtensions(exts, list);
    benchmark::DoNotOptimize(exts.size());
  }
}
BENCHMARK(BM_ReadNotationGroups);

void BM_PrintExtensions(benchmark::State& state) {
  VEXASNx509Extensions exts;
  // Built once outside the loop, so that only printing is timed.
  buildExtensionsFromText(exts, "true", "digitalSignature, keyCertSign", "serverAuth, clientAuth", "any",
                          "a@example.com", "www.example.com", "192.0.2.1, ::1");
  for (auto _ : state) {
    // A new stream per pass keeps the text from growing with the iteration count.
    std::ostringstream os;
    printExtensions(os, exts);
    benchmark::DoNotOptimize(os.str().size());
  }
}
BENCHMARK(BM_PrintExtensions);
}  // namespace
