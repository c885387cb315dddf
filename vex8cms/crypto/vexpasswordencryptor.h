// Password holders handed to the stores. A password never travels as a plain
// string: it lives in one of these, in memory that is wiped when it is let go.
//
// VEXTmpPasswordEncryptor keeps the password in a sensitive buffer, for short
// lives. VEXPasswordEncryptor keeps it the same way until stepUp(); from then
// on it holds the password only encrypted (AES-256-GCM under a key made at
// random once per process and never stored), so that a memory image of a long
// lived store does not show the password. Either way getPassword() gives the
// clear password as a sensitive buffer that wipes itself.
#pragma once
#include <cstddef>

#include "vexbuffer.h"
#include "vexmutex.h"
#include "vexstring.h"

class VEXTmpPasswordEncryptor {
 public:
  VEXTmpPasswordEncryptor() = default;
  explicit VEXTmpPasswordEncryptor(const VEXBuffer& password) : password_(password.data(), password.length(), true) {}
  VEXTmpPasswordEncryptor(const VEXTmpPasswordEncryptor& o) : password_(o.password_) {}
  VEXTmpPasswordEncryptor& operator=(const VEXTmpPasswordEncryptor& o);
  virtual ~VEXTmpPasswordEncryptor();

  virtual size_t getLength() const { return password_.length(); }
  virtual void setPassword(const VEXBuffer& password);
  virtual VEXBuffer getPassword() const { return VEXBuffer(password_.data(), password_.length(), true); }
  virtual void clear() { password_.clear(); }
  virtual bool isKindOf(const char* name) const;
  virtual const char* getInstanceName() const { return "VEXTmpPasswordEncryptor"; }

 private:
  VEXBuffer password_{size_t{0}, true};
};

class VEXPasswordEncryptor {
 public:
  VEXPasswordEncryptor() = default;
  // Holds a copy of the password; the caller's buffer is left as it is.
  explicit VEXPasswordEncryptor(const VEXBuffer& password);
  VEXPasswordEncryptor(const VEXPasswordEncryptor& o);
  virtual ~VEXPasswordEncryptor();

  // The mark given with the last setPassword (the key-management layer passes
  // true when it creates a database in the ordinary, non-FIPS form).
  virtual unsigned char getFlag() const;
  virtual size_t getLength() const;
  virtual void clearFlag();
  // Takes a copy of the password.
  virtual void setPassword(const VEXFastBuffer& password, bool flag);
  // Takes the password and wipes the caller's buffer.
  virtual void setPasswordAndClear(VEXBuffer& source, bool flag);
  virtual VEXPasswordEncryptor& assign(const VEXPasswordEncryptor& o);
  // The clear password, in a sensitive buffer.
  virtual VEXFastBuffer getPassword() const;
  VEXPasswordEncryptor& operator=(const VEXPasswordEncryptor& o) { return assign(o); }
  // Same password (compared in constant time).
  virtual bool operator==(const VEXPasswordEncryptor& o) const;
  virtual bool operator!=(const VEXPasswordEncryptor& o) const { return !(*this == o); }
  // From now on the password is held only encrypted.
  virtual void stepUp();
  bool isSteppedUp() const;
  virtual bool isKindOf(const char* name) const;
  bool isKindOf(const VEXString& name) const { return isKindOf(name.c_str()); }
  virtual const char* getInstanceName() const { return "VEXPasswordEncryptor"; }

 private:
  void store(const VEXBuffer& password);  // caller holds the mutex

  // The encrypted form after stepUp: nonce, ciphertext and tag.
  VEXBuffer encrypted_;
  size_t length_ = 0;
  unsigned char flag_ = 0;
  bool steppedUp_ = false;
  mutable VEXMutex mutex_;
  VEXTmpPasswordEncryptor plain_;  // the clear form before stepUp
};
