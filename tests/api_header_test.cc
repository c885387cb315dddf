// The public header compiles on its own as strict C99 and as C++.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "frame_util.h"

namespace {

int compile(const std::string& compiler, const std::string& flags, const std::string& source,
            const std::string& body = "") {
  frametest::TempDir dir;
  std::string file = dir.file(source);
  {
    std::ofstream out(file);
    out << "#include \"vexkm.h\"\n"
           "#include \"vexkm.h\"\n"  // included twice: the guard holds
           "int vexkm_header_check(void) { VEXKM_KeyItem k; (void)k; return VEXKM_OK; }\n"
        << body;
  }
  std::string cmd = compiler + " " + flags + " -fsyntax-only -I'" + VEXKM_SOURCE_DIR +
                    "/vexkmlib/include' '" + file + "' 2>&1";
  return std::system(cmd.c_str());
}

TEST(ApiHeader, CompilesAsPedanticC99) {
  EXPECT_EQ(compile("cc", "-std=c99 -pedantic -Werror -Wall -Wextra", "check.c"), 0);
}

TEST(ApiHeader, CompilesAsStrictC11) {
  EXPECT_EQ(compile("cc", "-std=c11 -pedantic-errors -Wall -Wextra -Wstrict-prototypes -Werror",
                    "check.c"),
            0);
}

TEST(ApiHeader, CompilesAsCxx) {
  EXPECT_EQ(compile("c++", "-std=c++20 -pedantic -Werror -Wall -Wextra", "check.cc"), 0);
  EXPECT_EQ(compile("c++", "-std=c++11 -pedantic -Werror -Wall -Wextra", "check.cc"), 0);
}

// The database kinds are the numbers callers pass and get back: each name is
// a C constant expression with its number.
TEST(ApiHeader, DatabaseKindsAreCConstantsWithTheirNumbers) {
  const std::pair<const char*, int> kinds[] = {
      {"VEXKM_DBTYPE_UNSPECIFIED", -1}, {"VEXKM_DBTYPE_NONE", -1},        {"VEXKM_DBTYPE_DEFAULT", 0},
      {"VEXKM_DBTYPE_NATIVE", 1},       {"VEXKM_DBTYPE_CRYPTO_TOKEN", 2}, {"VEXKM_DBTYPE_WEBDB", 3},
      {"VEXKM_DBTYPE_PKCS12", 5},       {"VEXKM_DBTYPE_DEFAULT_FIPS", 7}, {"VEXKM_DBTYPE_NATIVE_FIPS", 8},
      {"VEXKM_DBTYPE_PKCS12_FIPS", 9},
  };
  std::string body;
  for (const auto& [name, value] : kinds)
    body += std::string("_Static_assert(") + name + " == " + std::to_string(value) + ", \"" + name + "\");\n";
  EXPECT_EQ(compile("cc", "-std=c11 -pedantic-errors -Wall -Wextra -Werror", "kinds.c", body), 0) << body;
}

}  // namespace
