/* quickstart: uses libvexkm the way a C caller does and says what it did.
 * Everything printed is a result of a library call. The exit status is 0 only
 * when every call gave the result the library documents for it, so scripts
 * (and the installation test) can run it as a check. */
#include <stdio.h>
#include <string.h>

#include "vexkm.h"

/* Results that differ from the documented ones. */
static int unexpected = 0;

static int expect(int rc, int want) {
  if (rc != want) ++unexpected;
  return rc;
}

static int lines_in(const char* path) {
  FILE* f = fopen(path, "r");
  int n = 0, c;
  if (f == NULL) return -1;
  while ((c = fgetc(f)) != EOF)
    if (c == '\n') ++n;
  fclose(f);
  return n;
}

int main(int argc, char** argv) {
  const char* scratch = argc > 1 ? argv[1] : ".";
  char tracePath[4096];
  int rc, codes[] = {VEXKM_OK, VEXKM_ERR_NULL_PARAMETER, VEXKM_ERR_INVALID_DB_HANDLE,
                     VEXKM_ERR_INVALID_CERT_DATE, 9999};
  size_t i;

  printf("vexkm quickstart in %s\n", scratch);

  rc = expect(VEXKM_Init(), VEXKM_OK);
  printf("VEXKM_Init: %d (%s)\n", rc, VEXKM_strerror(rc));

  for (i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
    printf("  code %4d is %s\n", codes[i], VEXKM_strerror(codes[i]));

  /* Trace every call of the library into a file of the scratch directory. */
  snprintf(tracePath, sizeof(tracePath), "%s/vexkm.trace", scratch);
  rc = expect(VEXKM_StartTrace("quickstart", tracePath, 3, 0), 0);
  printf("VEXKM_StartTrace(%s): %d\n", tracePath, rc);

  /* A numbered process-wide lock (0 would mean none was left). */
  rc = VEXKM_CreateMutexSem();
  if (rc == 0) ++unexpected;
  printf("VEXKM_CreateMutexSem: mutex number %d\n", rc);
  VEXKM_RequestMutex(rc);
  VEXKM_ReleaseMutex(rc);

  /* A key database in the scratch directory: created with the default
   * trusted CA certificates, listed, its password stashed, opened again,
   * closed and removed with its companion files. */
  {
    char kdbPath[4096], stashPath[4096 + 5];
    const char* password = "Quick-start-1";
    VEXKM_DB_HANDLE db = 0;
    VEXKM_LabelList* labels = NULL;
    const VEXKM_LabelList* l;
    int n = 0;

    snprintf(kdbPath, sizeof(kdbPath), "%s/quickstart.kdb", scratch);
    VEXKM_RemoveKeyDb(kdbPath); /* left over from an earlier run */
    rc = expect(VEXKM_CreateNewKeyDb(kdbPath, password, 0, &db), VEXKM_OK);
    printf("VEXKM_CreateNewKeyDb(%s): %d (%s)\n", kdbPath, rc, VEXKM_strerror(rc));
    if (rc != VEXKM_OK) return 1;
    printf("keystore type %d\n", VEXKM_GetKeystoreType(db));
    rc = expect(VEXKM_GetKeyDbLabelList(db, &labels), VEXKM_OK);
    printf("VEXKM_GetKeyDbLabelList: %d\n", rc);
    for (l = labels; l != NULL; l = l->next) printf("  default CA %2d: %s\n", ++n, l->label);
    if (n == 0) ++unexpected;
    VEXKM_FreeLabelList(labels);

    /* A CA of our own: a new key and a self-signed certificate for it, and
     * a certificate request for a server, its PEM file ready for
     * `openssl req -in quickstart-req.pem -verify -text`. */
    {
      VEXKM_DNItem caName = {0}, serverName = {0};
      VEXKM_ExtensionRecord caExtensions = {0};
      VEXKM_LabelList* requests = NULL;
      char reqPath[4096 + 32];
      int found = 0;

      caName.commonName = "Quickstart Root CA";
      caName.orgName = "Quickstart";
      caName.countryName = "DE";
      caExtensions.caFlag = "true";
      caExtensions.keyUsageList = "keyCertSign, cRLSign";
      /* Version 3 (2), an EC P-256 key (256) signing with ECDSA-SHA256 (22). */
      rc = expect(VEXKM_CreateSelfSignedCertWithExtensions(db, "quickstart root ca", 2, 256, &caName, 3650,
                                                           22, &caExtensions, NULL, NULL),
                  VEXKM_OK);
      printf("VEXKM_CreateSelfSignedCertWithExtensions(quickstart root ca): %d (%s)\n", rc, VEXKM_strerror(rc));

      serverName.commonName = "www.quickstart.example";
      serverName.orgName = "Quickstart";
      serverName.countryName = "DE";
      snprintf(reqPath, sizeof(reqPath), "%s/quickstart-req.pem", scratch);
      remove(reqPath); /* left over from an earlier run */
      /* RSA 2048 bits, signed with SHA-256 with RSA. */
      rc = expect(VEXKM_CreateNewCertReq(db, "quickstart server", 2048, &serverName, reqPath, NULL, NULL),
                  VEXKM_OK);
      printf("VEXKM_CreateNewCertReq(quickstart server): %d, request file %s present: %d\n", rc, reqPath,
             expect(VEXKM_IsFilePresent(reqPath), 1));

      rc = expect(VEXKM_GetKeyDbLabelList(db, &labels), VEXKM_OK);
      for (l = labels; l != NULL; l = l->next)
        if (strcmp(l->label, "quickstart root ca") == 0) {
          printf("  key and certificate: %s\n", l->label);
          found = 1;
        }
      if (!found) ++unexpected;
      VEXKM_FreeLabelList(labels);
      rc = expect(VEXKM_GetReqKeyDbLabelList(db, &requests), VEXKM_OK);
      found = 0;
      for (l = requests; l != NULL; l = l->next) {
        printf("  request: %s\n", l->label);
        ++found;
      }
      if (found != 1) ++unexpected;
      VEXKM_FreeLabelList(requests);
    }
    rc = expect(VEXKM_CloseKeyDb(db), VEXKM_OK);
    printf("VEXKM_CloseKeyDb: %d\n", rc);

    rc = expect(VEXKM_StashKeyDbPwd(kdbPath, password), VEXKM_OK);
    expect(VEXKM_GetKeyDbPwdStashFileName(kdbPath, stashPath), VEXKM_OK);
    printf("VEXKM_StashKeyDbPwd: %d, stash %s present: %d\n", rc, stashPath,
           expect(VEXKM_IsFilePresent(stashPath), 1));

    rc = expect(VEXKM_OpenKeyDbMode2(kdbPath, password, "ro", &db), VEXKM_OK);
    printf("VEXKM_OpenKeyDbMode2(ro): %d, keystore type %d\n", rc, VEXKM_GetKeystoreType(db));
    rc = expect(VEXKM_CloseKeyDb(db), VEXKM_OK);
    printf("VEXKM_CloseKeyDb: %d\n", rc);
    rc = expect(VEXKM_OpenKeyDb2(kdbPath, "not the password", &db), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
    printf("VEXKM_OpenKeyDb2 with a wrong password: %d (%s)\n", rc, VEXKM_strerror(rc));

    rc = expect(VEXKM_RemoveKeyDb(kdbPath), VEXKM_OK);
    printf("VEXKM_RemoveKeyDb: %d; database present: %d, stash present: %d\n", rc,
           expect(VEXKM_IsFilePresent(kdbPath), 0), expect(VEXKM_IsFilePresent(stashPath), 0));
  }

  VEXKM_StopTrace();
  rc = lines_in(tracePath);
  if (rc <= 0) ++unexpected;
  printf("trace off; %s has %d lines\n", tracePath, rc);

  VEXKM_CleanAll();
  printf("VEXKM_CleanAll: done\n");
  if (unexpected != 0) printf("%d results were not the documented ones\n", unexpected);
  return unexpected == 0 ? 0 : 1;
}
