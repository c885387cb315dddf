#include "vexutility.h"

int VEXUtility::GetDerivedFileName(VEXString& derived, const VEXString& fileName,
                                   const VEXString& extension) {
  const std::string& name = fileName.str();
  if (name.empty() || name.back() == '/') return kInvalidFileName;
  size_t slash = name.rfind('/');
  size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  size_t stemEnd = name.size();
  if (dot != std::string::npos && dot > componentStart) stemEnd = dot;
  derived = VEXString(name.substr(0, stemEnd) + extension.str());
  return 0;
}

VEXString VEXUtility::hostStringToNetString(const VEXString& text) { return text; }

VEXString VEXUtility::netStringToHostString(const VEXString& text) { return text; }
