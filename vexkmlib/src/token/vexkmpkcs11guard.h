// The catch shape of the token layer and its call-trace log lines.
//
// Every KMPKCS11_* back end and the module list catch five kinds, in this
// order, and write one numbered line to the developer call-trace log for the
// one they caught:
//   VEXPKCS11Exception  "<fn> 8000[, module=..][, errCode=..]", dumped, then
//                       577014 -> 16 ("<fn> 8010"), 577903 -> 142 ("<fn> 8020"),
//                       any other -> 140 ("<fn> 8030");
//   other VEXException  dumped, then the library's exception map;
//   std::bad_alloc      79;
//   a thrown int        that int;
//   anything else       1.
// Log lines carry numbers and text only; no PIN ever reaches them.
#pragma once
#include <new>
#include <string>

#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"

#include "vexkmcalltrace.h"

namespace kmpkcs11 {

// Writes one line (printf-style; %s, %d and %ld only) to the call-trace log.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lets a test see every line the token layer writes (null: none).
using LogObserver = void (*)(const char* line);
void setLogObserver(LogObserver observer);

// The lines one catching block writes.
struct CatchLines {
  const char* fn;              // "KMPKCS11_OpenCryptoToken()"
  const char* moduleKey;       // printed as ", <key>=<module>" on line 8000, or null
  const char* module;          // the module name for that
  bool errCode;                // line 8000 ends in ", errCode=<n>"
  int vexLine, allocLine, intLine, otherLine;
};

// Maps a caught token exception (577014 -> 16, 577903 -> 142, else 140) and
// writes its lines.
int mapPkcs11(const CatchLines& c, VEXPKCS11Exception& e);
int mapVex(const CatchLines& c, VEXException& e);
int caughtLine(const CatchLines& c, int line, int code);

// Runs work() (returning int) inside the five-kind catch.
template <class Work>
int guard(const CatchLines& c, Work&& work) {
  try {
    return work();
  } catch (VEXPKCS11Exception& e) {
    return mapPkcs11(c, e);
  } catch (VEXException& e) {
    return mapVex(c, e);
  } catch (const std::bad_alloc&) {
    return caughtLine(c, c.allocLine, VEXKM_ERR_MEMORY_ALLOCATE);
  } catch (int code) {
    return caughtLine(c, c.intLine, code);
  } catch (...) {
    return caughtLine(c, c.otherLine, VEXKM_ERR_UNKNOWN);
  }
}

// A module name or label as log text: control characters become '?', so a
// caller's text cannot forge log lines.
std::string printable(const char* text);

}  // namespace kmpkcs11
