// OBJECT IDENTIFIER coding and the identifier name table.
#include <openssl/objects.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <strings.h>
#include <unordered_map>

#include "vexasnoid.h"
#include "vexasnprimitives.h"

using namespace VEXASNStatus;

// Converts object identifiers between arc lists, encoded contents octets, dotted text and names.
// encode_arcs and decode_arcs do the octet work: setters turn arcs or text into octets and store
// them through set_contents, and getters and displays decode value_ again on each call. Names are
// sought in a fixed table first and in OpenSSL second. The index from octets to table entries is
// built on first use and only read afterwards.
VEXASNObjectID::VEXASNObjectID(VEXASNSecurityType s) : VEXASNPrimitive(VEXASNTag::OBJECT_ID, s) {}

// The first two arcs share one subidentifier, 40 * first + second, so the second must stay below
// 40 unless the first is 2. For 2.999 the sum is 1079, written as 88 37. Octets are appended to
// out, and bad arcs are refused before anything is written.
int VEXASNObjectID::encode_arcs(const unsigned long* arcs, unsigned count, VEXASNBuffer& out) {
  if (arcs == nullptr || count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40))
    return BAD_VALUE;
  // Keeps the sum from wrapping, since arcs[0] * 40 adds at most 80.
  if (arcs[1] > ~0UL - 80) return BAD_VALUE;
  auto put = [&out](unsigned long v) {
    // Ten groups of 7 bits are enough for a 64-bit value; the do loop gives zero its one octet.
    uint8_t g[10];
    int k = 0;
    do {
      g[k++] = static_cast<uint8_t>(v & 0x7f);
      v >>= 7;
    } while (v != 0);
    // Groups were collected lowest first, so they go out in reverse, with the top bit set on all
    // but the last.
    while (k > 0) {
      --k;
      out.append(static_cast<uint8_t>(g[k] | (k > 0 ? 0x80 : 0)));
    }
  };
  put(arcs[0] * 40 + arcs[1]);
  for (unsigned i = 2; i < count; ++i) put(arcs[i]);
  return OK;
}

// On failure arcs may keep the part decoded so far, so callers must look at the result first.
int VEXASNObjectID::decode_arcs(const uint8_t* p, size_t n, std::vector<unsigned long>& arcs) {
  arcs.clear();
  if (n == 0) return BAD_VALUE;
  // The inner loop has no bounds test of its own and relies on this check to stop at the last
  // octet.
  if ((p[n - 1] & 0x80) != 0) return BAD_VALUE;  // last group unfinished
  size_t i = 0;
  bool first = true;
  while (i < n) {
    if (p[i] == 0x80) return BAD_VALUE;  // non-minimal subidentifier
    unsigned long v = 0;
    for (;;) {
      // Tested before the shift, so that the next 7 bits cannot push set bits out of v.
      if (v > (~0UL >> 7)) return BAD_VALUE;  // beyond 64 bits
      uint8_t b = p[i++];
      v = (v << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (first) {
      // Undoes the shared subidentifier: 42 gives 1 and 2, 1079 gives 2 and 999.
      unsigned long a0 = v < 40 ? 0 : v < 80 ? 1 : 2;
      arcs.push_back(a0);
      arcs.push_back(v - a0 * 40);
      first = false;
    } else {
      arcs.push_back(v);
    }
  }
  return OK;
}

int VEXASNObjectID::check_contents(const uint8_t* p, size_t n) const {
  std::vector<unsigned long> arcs;
  return decode_arcs(p, n, arcs);
}

int VEXASNObjectID::set_value(const unsigned long* arcs, unsigned count) {
  VEXASNBuffer b;
  int rc = encode_arcs(arcs, count, b);
  if (rc != 0) return rc;
  return set_contents(b.data(), b.length());
}

int VEXASNObjectID::set_value(const char* text) {
  if (text == nullptr) return BAD_PARAMETER;
  std::vector<unsigned long> arcs;
  if (!VEXASNOID::arcs_of(text, arcs)) return UNKNOWN_OID;
  return set_value(arcs.data(), static_cast<unsigned>(arcs.size()));
}

int VEXASNObjectID::get_value(std::vector<unsigned long>& arcs) const {
  if (!is_present()) return NO_VALUE;
  return decode_arcs(value_.data(), value_.length(), arcs);
}

// count is the capacity on entry and the number of arcs on return. With a null or too small array
// it still receives the needed size, along with BAD_PARAMETER, so a caller can ask first and
// allocate then.
int VEXASNObjectID::get_value(unsigned long* arcs, unsigned* count) const {
  if (count == nullptr) return BAD_PARAMETER;
  std::vector<unsigned long> v;
  int rc = get_value(v);
  if (rc != 0) return rc;
  unsigned cap = *count;
  *count = static_cast<unsigned>(v.size());
  if (arcs == nullptr || cap < v.size()) return BAD_PARAMETER;
  for (size_t i = 0; i < v.size(); ++i) arcs[i] = v[i];
  return OK;
}

// Compares encoded octets, not arcs. Arcs that cannot be encoded equal nothing, and neither does
// an absent value.
bool VEXASNObjectID::is_equal(const unsigned long* arcs, unsigned count) const {
  if (!is_present()) return false;
  VEXASNBuffer b;
  if (encode_arcs(arcs, count, b) != 0) return false;
  return b == value_;
}

std::string VEXASNObjectID::to_string() const {
  std::vector<unsigned long> arcs;
  if (get_value(arcs) != 0) return {};
  std::string s;
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (i) s += '.';
    s += std::to_string(arcs[i]);
  }
  return s;
}

int VEXASNObjectID::display(VEXASNBuffer& out) const {
  if (!is_present()) return NO_VALUE;
  std::string s = to_string();
  out.append(s.data(), s.size());
  return OK;
}

int VEXASNObjectID::display_name(VEXASNBuffer& out) const {
  if (!is_present()) return NO_VALUE;
  const char* n = VEXASNOID::name_of(*this);
  if (n == nullptr) return UNKNOWN_OID;
  out.append(n, std::strlen(n));
  return OK;
}

void VEXASNObjectID::display(std::ostream& os) const {
  const char* n = VEXASNOID::name_of(*this);
  os << to_string();
  if (n != nullptr) os << " (" << n << ")";
}

// ---- name table ---------------------------------------------------------------

namespace {
struct OidEntry {
  const char* name;
  const unsigned long* arcs;
  unsigned count;
};

#define VEXASN_OID_ENTRY(id, name, ...) \
  {name, VEXASNOID::VALUE_##id, static_cast<unsigned>(std::size(VEXASNOID::VALUE_##id))},
const OidEntry kTable[] = {VEXASN_OID_TABLE(VEXASN_OID_ENTRY)};
#undef VEXASN_OID_ENTRY

// Maps contents octets to table entries. The pointers stay good because kTable has static storage.
struct Index {
  std::unordered_map<std::string, const OidEntry*> byContents;
  Index() {
    for (const OidEntry& e : kTable) {
      VEXASNBuffer b;
      // Entries that cannot be encoded are left out; for two entries with the same octets, emplace
      // keeps the first.
      if (VEXASNObjectID::encode_arcs(e.arcs, e.count, b) == 0)
        byContents.emplace(b.str(), &e);
    }
  }
};
const Index& index() {
  // A local static is initialised once, even when several threads make the first call together.
  static const Index idx;
  return idx;
}

// Checks syntax only, with at least two arcs; the range of the first two is left to encode_arcs.
bool parseDotted(const char* t, std::vector<unsigned long>& arcs) {
  arcs.clear();
  const char* p = t;
  if (*p == '\0') return false;
  while (*p != '\0') {
    // Needed before strtoul, which would accept leading blanks and a sign. It also refuses an
    // empty arc, as in 1..2.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    if (errno != 0) return false;
    arcs.push_back(v);
    p = end;
    if (*p == '.') {
      ++p;
      if (*p == '\0') return false;
    } else if (*p != '\0') {
      return false;
    }
  }
  return arcs.size() >= 2;
}

// OpenSSL short name of a dotted identifier (static storage of OpenSSL).
const char* opensslName(const std::string& dotted) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted.c_str(), 1);
  if (obj == nullptr) return nullptr;
  int nid = OBJ_obj2nid(obj);
  ASN1_OBJECT_free(obj);
  if (nid == NID_undef) return nullptr;
  // The short name is OpenSSL's static storage, so it outlives the object freed above.
  return OBJ_nid2sn(nid);
}
}  // namespace

// Tries dotted text, then the table without regard to case, then OpenSSL's names. Each step
// overwrites what a failed earlier one left in arcs; after a false result the contents of arcs
// mean nothing.
bool VEXASNOID::arcs_of(const char* text, std::vector<unsigned long>& arcs) {
  if (text == nullptr) return false;
  if (parseDotted(text, arcs)) return true;
  for (const OidEntry& e : kTable) {
    if (strcasecmp(e.name, text) == 0) {
      arcs.assign(e.arcs, e.arcs + e.count);
      return true;
    }
  }
  // Names OpenSSL knows (short or long form); only the dotted text is taken.
  int nid = OBJ_txt2nid(text);
  if (nid == NID_undef) return false;
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the full length needed, so a value of 128 or more means the text was cut
  // off.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return false;
  return parseDotted(buf, arcs);
}

int VEXASNOID::string2oid(const char* text, VEXASNObjectID& out) {
  std::vector<unsigned long> arcs;
  if (!arcs_of(text, arcs)) return UNKNOWN_OID;
  return out.set_value(arcs.data(), static_cast<unsigned>(arcs.size()));
}

// A table name wins over OpenSSL's name for the same identifier. Returns nullptr if the value is
// absent or neither source knows it.
const char* VEXASNOID::name_of(const VEXASNObjectID& oid) {
  if (!oid.is_present()) return nullptr;
  const auto& idx = index().byContents;
  auto it = idx.find(oid.contents().str());
  if (it != idx.end()) return it->second->name;
  return opensslName(oid.to_string());
}

const char* VEXASNOID::name_of(const unsigned long* arcs, unsigned count) {
  VEXASNBuffer b;
  if (VEXASNObjectID::encode_arcs(arcs, count, b) != 0) return nullptr;
  const auto& idx = index().byContents;
  auto it = idx.find(b.str());
  if (it != idx.end()) return it->second->name;
  std::string s;
  for (unsigned i = 0; i < count; ++i) {
    if (i) s += '.';
    s += std::to_string(arcs[i]);
  }
  return opensslName(s);
}
