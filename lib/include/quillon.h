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

/* 3.0: warnings are positive (QUILLON_W_DAMAGED, QUILLON_W_TRUNCATED), the
 * re-flow is QUILLON_UNWRAP_*, quillon_options ends in max_output, and the
 * streaming decoder and encoder are new. The soname is libquillon.so.3. */
#define QUILLON_VERSION_MAJOR 3
#define QUILLON_VERSION_MINOR 0
#define QUILLON_VERSION_PATCH 0
#define QUILLON_VERSION_STRING "3.0.0"

/* The version of the library actually linked, "MAJOR.MINOR.PATCH". */
QUILLON_API const char *quillon_version_string(void);

/* ---- Results ---------------------------------------------------------- */

/* Every call returns one of these. Negative: a failure, nothing usable
 * was made (every output pointer is NULL, every size 0). Zero: success.
 * Positive: a warning, and the output is there, holding what could be
 * read: a caller that tests `r < 0` for failure keeps the rescued text.
 *
 *   int r = quillon_database_to_text(db, n, NULL, &text, &size, &report);
 *   if (r < 0) { fprintf(stderr, "%s\n", quillon_result_text(r)); return 1; }
 *   if (r > 0) fprintf(stderr, "warning: %s\n", quillon_result_text(r));
 *   fwrite(text, 1, size, stdout);  // the whole text, or what was rescued
 */
#define QUILLON_OK 0
#define QUILLON_W_DAMAGED 1     /* damaged records; the output holds what came before each fault */
#define QUILLON_W_TRUNCATED 2   /* the database is cut short; the output holds what it has */
#define QUILLON_E_ARGUMENT (-1) /* a null pointer, a bad option or struct_size */
#define QUILLON_E_SPACE (-2)    /* the output buffer is too small */
/* -3 and -5 were the damaged and cut-short results before 3.0; unused. */
#define QUILLON_E_NOT_DATABASE (-4) /* not an e-text database (type "TEXt", creator "REAd") */
#define QUILLON_E_NOT_UTF8 (-6)     /* the text should be UTF-8 (a charset was named) and is not */
#define QUILLON_E_TOO_LARGE \
  (-7) /* the input or output exceeds what the format (or max_output) holds */
#define QUILLON_E_CHARSET (-8)    /* the charset is unknown or not a single-byte set */
#define QUILLON_E_NO_MEMORY (-9)  /* memory could not be had */
#define QUILLON_E_ENCRYPTED (-10) /* the book is encrypted (DRM) */
#define QUILLON_E_STATE (-11)     /* a stream used after its finish or a failure */
#define QUILLON_E_NOT_BOOK (-12)  /* an EPUB book that cannot be read (cut short, no package) */
#define QUILLON_E_PATTERN                                              \
  (-13) /* bookmark_lines: the expression is bad, or gave up on a line \
           (its match limit); the report's messages say where */

/* A short English description of a result code; never NULL (an unknown code
 * gives "unknown result"). The text is static: do not free it. */
QUILLON_API const char *quillon_result_text(int result);

/* ---- One record, in the caller's buffers ------------------------------ */

/* The largest input the bounds below hold for: 256 MiB, so that neither
 * bound can pass SIZE_MAX on a 32-bit build. */
#define QUILLON_MAX_RECORD_INPUT ((size_t)1 << 28)

/* A capacity that always suffices for the output of n input bytes, or 0
 * when n exceeds QUILLON_MAX_RECORD_INPUT. A smaller capacity works when
 * the result fits; otherwise QUILLON_E_SPACE. */
#define QUILLON_COMPRESS_BOUND(n) \
  ((size_t)(n) <= QUILLON_MAX_RECORD_INPUT ? 2 * (size_t)(n) : (size_t)0)
#define QUILLON_DECOMPRESS_BOUND(n) \
  ((size_t)(n) <= QUILLON_MAX_RECORD_INPUT ? 5 * (size_t)(n) : (size_t)0)

/* Compresses src[0, n) to the compressed record format into dst and sets
 * *written. The bytes are exactly those of the program's records. A text
 * record is at most 4096 bytes; longer input is accepted but slower. */
QUILLON_API int quillon_compress_record(const void *src, size_t n, void *dst, size_t capacity,
                                        size_t *written);

/* Decompresses one compressed record into dst and sets *written. A damaged
 * record gives QUILLON_W_DAMAGED with *written the bytes decoded before the
 * fault (they are in dst). Output past capacity gives QUILLON_E_SPACE. Never
 * reads or writes outside the buffers, and allocates nothing. */
QUILLON_API int quillon_decompress_record(const void *src, size_t n, void *dst, size_t capacity,
                                          size_t *written);

/* ---- A whole book in memory ------------------------------------------- */

/* A bookmark: a place in the text and its name (NUL-terminated, in the
 * text's own encoding: UTF-8 with a charset, else the bytes as stored).
 * Given (bookmark_list): offset in bytes of the text as given, name at
 * most 15 bytes once stored. Returned (report->bookmarks): encoding, the
 * offset in the text as stored; decoding, in the text given back. */
typedef struct quillon_bookmark {
  size_t offset;
  const char *name;
} quillon_bookmark;

/* The program's switches. Set struct_size to sizeof(quillon_options) (or
 * call quillon_options_init); the library reads only the first struct_size
 * bytes, so a caller built against an older header keeps working. */
typedef struct quillon_options {
  size_t struct_size;
  int stored;          /* -n: records stored, not compressed */
  int binary;          /* -b: no line-end or control-byte handling (not with charset, unwrap, lf) */
  int category;        /* -c#: its low four bits go into every record's attributes */
  const char *name;    /* story name when encoding, cut to 31 bytes; NULL: "" */
  const char *charset; /* NULL: the text's bytes as they are; a set's name, or ""
                          for the default set: the text side is UTF-8 (--charset,
                          --utf8) */
  int unwrap;          /* encoding: QUILLON_UNWRAP_NONE, _FIND or _ALL */
  int lf;              /* --lf, decoding: line ends come back as LF (CR LF too) */
  int unwrap_width;    /* with QUILLON_UNWRAP_FIND: 0 finds the wrap width from the
                          text (--unwrap), N > 0 is --unwrap=N; never negative */
  size_t max_output;   /* the most bytes a call may make; 0: the format's limits.
                          More gives QUILLON_E_TOO_LARGE instead of using memory */
  int format;          /* encoding: QUILLON_FORMAT_PALMDOC, or QUILLON_FORMAT_ZTXT
                          (--ztxt). Decoding reads zTXT, eReader and Mobipocket
                          books whatever it says */
  /* Encoding: the bookmarks written after the text (--bookmarks,
   * --bookmark-lines, --bookmark-list); any together. */
  int bookmarks;                         /* nonzero: the chapter headings found */
  const char *bookmark_lines;            /* a PCRE2 expression: every line it matches; NULL: none */
  const quillon_bookmark *bookmark_list; /* bookmark_count bookmarks given; NULL: none */
  size_t bookmark_count;
} quillon_options;

/* The database a text becomes (format). */
#define QUILLON_FORMAT_PALMDOC 0 /* a PalmDOC e-text (TEXt/REAd) */
#define QUILLON_FORMAT_ZTXT 1    /* a zTXT book (zTXT/GPlm): zlib, random access */

/* The re-flow of hard-wrapped paragraphs (unwrap). */
#define QUILLON_UNWRAP_NONE 0 /* lines stay as they are */
#define QUILLON_UNWRAP_FIND 1 /* --unwrap: lines of about the wrap width joined */
#define QUILLON_UNWRAP_ALL 2  /* --unwrap=0: every line of a paragraph joined */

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
 * (struct_size 0, messages 4, ..., unknown_version 56), name at 60,
 * suggested_charset at 188, bookmarks at 220, bookmark_count at 224; the
 * struct is 228 bytes. quillon_options is 60 bytes there: max_output at 36,
 * format 40, bookmarks 44, bookmark_lines 48, bookmark_list 52,
 * bookmark_count 56; a quillon_bookmark is 8 (offset 0, name 4). */
typedef struct quillon_report {
  size_t struct_size;
  char *messages;              /* see above; free with quillon_free */
  size_t messages_length;      /* strlen(messages), 0 when NULL */
  size_t records;              /* text records in the database written or read */
  size_t records_decoded;      /* decoding: records decoded (fewer when cut short) */
  size_t text_length;          /* writing: record 0's text length; reading: bytes given back */
  size_t unmapped;             /* encoding with a charset: characters with no equivalent */
  size_t first_unmapped_line;  /* the input line (from 1) of the first of them, 0 when none */
  size_t records_left_out;     /* decoding: records after the text (bookmarks, notes) */
  size_t damaged_records;      /* decoding: damaged records, each kept up to the fault */
  size_t cut_record;           /* decoding: the record the file ends in or before, 0 when whole */
  int cut_before;              /* decoding: the file ends before cut_record, not inside it */
  int name_cut;                /* encoding: the story name was cut to 31 bytes */
  int version;                 /* decoding: record 0's compression version (low byte, 0..255) */
  int unknown_version;         /* decoding: neither 1 nor 2; the records are read as compressed */
  char name[128];              /* the stored name as the program shows it (UTF-8 with a
                                  charset; control bytes as '?'), NUL-terminated */
  char suggested_charset[32];  /* encoding with unmapped characters: the set that
                                  would lose fewest of the text's characters, where
                                  one loses fewer than the set used; else "" */
  quillon_bookmark *bookmarks; /* the database's bookmarks in order of offset, written
                                  (encoding) or read (the whole-book decoding; a stream
                                  gives none, its records after the text come last),
                                  names with them in one block: free with quillon_free;
                                  NULL when none */
  size_t bookmark_count;
} quillon_report;

/* All fields zero, struct_size = sizeof(quillon_report). */
QUILLON_API void quillon_report_init(quillon_report *report);

/* Text to database. On QUILLON_OK (or a positive warning), *out holds the database's *out_size
 * bytes, exactly those the program writes for the same text and options; release it with
 * quillon_free. On failure *out is NULL and *out_size 0. report may be NULL. An EPUB book or an
 * HTML page (found by its content; not with binary) is read out of its markup as the program reads
 * it: its text stored as UTF-8 text is (charset NULL reads as "", the default set), its title the
 * name when name is NULL; an EPUB that cannot be read gives
 * QUILLON_E_NOT_BOOK, an encrypted one QUILLON_E_ENCRYPTED. The streams
 * take text only. */
QUILLON_API int quillon_text_to_database(const void *text, size_t n, const quillon_options *options,
                                         unsigned char **out, size_t *out_size,
                                         quillon_report *report);

/* Database to text, exactly the bytes the program writes. Of the options,
 * binary, charset, lf and max_output count. A damaged database gives
 * QUILLON_W_DAMAGED and one cut short QUILLON_W_TRUNCATED, with *out the
 * text that could be decoded (release it with quillon_free); on a failure
 * (negative) *out is NULL and *out_size 0. report may be NULL. */
QUILLON_API int quillon_database_to_text(const void *db, size_t n, const quillon_options *options,
                                         unsigned char **out, size_t *out_size,
                                         quillon_report *report);

/* ---- Streams ---------------------------------------------------------- */

/* Where a stream's output goes, as soon as it is known: n bytes at bytes
 * (n > 0). Return 0 to go on; any other value stops the call, which then
 * returns that value (and the stream takes no more input). */
typedef int (*quillon_write_fn)(void *context, const void *bytes, size_t n);

/* A database read in pieces of any size, from one byte up, and its text
 * written as it is decoded: the bytes, report and result of
 * quillon_database_to_text for the same database and options. Memory stays
 * below 16 MiB whatever the database holds. create: NULL on failure, with
 * *result (may be NULL) saying why. push: 0, or a negative result (the
 * database was refused: push no more), or the writer's value. finish: the
 * whole call's result (after a refused push, that refusal), with the
 * report (may be NULL) and its messages. After a failure push gives
 * QUILLON_E_STATE, and after finish both do; free releases the stream at
 * any point (NULL allowed). */
typedef struct quillon_decoder quillon_decoder;
QUILLON_API quillon_decoder *quillon_decoder_create(const quillon_options *options, int *result);
QUILLON_API int quillon_decoder_push(quillon_decoder *d, const void *bytes, size_t n,
                                     quillon_write_fn write, void *context);
QUILLON_API int quillon_decoder_finish(quillon_decoder *d, quillon_write_fn write, void *context,
                                       quillon_report *report);
QUILLON_API void quillon_decoder_free(quillon_decoder *d);

/* A text pushed in pieces, and its database written at finish (the record
 * list needs every record's size first): the bytes, report and result of
 * quillon_text_to_database. The encoder holds the compressed records and
 * one batch of text. push writes nothing and gives 0 or a negative result. */
typedef struct quillon_encoder quillon_encoder;
QUILLON_API quillon_encoder *quillon_encoder_create(const quillon_options *options, int *result);
QUILLON_API int quillon_encoder_push(quillon_encoder *e, const void *bytes, size_t n,
                                     quillon_write_fn write, void *context);
QUILLON_API int quillon_encoder_finish(quillon_encoder *e, quillon_write_fn write, void *context,
                                       quillon_report *report);
QUILLON_API void quillon_encoder_free(quillon_encoder *e);

/* Releases what the library allocated (*out, report->messages,
 * report->bookmarks). NULL is allowed. */
QUILLON_API void quillon_free(void *p);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
