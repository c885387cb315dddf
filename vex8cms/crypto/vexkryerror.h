// Raising crypto-layer exceptions with OpenSSL's error queue in the text.
#pragma once
#include <openssl/err.h>

#include <memory>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"

namespace vexkry {
// Drains OpenSSL's error queue of this thread into one text.
std::string drainOpenSSLErrors();

[[noreturn]] void raise(const char* file, int line, long error, const std::string& text);
[[noreturn]] void raiseOpenSSL(const char* file, int line, long error, const std::string& text);

// Owners of OpenSSL objects.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;
}  // namespace vexkry

#define VEXKRY_RAISE(err, text) ::vexkry::raise(kSrc, __LINE__, (err), (text))
#define VEXKRY_RAISE_SSL(err, text) ::vexkry::raiseOpenSSL(kSrc, __LINE__, (err), (text))
