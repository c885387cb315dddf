// The one place where what internal code throws becomes a library code. Every
// KMCMS_* entry runs its work inside vexkm::guard; a caller with mappings of
// its own (the token layer's log lines, the password work's damaged-record
// code, the default-CA insertion's duplicate test) passes a Remap with them.
#pragma once
#include <concepts>
#include <exception>
#include <new>

#include "vexexception.h"
#include "vexkm.h"

// Writes a caught companion exception to the trace (no mapping).
VEXException& KMCMS_DumpException(VEXException& e);
// Maps a caught companion exception to a library code.
int KMCMS_GetErrorCode(VEXException& e);

namespace vexkm {

// A library code thrown by code that has a result to report from deep inside
// its work (VEXKM_ERR_KEYDB_NOT_EXIST from a connect, say). The guard returns
// the code as it is.
class CodeError : public std::exception {
 public:
  explicit CodeError(int code) noexcept : code_(code) {}
  int code() const noexcept { return code_; }
  // The code's name (VEXKM_strerror).
  const char* what() const noexcept override { return VEXKM_strerror(code_); }

 private:
  int code_;
};

// What the guard caught, for a remap that acts on more than companion
// exceptions.
enum class Caught {
  Memory,  // std::bad_alloc: VEXKM_ERR_MEMORY_ALLOCATE
  Code,    // a CodeError (or a thrown int): its code
  Other,   // anything else: VEXKM_ERR_UNKNOWN
};

// The shared map, and the hook through which a caller changes it. The guard
// calls exactly one member for what it caught, from inside its handler;
// members must not throw (a throw would leave the guard).
class Remap {
 public:
  // A caught companion exception: written to the trace, then mapped by
  // number (KMCMS_GetErrorCode). Overrides that keep the dump and map call
  // this.
  virtual int companion(VEXException& e) const {
    KMCMS_DumpException(e);
    return KMCMS_GetErrorCode(e);
  }
  // Anything else, with the code the shared map gives it.
  virtual int caught(Caught /*kind*/, int code) const { return code; }

 protected:
  Remap() = default;
  ~Remap() = default;
};

namespace detail {
// The shared map alone.
struct NoRemap final : Remap {};
inline constexpr NoRemap kNoRemap{};
}  // namespace detail

// Runs work() (which returns int) and maps what it throws through remap:
//   VEXException       -> remap.companion (dumped, then KMCMS_GetErrorCode);
//   std::bad_alloc     -> VEXKM_ERR_MEMORY_ALLOCATE;
//   CodeError, an int  -> its code;
//   anything else      -> VEXKM_ERR_UNKNOWN
// (the last three through remap.caught).
template <class Work>
int guard(const Remap& remap, Work&& work) {
  try {
    return work();
  } catch (VEXException& e) {
    return remap.companion(e);
  } catch (const std::bad_alloc&) {
    return remap.caught(Caught::Memory, VEXKM_ERR_MEMORY_ALLOCATE);
  } catch (const CodeError& e) {
    return remap.caught(Caught::Code, e.code());
  } catch (int code) {
    // Kept for callers outside the library that still throw a bare code.
    return remap.caught(Caught::Code, code);
  } catch (...) {
    return remap.caught(Caught::Other, VEXKM_ERR_UNKNOWN);
  }
}

// The shared map alone.
template <class Work>
int guard(Work&& work) {
  return guard(detail::kNoRemap, static_cast<Work&&>(work));
}

// onError runs after a handler chose the code (clean-up of a half-made
// result); it must not throw.
template <class Work, class OnError>
  requires std::invocable<OnError&, int>
int guard(Work&& work, OnError&& onError) {
  int rc = guard(static_cast<Work&&>(work));
  if (rc != VEXKM_OK) onError(rc);
  return rc;
}
}  // namespace vexkm

// The map alone, for callers that inspect an exception and go on.
int KMCMS_MapErrorNumber(long number);
