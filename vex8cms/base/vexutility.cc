#include "vexutility.h"

int VEXUtility::SplitFileName(const VEXString& fileName, VEXString& base, VEXString& extension) {
  const std::string& name = fileName.str();
  if (name.empty() || name.back() == '/') return kInvalidFileName;
  size_t slash = name.rfind('/');
  size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  size_t stemEnd = name.size();
  if (dot != std::string::npos && dot > componentStart) stemEnd = dot;
  base = VEXString(name.substr(0, stemEnd));
  extension = VEXString(name.substr(stemEnd));
  return 0;
}

int VEXUtility::GetDerivedFileName(VEXString& derived, const VEXString& fileName,
                                   const VEXString& extension) {
  VEXString base, own;
  int rc = SplitFileName(fileName, base, own);
  if (rc != 0) return rc;
  derived = base + extension;
  return 0;
}

VEXString VEXUtility::hostStringToNetString(const VEXString& text) { return text; }

VEXString VEXUtility::netStringToHostString(const VEXString& text) { return text; }
