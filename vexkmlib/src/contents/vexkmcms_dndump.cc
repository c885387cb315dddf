/*
 * Streams a DN item for debugging, testing each pointer before use so that unset fields are
 * skipped and a partly filled record can be dumped.
 */
#include "vexkmcms_dndump.h"

#include <cstring>

#include "vexutility_text.h"

std::ostream& operator<<(std::ostream& os, const VEXKM_DNItem& item) {
  if (item.dnString != nullptr) {
    os << item.dnString << '\n';
    VEXUtility::hexdump(os, reinterpret_cast<const uint8_t*>(item.dnString), std::strlen(item.dnString), "dnStr:");
  }
  if (item.commonName != nullptr) os << "CN=" << item.commonName << '\n';
  if (item.countryName != nullptr) os << "C=" << item.countryName << '\n';
  return os;
}
