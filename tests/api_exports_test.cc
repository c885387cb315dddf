// The shared library exports exactly the functions the public header marks
// VEXKM_EXPORT, and the export list names exactly those.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "vexkm.h"

namespace {

// Reads the first three columns that nm prints, address, type and name. If the pipe cannot be
// opened the set comes back empty, which the agreement test rejects with ASSERT_FALSE.
std::set<std::string> definedDynamicSymbols() {
  std::string cmd = std::string("nm -D --defined-only '") + VEXKM_SHARED_LIB + "'";
  std::set<std::string> names;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof(line), p) != nullptr) {
    std::istringstream in(line);
    std::string addr, type, name;
    if (!(in >> addr >> type >> name)) continue;
    // A versioned symbol is cut at its first '@', so "name@@V1" is stored as "name" and can match
    // the header's spelling.
    size_t at = name.find('@');
    if (at != std::string::npos) name.resize(at);
    names.insert(name);
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  return names;
}

std::set<std::string> headerExports() {
  std::ifstream in(std::string(VEXKM_SOURCE_DIR) + "/vexkmlib/include/vexkm.h");
  // Declarations only: preprocessor lines and comments are left out.
  std::string text;
  for (std::string line; std::getline(in, line);) {
    size_t first = line.find_first_not_of(" \t");
    // Dropping directives keeps the #define lines of VEXKM_EXPORT itself from being taken for
    // declarations.
    if (first != std::string::npos && line[first] == '#') continue;
    text += line + "\n";
  }
  std::string code;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      code += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      size_t end = text.find('\n', i);
      i = end == std::string::npos ? text.size() : end;
      code += '\n';
    } else {
      code += text[i];
    }
  }
  text = code;
  // Declarations may span lines: take the identifier before the first '('
  // after each VEXKM_EXPORT.
  std::set<std::string> names;
  // Excluding ';' and '(' keeps a match inside one declaration, so "VEXKM_EXPORT int
  // VEXKM_Init(void);" yields VEXKM_Init.
  std::regex decl(R"(VEXKM_EXPORT\s+[^;(]*?\b(\w+)\s*\()");
  for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// Heading lines go into families whole, '#' included, so lookups must spell them exactly; pass
// null to ignore them.
std::set<std::string> exportList(std::set<std::string>* families) {
  std::ifstream in(std::string(VEXKM_SOURCE_DIR) + "/vexkmlib/exports.txt");
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (families != nullptr) families->insert(line);
      continue;
    }
    // The set would silently swallow a repeated name, so the insert result is checked.
    EXPECT_TRUE(names.insert(line).second) << "listed twice: " << line;
  }
  return names;
}

// One direction only: names in a that b lacks. Callers run it twice with the arguments swapped.
std::string diff(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const auto& n : a)
    if (!b.count(n)) out += " " + n;
  return out;
}

TEST(ApiExports, SharedLibraryHeaderAndListAgree) {
  auto lib = definedDynamicSymbols();
  auto hdr = headerExports();
  std::set<std::string> families;
  auto list = exportList(&families);
  // Two empty sets would compare equal, so a failed nm or an unreadable header must stop the test
  // here.
  ASSERT_FALSE(lib.empty());
  ASSERT_FALSE(hdr.empty());
  EXPECT_TRUE(lib == hdr) << "in the library only:" << diff(lib, hdr)
                          << "\nin the header only:" << diff(hdr, lib);
  EXPECT_TRUE(list == hdr) << "in exports.txt only:" << diff(list, hdr)
                           << "\nin the header only:" << diff(hdr, list);
  EXPECT_TRUE(families.count("# lifecycle and trace"));
  EXPECT_TRUE(families.count("# records"));
  EXPECT_TRUE(families.count("# memory"));
  EXPECT_TRUE(families.count("# mutexes"));
}

TEST(ApiExports, InternalLayerIsNotExported) {
  auto lib = definedDynamicSymbols();
  for (const auto& n : lib) {
    EXPECT_EQ(n.rfind("VEXKM_", 0), 0u) << "exported: " << n;
  }
  // These two names carry the public prefix, so the loop above would let them through.
  EXPECT_FALSE(lib.count("VEXKM_FreeCertExtensions"));
  EXPECT_FALSE(lib.count("VEXKM_InitCertReqItem"));
}

TEST(ApiExports, ExportedCallsWorkThroughTheSharedLibrary) {
  EXPECT_EQ(VEXKM_Init(), 0);
  EXPECT_STREQ(VEXKM_strerror(VEXKM_ERR_NULL_PARAMETER), "VEXKM_ERR_NULL_PARAMETER");
  VEXKM_KeyItem* item = static_cast<VEXKM_KeyItem*>(VEXKM_Malloc(sizeof(VEXKM_KeyItem)));
  VEXKM_InitKeyItem(&item);
  item->label = VEXKM_Strdup("label");
  VEXKM_FreeKeyItem(item);
  VEXKM_CleanAll();
}

}  // namespace
