#include "vexstring.h"

#include <cctype>

#include "vexmemory.h"

void VEXString::wipe() {
  if (!s_.empty()) vex_wipe(s_.data(), s_.size());
  s_.clear();
  s_.shrink_to_fit();
}

bool VEXString::equalsIgnoreCase(std::string_view o) const {
  if (o.size() != s_.size()) return false;
  for (size_t i = 0; i < o.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(o[i])) !=
        std::tolower(static_cast<unsigned char>(s_[i])))
      return false;
  return true;
}

VEXString VEXString::toLower() const {
  std::string r(s_);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return VEXString(std::move(r));
}

VEXString VEXString::toUpper() const {
  std::string r(s_);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return VEXString(std::move(r));
}
