// RFC 2253 text of a DN item, the text the RFC 2253 name reader turns into
// an X.500 name for requests and certificates.
//
// Values are escaped by RFC 4514 (a backslash before , + " \ < > ; and
// before a leading # or space or a trailing space; control bytes as \XX),
// never wrapped in quotes: a quoted value hides nothing from a reader that
// does not honour quotes, while an escaped one stays one value for every
// reader. Escaping happens per value, after the text was split, so nothing
// a value holds can turn into a separator.
#include <cstdio>
#include <cstring>

#include "vexkmcms_contents.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

void escapeValue(const char* v, std::string& out) {
  size_t n = std::strlen(v);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02X", c);
      out += hex;
      continue;
    }
    bool special = std::strchr(",+\"\\<>;", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == n && c == ' ');
    if (special) out += '\\';
    out += static_cast<char>(c);
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string upperTrimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  std::string out = s.substr(b, e - b);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct Element {
  std::string tag;
  std::string value;
};

// Reads tag=value elements separated by unescaped commas. A backslash
// escape (\c or \XX) gives its character; in OU and DC values a comma or
// backslash obtained so is kept escaped, because those values are split
// again at their commas.
std::vector<Element> readElements(const char* text) {
  std::vector<Element> out;
  const char* p = text;
  while (*p != '\0') {
    const char* eq = std::strchr(p, '=');
    if (eq == nullptr) break;  // no further element: the rest is dropped
    Element e;
    e.tag = upperTrimmed(std::string(p, eq));
    bool multi = e.tag == "OU" || e.tag == "DC";
    p = eq + 1;
    while (*p != '\0' && *p != ',') {
      char c = *p++;
      if (c != '\\') {
        e.value += c;
        continue;
      }
      if (*p == '\0') {
        if (multi) e.value += '\\';
        break;
      }
      if (hexDigit(p[0]) >= 0 && p[1] != '\0' && hexDigit(p[1]) >= 0) {
        c = static_cast<char>(hexDigit(p[0]) * 16 + hexDigit(p[1]));
        p += 2;
      } else {
        c = *p++;
      }
      if (multi && (c == ',' || c == '\\')) e.value += '\\';
      e.value += c;
    }
    if (*p == ',') ++p;
    out.push_back(std::move(e));
  }
  return out;
}

// Writes each value of a multi-value text as its own part.
void appendEach(const char* multi, const char* name, std::string& out, bool& written) {
  std::vector<std::string> values;
  KMCMS_GetOUArray(values, multi);
  for (const std::string& v : values) {
    if (KMCMS_IsEmptyString(v.c_str())) continue;
    kmcms_append_name_comma(v.c_str(), name, out, written);
    written = true;
  }
}
}  // namespace

bool KMCMS_IsEmptyString(const char* text) {
  if (text == nullptr) return true;
  while (*text == ' ') ++text;
  return *text == '\0';
}

const char* kmcms_dn_attribute_name(int code) {
  switch (code) {
    case vexkm::kDnCommonName: return "CN";
    case vexkm::kDnCountry: return "C";
    case vexkm::kDnLocality: return "L";
    case vexkm::kDnState: return "ST";
    case vexkm::kDnOrganization: return "O";
    case vexkm::kDnOrgUnit: return "OU";
    case vexkm::kDnPostalCode: return "POSTALCODE";
    case vexkm::kDnEmail: return "EMAIL";
    case vexkm::kDnDomainComponent: return "DC";
    case vexkm::kDnTitle: return "T";
    case vexkm::kDnStreet: return "STREET";
    default: return nullptr;
  }
}

void KMCMS_AppendNameString(const char* value, const char* name, std::string& out,
                            bool withSeparator, const char* separator) {
  VEXKM_TRACE_FUNCTION("KMCMS_AppendNameString()");
  if (KMCMS_IsEmptyString(value)) return;
  if (withSeparator && separator != nullptr) out += separator;
  if (name == nullptr) throw static_cast<int>(VEXKM_ERR_DN_TAG_NULL);
  out += name;
  out += '=';
  escapeValue(value, out);
}

void kmcms_append_name_comma(const char* value, const char* name, std::string& out,
                             bool withSeparator) {
  KMCMS_AppendNameString(value, name, out, withSeparator, ",");
}

void kmcms_append_name_by_code(const char* value, int code, std::string& out, bool withSeparator) {
  KMCMS_AppendNameString(value, kmcms_dn_attribute_name(code), out, withSeparator, ",");
}

void KMCMS_GetOUArray(std::vector<std::string>& list, const char* text) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetOUArray()");
  if (text == nullptr) return;
  std::string token;
  bool escape = false;
  bool afterComma = false;  // a trailing comma still ends an (empty) value
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    afterComma = false;
    if (escape) {
      if (c != ',' && c != '\\') token += '\\';
      token += c;
      escape = false;
    } else if (c == ',') {
      list.push_back(token);
      token.clear();
      afterComma = true;
    } else if (c == '\\') {
      escape = true;
    } else {
      token += c;
    }
  }
  if (escape) token += '\\';
  if (!token.empty() || afterComma) list.push_back(token);
}

int KMCMS_ConvertDNStringTo2253String(std::string& out, const char* dnText) {
  VEXKM_TRACE_FUNCTION("KMCMS_ConvertDNStringTo2253String()");
  if (dnText == nullptr) return 0;
  std::vector<Element> elements = readElements(dnText);
  // Every OU (and every DC) value is written at the place of the first one.
  std::string ous, dcs;
  for (const Element& e : elements) {
    std::string* into = e.tag == "OU" ? &ous : e.tag == "DC" ? &dcs : nullptr;
    if (into == nullptr) continue;
    if (!into->empty()) *into += ',';
    *into += e.value;
  }
  bool written = !out.empty();
  bool ouDone = false, dcDone = false;
  for (const Element& e : elements) {
    if (e.tag == "OU" || e.tag == "DC") {
      bool& done = e.tag == "OU" ? ouDone : dcDone;
      if (!done) appendEach((e.tag == "OU" ? ous : dcs).c_str(), e.tag.c_str(), out, written);
      done = true;
      continue;
    }
    const char* name = e.tag == "PC" ? "POSTALCODE" : e.tag.c_str();
    if (e.tag != "CN" && e.tag != "PC" && vexkm::traceOn(vexkm::kLevelInfo))
      KMTrace_InfoText(kSrc, __LINE__, e.tag);
    if (KMCMS_IsEmptyString(e.value.c_str())) continue;
    kmcms_append_name_comma(e.value.c_str(), name, out, written);
    written = true;
  }
  return 0;
}

int KMCMS_ConvertDNItemTo2253String(const VEXKM_DNItem* dnItem, std::string& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_ConvertDNItemTo2253String()");
  if (dnItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  out.clear();
  if (!KMCMS_IsEmptyString(dnItem->dnString))
    return KMCMS_ConvertDNStringTo2253String(out, dnItem->dnString);
  const char* fields[] = {dnItem->commonName,   dnItem->orgUnitName, dnItem->orgName,
                          dnItem->localityName, dnItem->stateName,   dnItem->postalCode,
                          dnItem->countryName,  dnItem->emailAddress, dnItem->domainComponent};
  size_t total = 0;
  for (const char* f : fields)
    if (!KMCMS_IsEmptyString(f)) total += std::strlen(f);
  if (total > vexkm::kDnMaxFieldTotal) return VEXKM_ERR_NUMBER_SIZE;

  bool written = false;
  auto put = [&](const char* value, int code) {
    if (KMCMS_IsEmptyString(value)) return;
    kmcms_append_name_by_code(value, code, out, written);
    written = true;
  };
  put(dnItem->commonName, vexkm::kDnCommonName);
  if (!KMCMS_IsEmptyString(dnItem->orgUnitName)) appendEach(dnItem->orgUnitName, "OU", out, written);
  put(dnItem->orgName, vexkm::kDnOrganization);
  put(dnItem->localityName, vexkm::kDnLocality);
  put(dnItem->stateName, vexkm::kDnState);
  put(dnItem->postalCode, vexkm::kDnPostalCode);
  put(dnItem->countryName, vexkm::kDnCountry);
  put(dnItem->emailAddress, vexkm::kDnEmail);
  if (!KMCMS_IsEmptyString(dnItem->domainComponent))
    appendEach(dnItem->domainComponent, "DC", out, written);
  if (!written) throw static_cast<int>(VEXKM_ERR_INVALID_DN_INPUT);
  return 0;
}
