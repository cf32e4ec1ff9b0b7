/*
 * Measures the file by seeking to its end, then reads it in one call; a short read counts as
 * failure.
 */
#include "read_file.h"

#include <stdio.h>
#include <stdlib.h>

unsigned char* read_file(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* data = NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    /* The extra byte keeps an empty file from requesting zero bytes, for which malloc may return
       NULL. */
    data = malloc((size_t)*size + 1);
    if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
      free(data);
      data = NULL;
    }
  }
  fclose(f);
  return data;
}
