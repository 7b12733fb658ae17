/* A small C99 user of the installed library: converts one file either way
 * with the options on its command line, writes what the library reports
 * to standard output, and ends with the program's status for the result.
 *   convert e|d IN OUT NAME CHARSET STORED BINARY CATEGORY UNWRAP LF
 * CHARSET "-" is none (the bytes as they are). */
#include <quillon.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *read_all(const char *path, size_t *n) {
  FILE *f = fopen(path, "rb");
  unsigned char *bytes = NULL;
  size_t size = 0, capacity = 0, got;
  if (!f) return NULL;
  do {
    if (size == capacity) {
      capacity = capacity ? 2 * capacity : 65536;
      bytes = realloc(bytes, capacity);
      if (!bytes) exit(9);
    }
    got = fread(bytes + size, 1, capacity - size, f);
    size += got;
  } while (got != 0);
  fclose(f);
  *n = size;
  return bytes;
}

int main(int argc, char **argv) {
  quillon_options options;
  quillon_report report;
  unsigned char *in, *out = NULL;
  size_t n = 0, out_size = 0;
  int result;
  if (argc != 11) return 1;
  if (strcmp(quillon_version_string(), QUILLON_VERSION_STRING) != 0) return 8;
  in = read_all(argv[2], &n);
  if (!in) return 2;
  quillon_options_init(&options);
  options.name = argv[4];
  options.charset = strcmp(argv[5], "-") == 0 ? NULL : argv[5];
  options.stored = atoi(argv[6]);
  options.binary = atoi(argv[7]);
  options.category = atoi(argv[8]);
  options.unwrap = atoi(argv[9]);
  options.lf = atoi(argv[10]);
  quillon_report_init(&report);
  if (argv[1][0] == 'e') {
    result = quillon_text_to_database(in, n, &options, &out, &out_size, &report);
  } else {
    result = quillon_database_to_text(in, n, &options, &out, &out_size, &report);
  }
  if (report.messages) fputs(report.messages, stdout);
  if (out) {
    FILE *f = fopen(argv[3], "wb");
    if (!f || fwrite(out, 1, out_size, f) != out_size || fclose(f) != 0) return 4;
  }
  quillon_free(out);
  quillon_free(report.messages);
  free(in);
  switch (result) {
    case QUILLON_OK:
      return 0;
    case QUILLON_W_DAMAGED:
    case QUILLON_W_TRUNCATED:
    case QUILLON_E_NOT_DATABASE:
    case QUILLON_E_ENCRYPTED:
    case QUILLON_E_NOT_UTF8:
      return 3;
    case QUILLON_E_TOO_LARGE:
      return 4;
    default:
      fprintf(stderr, "%s\n", quillon_result_text(result));
      return 1;
  }
}
