/* Counts the signatures of one document file with XadesGetSignerCount, as a host would: the whole file in memory,
 * one call. Prints the count; exits 1 when the call fails. */
#include <xades.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <document>\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  BYTE* data = (BYTE*)malloc(size > 0 ? (size_t)size : 1);
  if (!data || fread(data, 1, (size_t)size, f) != (size_t)size) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  fclose(f);
  SetLastError(0);
  const DWORD count = XadesGetSignerCount(NULL, data, (DWORD)size);
  free(data);
  if (count == 0 && GetLastError() != 0) {
    fprintf(stderr, "XadesGetSignerCount failed: 0x%08x\n", (unsigned)GetLastError());
    return 1;
  }
  printf("%u\n", (unsigned)count);
  return 0;
}
