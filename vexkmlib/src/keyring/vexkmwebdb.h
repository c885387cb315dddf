// Key-ring (web database) files on the library's side: reading and writing a
// whole file under the process-wide algorithm factory with library codes,
// the writers' numbered mutex, and the password-required test. The format
// itself is the companion's (vexkeyring.h); conversion to and from key
// databases takes and gives VEXKeyRingList entries.
#pragma once
#include "vexbuffer.h"
#include "vexkeyring.h"

// Reads the file under the password (null: none) into the list.
//   0; 19 cannot open or wrong password; 66 null list; 74 short header or
//   body, body over 8000 bytes; 77 no algorithm factory; 79 no memory; 127
//   bad magic/version, partial record header, unterminated label, no end
//   mark, trailer missing or different. After a failure the list is empty.
int WebDbRead(const char* path, const char* password, VEXKeyRingList* list);

// Writes the list as a key-ring file at path under the writer's password,
// replacing any file there only once the new one is complete (see
// vexkeyring::replaceFile). When both passwords are given and differ, the
// private keys are re-encrypted from the list's password to the writer's,
// and after a successful write the list holds the new keys and password. A
// list without password takes a copy of the writer's.
//   0; 19 the new file cannot be made; 66 null list; 77; 79; 91 a record over
//   8000 bytes or a failed write (the old file stays); 128 the list has no
//   entries (the file is still written); a re-encryption failure's code.
int WebDbWrite(const char* path, const char* password, VEXKeyRingList* list);

// WebDbRead of the file with the empty password into a scratch list: 0 when
// the file opens without a password, else that read's code.
int WebDbIsPasswordRequired(const char* path);

// Kind 3 of VEXKM_IsPasswordRequired: 66 for a null argument, 101 when the
// file is missing; otherwise 0 with required = 1 for every failed read
// without password, 0 when it succeeds.
int KMCMS_IsPasswordRequiredWebDb(const char* fileName, unsigned char* required);

// The private key DER of field 4: PrivateKeyInfo encrypted under
// pbeWithMD2AndDES-CBC (random 8-byte salt) with the password bytes.
VEXBuffer KMCMS_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(const VEXBuffer& privateKeyInfo,
                                                             const VEXBuffer& password);

// The numbered mutex that serialises key-ring writers: made at the first
// key-ring file access and made again when VEXKM_CleanAll emptied its slot.
// 0 when the table has no number left (writers then run unserialised, which
// the atomic replacement of the file makes harmless).
int KMCMS_KeyRingMutexNumber();
// Takes the running digest's number the first time it is called.
void KMCMS_KeyRingDigestNumber();
