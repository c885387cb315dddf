/* quickstart: uses libvexkm the way a C caller does and says what it did. */
#include <stdio.h>
#include <string.h>

#include "vexkm.h"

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
  VEXKM_KeyItem* key;
  VEXKM_CertItemList* node;
  VEXKM_LabelList* labels = NULL;
  const char* names[] = {"first", "second", "third"};

  printf("vexkm quickstart in %s\n", scratch);

  rc = VEXKM_Init();
  printf("VEXKM_Init: %d (%s)\n", rc, VEXKM_strerror(rc));

  for (i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
    printf("  code %4d is %s\n", codes[i], VEXKM_strerror(codes[i]));

  /* Trace every call of the library into a file of the scratch directory. */
  snprintf(tracePath, sizeof(tracePath), "%s/vexkm.trace", scratch);
  rc = VEXKM_StartTrace("quickstart", tracePath, 3, 0);
  printf("VEXKM_StartTrace(%s): %d\n", tracePath, rc);

  /* A key item as the library would return it: record, label, one
   * certificate with its names, an encrypted key buffer. */
  key = (VEXKM_KeyItem*)VEXKM_Calloc(1, sizeof(VEXKM_KeyItem));
  if (key == NULL) return 1;
  VEXKM_InitKeyItem(&key);
  key->label = VEXKM_Strdup("quickstart key");
  key->hasCert = 1;
  node = (VEXKM_CertItemList*)VEXKM_Calloc(1, sizeof(VEXKM_CertItemList));
  node->certItem = (VEXKM_CertItem*)VEXKM_Calloc(1, sizeof(VEXKM_CertItem));
  node->certItem->subject = (VEXKM_DNItem*)VEXKM_Calloc(1, sizeof(VEXKM_DNItem));
  node->certItem->subject->commonName = VEXKM_Strdup("Quickstart");
  node->certItem->subject->countryName = VEXKM_Strdup("DE");
  node->certItem->notAfter = (int64_t)4102444800LL; /* 2100-01-01 */
  key->certList = node;
  key->hasPrivateKey = 1;
  key->epkiItem = (VEXKM_EPKIItem*)VEXKM_Calloc(1, sizeof(VEXKM_EPKIItem));
  key->epkiItem->der = (unsigned char*)VEXKM_Malloc(16);
  memset(key->epkiItem->der, 0x42, 16);
  key->epkiItem->derLength = 16;
  printf("made key item \"%s\" with certificate CN=%s, C=%s\n", key->label,
         key->certList->certItem->subject->commonName,
         key->certList->certItem->subject->countryName);
  VEXKM_FreeKeyItem(key); /* the whole tree; the key buffer is wiped first */
  printf("freed the key item and everything in it\n");

  /* A label list of three nodes, appended at the end. */
  {
    VEXKM_LabelList** tail = &labels;
    for (i = 0; i < 3; ++i) {
      *tail = (VEXKM_LabelList*)VEXKM_Calloc(1, sizeof(VEXKM_LabelList));
      (*tail)->label = VEXKM_Strdup(names[i]);
      tail = &(*tail)->next;
    }
  }
  printf("label list:");
  {
    const VEXKM_LabelList* l;
    for (l = labels; l != NULL; l = l->next) printf(" %s", l->label);
  }
  printf("\n");
  VEXKM_FreeLabelList(labels);

  /* A numbered process-wide lock. */
  rc = VEXKM_CreateMutexSem();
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
    const VEXKM_LabelList* l;
    int n = 0;

    snprintf(kdbPath, sizeof(kdbPath), "%s/quickstart.kdb", scratch);
    VEXKM_RemoveKeyDb(kdbPath); /* left over from an earlier run */
    rc = VEXKM_CreateNewKeyDb(kdbPath, password, 0, &db);
    printf("VEXKM_CreateNewKeyDb(%s): %d (%s)\n", kdbPath, rc, VEXKM_strerror(rc));
    if (rc != 0) return 1;
    printf("keystore type %d\n", VEXKM_GetKeystoreType(db));
    labels = NULL;
    rc = VEXKM_GetKeyDbLabelList(db, &labels);
    printf("VEXKM_GetKeyDbLabelList: %d\n", rc);
    for (l = labels; l != NULL; l = l->next) printf("  default CA %2d: %s\n", ++n, l->label);
    VEXKM_FreeLabelList(labels);
    rc = VEXKM_CloseKeyDb(db);
    printf("VEXKM_CloseKeyDb: %d\n", rc);

    rc = VEXKM_StashKeyDbPwd(kdbPath, password);
    VEXKM_GetKeyDbPwdStashFileName(kdbPath, stashPath);
    printf("VEXKM_StashKeyDbPwd: %d, stash %s present: %d\n", rc, stashPath,
           VEXKM_IsFilePresent(stashPath));

    rc = VEXKM_OpenKeyDbMode2(kdbPath, password, "ro", &db);
    printf("VEXKM_OpenKeyDbMode2(ro): %d, keystore type %d\n", rc, VEXKM_GetKeystoreType(db));
    rc = VEXKM_CloseKeyDb(db);
    printf("VEXKM_CloseKeyDb: %d\n", rc);
    rc = VEXKM_OpenKeyDb2(kdbPath, "not the password", &db);
    printf("VEXKM_OpenKeyDb2 with a wrong password: %d (%s)\n", rc, VEXKM_strerror(rc));

    rc = VEXKM_RemoveKeyDb(kdbPath);
    printf("VEXKM_RemoveKeyDb: %d; database present: %d, stash present: %d\n", rc,
           VEXKM_IsFilePresent(kdbPath), VEXKM_IsFilePresent(stashPath));
  }

  VEXKM_StopTrace();
  printf("trace off; %s has %d lines\n", tracePath, lines_in(tracePath));

  VEXKM_CleanAll();
  printf("VEXKM_CleanAll: done\n");
  return 0;
}
