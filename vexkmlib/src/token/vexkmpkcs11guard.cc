// The token layer's catch handlers and its call-trace log writer.
#include "vexkmpkcs11guard.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "vexerrors.h"

namespace kmpkcs11 {
namespace {
std::atomic<LogObserver> g_observer{nullptr};
}

void setLogObserver(LogObserver observer) { g_observer.store(observer); }

void log(const char* fmt, ...) {
  LogObserver observer = g_observer.load();
  if (!KMCallTrace_IsEnabled() && observer == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  // Each line is formatted into its own buffer, so concurrent writers never
  // share one.
  std::vector<char> line(static_cast<size_t>(n) + 1);
  std::vsnprintf(line.data(), line.size(), fmt, again);
  va_end(again);
  if (observer != nullptr) observer(line.data());
  // The line is an argument, never a format: module names may hold '%'.
  if (KMCallTrace_IsEnabled()) KMCallTrace_Write("%s", line.data());
}

std::string printable(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return out;
}

namespace {
// A token exception: its numbered lines, and the token layer's own codes.
int mapPkcs11(const CatchLines& c, VEXPKCS11Exception& e) {
  std::string first = std::string(c.fn) + " 8000";
  if (c.moduleKey != nullptr) first += std::string(", ") + c.moduleKey + "=" + printable(c.module);
  if (c.errCode) first += ", errCode=" + std::to_string(e.getError());
  log("%s", first.c_str());
  KMCMS_DumpException(e);
  switch (e.getError()) {
    case VEXErr::PKCS11_PIN_INCORRECT:
      log("%s 8010", c.fn);
      return VEXKM_ERR_DATABASE_INVALID_PASSWORD;
    case VEXErr::PKCS11_FUNCTION_FAILED:
      log("%s 8020", c.fn);
      return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
    default:
      log("%s 8030", c.fn);
      return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;
  }
}
}  // namespace

int TokenRemap::companion(VEXException& e) const {
  if (auto* token = dynamic_cast<VEXPKCS11Exception*>(&e)) return mapPkcs11(lines_, *token);
  log("%s %04d", lines_.fn, lines_.vexLine);
  return Remap::companion(e);
}

int TokenRemap::caught(vexkm::Caught kind, int code) const {
  int line = lines_.otherLine;
  if (kind == vexkm::Caught::Memory) line = lines_.allocLine;
  if (kind == vexkm::Caught::Code) line = lines_.intLine;
  log("%s %04d", lines_.fn, line);
  return code;
}

}  // namespace kmpkcs11
