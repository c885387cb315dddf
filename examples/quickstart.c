/* quickstart: uses libvexkm the way a C caller does and says what it did. */
#include <stdio.h>

#include "vexkm.h"

int main(int argc, char** argv) {
  const char* scratch = argc > 1 ? argv[1] : ".";
  printf("vexkm quickstart in %s\n", scratch);
  printf("code %d is %s, code %d is %s\n", VEXKM_ERR_INVALID_DB_HANDLE,
         VEXKM_strerror(VEXKM_ERR_INVALID_DB_HANDLE), VEXKM_OK, VEXKM_strerror(VEXKM_OK));
  return 0;
}
