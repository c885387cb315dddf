// Name matching for chain building and the self-signed test: what RFC 5280
// name chaining treats as one name (string type, letter case, runs of
// spaces) matches, anything else does not.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "vexasnoid.h"
#include "vexasnstrings.h"
#include "vexkmcms_namematch.h"

namespace {

// The arcs pointer is not owned and must point to an array that outlives the case table. The count
// goes with it because the pointer carries no length.
struct Attr {
  const unsigned long* arcs;
  unsigned count;
  std::string value;
  VEXASNStringKind kind;
};

// Adds to whatever the name already holds, in list order, so callers start from an empty name.
void fill(VEXASNx500Name& n, const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) EXPECT_EQ(n.add_attribute(a.arcs, a.count, a.value.c_str(), a.kind), 0);
}

// The id is pasted onto VALUE_, so it must be the exact suffix of a constant in VEXASNOID.
// std::size needs the real array and would not compile with a pointer.
#define ATTR(id, v, k) \
  Attr { VEXASNOID::VALUE_##id, static_cast<unsigned>(std::size(VEXASNOID::VALUE_##id)), v, VEXASNStringKind::k }

TEST(NameMatch, CanonicalFormDecides) {
  struct Case {
    const char* what;
    std::vector<Attr> a, b;
    bool match;
  };
  const Case cases[] = {
      {"same bytes", {ATTR(CommonName, "Root CA", UTF8)}, {ATTR(CommonName, "Root CA", UTF8)}, true},
      {"PrintableString and UTF8String", {ATTR(CommonName, "Root CA", PRINTABLE)},
       {ATTR(CommonName, "Root CA", UTF8)}, true},
      {"letter case", {ATTR(OrganizationName, "Test Org", UTF8)},
       {ATTR(OrganizationName, "TEST org", UTF8)}, true},
      {"runs of spaces", {ATTR(CommonName, "Root  CA ", UTF8)}, {ATTR(CommonName, "Root CA", UTF8)},
       true},
      {"another value", {ATTR(CommonName, "Root CA", UTF8)}, {ATTR(CommonName, "Root CB", UTF8)},
       false},
      {"another attribute type", {ATTR(CommonName, "Test", UTF8)},
       {ATTR(OrganizationName, "Test", UTF8)}, false},
      {"RDN order", {ATTR(CommonName, "a", UTF8), ATTR(OrganizationName, "b", UTF8)},
       {ATTR(OrganizationName, "b", UTF8), ATTR(CommonName, "a", UTF8)}, false},
      {"one RDN more", {ATTR(CommonName, "a", UTF8)},
       {ATTR(CommonName, "a", UTF8), ATTR(OrganizationName, "b", UTF8)}, false},
      {"empty names", {}, {}, true},
      {"empty and not", {}, {ATTR(CommonName, "a", UTF8)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VEXASNx500Name a, b;
    fill(a, c.a);
    fill(b, c.b);
    // Both directions are checked because the answer must not depend on argument order. A
    // comparison that stopped at the end of the first name would wrongly match "one RDN more" one
    // way round.
    EXPECT_EQ(KMCMS_NamesMatch(a, b), c.match);
    EXPECT_EQ(KMCMS_NamesMatch(b, a), c.match);
  }
}

}  // namespace
