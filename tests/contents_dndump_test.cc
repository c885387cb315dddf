// The developer's text dump of a DN item: only the fields it names, in its
// order, with the DN string's bytes in hex.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vexkm.h"
#include "vexkmcms_dndump.h"

namespace {

TEST(DNItemDump, WritesTheStringItsBytesCommonNameAndCountry) {
  VEXKM_DNItem item{};
  char dn[] = "CN=Ab,C=DE";
  char cn[] = "Ab";
  char c[] = "DE";
  char o[] = "not written";
  struct Case {
    const char* name;
    char* dnString;
    char* commonName;
    char* country;
    const char* text;
  };
  const Case cases[] = {
      {"all", dn, cn, c, "CN=Ab,C=DE\ndnStr: 43 4e 3d 41 62 2c 43 3d 44 45\nCN=Ab\nC=DE\n"},
      {"common name only", nullptr, cn, nullptr, "CN=Ab\n"},
      {"nothing set", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    item.dnString = k.dnString;
    item.commonName = k.commonName;
    item.countryName = k.country;
    item.orgName = o;
    std::ostringstream os;
    os << item;
    EXPECT_EQ(os.str(), k.text);
  }
}

}  // namespace
