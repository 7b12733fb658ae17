/* quillon.h: the Quillon codec and the e-text database format as a C
 * library. Usable from C99 and C++. Every call works on the caller's bytes in
 * memory: nothing is read or written to files, nothing is printed, no state
 * is kept between calls, and every function may be called from any number of
 * threads at once. See docs/library.md for a complete example.
 */
#ifndef QUILLON_H
#define QUILLON_H

#include <stddef.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QUILLON_BUILDING)
#define QUILLON_API __declspec(dllexport)
#elif defined(QUILLON_STATIC)
#define QUILLON_API
#else
#define QUILLON_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUILLON_API __attribute__((visibility("default")))
#else
#define QUILLON_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------- */

#define QUILLON_VERSION_MAJOR 2
#define QUILLON_VERSION_MINOR 1
#define QUILLON_VERSION_PATCH 0
#define QUILLON_VERSION_STRING "2.1.0"

/* The version of the library actually linked, "MAJOR.MINOR.PATCH". */
QUILLON_API const char *quillon_version_string(void);

/* ---- Results ---------------------------------------------------------- */

/* Every call that can fail returns one of these: 0 or a negative code. */
#define QUILLON_OK 0
#define QUILLON_E_ARGUMENT (-1)     /* a null pointer, a bad option or struct_size */
#define QUILLON_E_SPACE (-2)        /* the output buffer is too small */
#define QUILLON_E_DAMAGED (-3)      /* a damaged record; what came before it is kept */
#define QUILLON_E_NOT_DATABASE (-4) /* not an e-text database (type "TEXt", creator "REAd") */
#define QUILLON_E_TRUNCATED (-5)    /* the database is cut short; what it holds is kept */
#define QUILLON_E_NOT_UTF8 (-6)     /* the text should be UTF-8 (a charset was named) and is not */
#define QUILLON_E_TOO_LARGE (-7)    /* the text or database exceeds what the format holds */
#define QUILLON_E_CHARSET (-8)      /* the charset is unknown or not a single-byte set */
#define QUILLON_E_NO_MEMORY (-9)    /* memory could not be had */

/* A short English description of a result code; never NULL (an unknown code
 * gives "unknown result"). The text is static: do not free it. */
QUILLON_API const char *quillon_result_text(int result);

/* ---- One record, in the caller's buffers ------------------------------ */

/* A capacity that always suffices for the output of n input bytes. A
 * smaller capacity works when the result fits; otherwise QUILLON_E_SPACE. */
#define QUILLON_COMPRESS_BOUND(n) (2 * (size_t)(n))
#define QUILLON_DECOMPRESS_BOUND(n) (5 * (size_t)(n))

/* Compresses src[0, n) to the compressed record format into dst and sets
 * *written. The bytes are exactly those of the program's records. A text
 * record is at most 4096 bytes; longer input is accepted but slower. */
QUILLON_API int quillon_compress_record(const void *src, size_t n, void *dst, size_t capacity,
                                        size_t *written);

/* Decompresses one compressed record into dst and sets *written. A damaged
 * record gives QUILLON_E_DAMAGED with *written the bytes decoded before the
 * fault (they are in dst). Never reads or writes outside the buffers. */
QUILLON_API int quillon_decompress_record(const void *src, size_t n, void *dst, size_t capacity,
                                          size_t *written);

/* ---- A whole book in memory ------------------------------------------- */

/* The program's switches. Set struct_size to sizeof(quillon_options) (or
 * call quillon_options_init); the library reads only the first struct_size
 * bytes, so a caller built against an older header keeps working. */
typedef struct quillon_options {
  size_t struct_size;
  int stored;          /* -n: records stored, not compressed */
  int binary;          /* -b: no line-end or control-byte handling (not with charset/unwrap) */
  int category;        /* -c#: its low four bits go into every record's attributes */
  const char *name;    /* story name when encoding, cut to 31 bytes; NULL: "" */
  const char *charset; /* NULL: the text's bytes as they are; a set's name, or ""
                          for the default set: the text side is UTF-8 (--charset,
                          --utf8) */
  int unwrap;          /* --unwrap: re-flow hard-wrapped paragraphs when encoding */
  int lf;              /* decoding: keep LF line ends instead of writing CR LF */
} quillon_options;

/* All fields zero or NULL, struct_size = sizeof(quillon_options): a
 * compressed database, category 0, the text's bytes as they are. */
QUILLON_API void quillon_options_init(quillon_options *options);

/* What the program would say about a conversion. The caller sets
 * struct_size (or calls quillon_report_init); the library writes only the
 * first struct_size bytes and fills them on every call, failing or not.
 *
 * messages: the program's warnings and problems as text, one line each,
 * every line ending in "\n", the whole NUL-terminated; the exact wording the
 * program prints, without its leading line feeds, progress lines and the
 * file path the program puts in front ("PATH: "). NULL when there is
 * nothing to say. Allocated by the library: release it with quillon_free.
 *
 * On wasm32 every field before name is 4 bytes wide, at offset 4 * its place
 * (struct_size 0, messages 4, ..., unknown_version 56), name at 60; the
 * struct is 188 bytes. */
typedef struct quillon_report {
  size_t struct_size;
  char *messages;             /* see above; free with quillon_free */
  size_t messages_length;     /* strlen(messages), 0 when NULL */
  size_t records;             /* text records in the database written or read */
  size_t records_decoded;     /* decoding: records decoded (fewer when cut short) */
  size_t text_length;         /* writing: record 0's text length; reading: bytes given back */
  size_t unmapped;            /* encoding with a charset: characters with no equivalent */
  size_t first_unmapped_line; /* the input line (from 1) of the first of them, 0 when none */
  size_t records_left_out;    /* decoding: records after the text (bookmarks, notes) */
  size_t damaged_records;     /* decoding: damaged records, each kept up to the fault */
  size_t cut_record;          /* decoding: the record the file ends in or before, 0 when whole */
  int cut_before;             /* decoding: the file ends before cut_record, not inside it */
  int name_cut;               /* encoding: the story name was cut to 31 bytes */
  int version;                /* decoding: record 0's compression version (low byte, 0..255) */
  int unknown_version;        /* decoding: neither 1 nor 2; the records are read as compressed */
  char name[128];             /* the stored name as the program shows it (UTF-8 with a
                                 charset; control bytes as '?'), NUL-terminated */
} quillon_report;

/* All fields zero, struct_size = sizeof(quillon_report). */
QUILLON_API void quillon_report_init(quillon_report *report);

/* Text to database. On QUILLON_OK, *out holds the database's *out_size bytes,
 * exactly those the program writes for the same text and options; release it
 * with quillon_free. On failure *out is NULL and *out_size 0. report may be
 * NULL. */
QUILLON_API int quillon_text_to_database(const void *text, size_t n, const quillon_options *options,
                                         unsigned char **out, size_t *out_size,
                                         quillon_report *report);

/* Database to text, exactly the bytes the program writes. Of the options,
 * binary, charset and lf count. A damaged database gives QUILLON_E_DAMAGED
 * and one cut short QUILLON_E_TRUNCATED, and then *out still holds the text
 * that could be decoded (release it with quillon_free); for every other
 * failure *out is NULL and *out_size 0. report may be NULL. */
QUILLON_API int quillon_database_to_text(const void *db, size_t n, const quillon_options *options,
                                         unsigned char **out, size_t *out_size,
                                         quillon_report *report);

/* Releases what the library allocated (*out, report->messages). NULL is
 * allowed. */
QUILLON_API void quillon_free(void *p);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
