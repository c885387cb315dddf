// Small utilities of the companion library used across the key-management
// code: companion file names and the code-page conversions of exchanged text.
#pragma once
#include "vexstring.h"

// A namespace, so that each family of utilities can add its functions in a
// header of its own.
namespace VEXUtility {
  // The one split of a file name: base = the name without its extension
  // (directories kept), extension = from the last dot of the last path
  // component, the dot included ("" when there is none; a leading dot names a
  // hidden file and starts no extension), so that base + extension is the
  // name. Returns 0, or kInvalidFileName (both unchanged) for an empty name or
  // one that ends in a directory separator.
  int SplitFileName(const VEXString& fileName, VEXString& base, VEXString& extension);

  // derived = fileName with its extension (from the last dot of the last path
  // component, the dot included; a leading dot does not start an extension)
  // replaced by extension, or extension appended when it has none. Returns 0,
  // or kInvalidFileName (derived unchanged) for an empty name or one that
  // ends in a directory separator.
  int GetDerivedFileName(VEXString& derived, const VEXString& fileName,
                                const VEXString& extension);
  inline constexpr int kInvalidFileName = 114;

  // Text from the host code page to the network code page and back. This
  // host's code page is the network one, so both return the text unchanged.
  VEXString hostStringToNetString(const VEXString& text);
  VEXString netStringToHostString(const VEXString& text);
}  // namespace VEXUtility
