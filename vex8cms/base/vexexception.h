// The companion library's exception family. Every exception carries a numeric
// error (see vexerrors.h), a text, and the source position that raised it.
#pragma once
#include <exception>
#include <string>

class VEXTrace;

class VEXException : public std::exception {
 public:
  VEXException(const char* file, int line, long error, std::string text = {});
  ~VEXException() override;

  long getError() const { return error_; }
  const std::string& getText() const { return text_; }
  const char* getFile() const { return file_; }
  int getLine() const { return line_; }
  const char* what() const noexcept override { return text_.c_str(); }

  virtual const char* getInstanceName() const { return "VEXException"; }
  virtual bool isKindOf(const char* name) const;

  // Writes the exception as one information record (level 1) to the trace,
  // attributed to the catching source position.
  virtual void trace(const char* file, int line, unsigned component, VEXTrace* trace) const;
  // Same record; the name used by the key-management layer's dump helper.
  void dump(const char* file, int line, unsigned component, VEXTrace* trace) const {
    this->trace(file, line, component, trace);
  }

 private:
  const char* file_;
  int line_;
  long error_;
  std::string text_;
};

#define VEX_DECLARE_EXCEPTION_KIND(Name)                                                 \
  class Name : public VEXException {                                                     \
   public:                                                                               \
    using VEXException::VEXException;                                                    \
    const char* getInstanceName() const override { return #Name; }                       \
    bool isKindOf(const char* name) const override;                                      \
  }

// ASN.1 coding statuses (0x04E8xxxx).
VEX_DECLARE_EXCEPTION_KIND(VEXASNException);
// Crypto provider and algorithm failures (572xxx).
VEX_DECLARE_EXCEPTION_KIND(VEXKRYException);
// Data stores and databases (574xxx).
VEX_DECLARE_EXCEPTION_KIND(VEXDBException);
// Validation (575xxx).
VEX_DECLARE_EXCEPTION_KIND(VEXVALException);
// Directories (576xxx).
VEX_DECLARE_EXCEPTION_KIND(VEXDIRException);
// PKCS#11 modules and tokens (577xxx).
VEX_DECLARE_EXCEPTION_KIND(VEXPKCS11Exception);
