// The public header compiles on its own as strict C99 and as C++.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "frame_util.h"

namespace {

int compile(const std::string& compiler, const std::string& flags, const std::string& source) {
  frametest::TempDir dir;
  std::string file = dir.file(source);
  {
    std::ofstream out(file);
    out << "#include \"vexkm.h\"\n"
           "#include \"vexkm.h\"\n"  // included twice: the guard holds
           "int vexkm_header_check(void) { VEXKM_KeyItem k; (void)k; return VEXKM_OK; }\n";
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

}  // namespace
