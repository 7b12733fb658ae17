/** Bytes as the package takes them: a Uint8Array (Node's Buffer is one) or an ArrayBuffer. */
export type Bytes = Uint8Array | ArrayBuffer;

/** Options of a text made into an e-text database; all may be left out. */
export interface TextToDatabaseOptions {
  /** The story name shown on the handheld, cut to 31 bytes ("" when left out). */
  name?: string | Bytes;
  /** Records stored uncompressed (the program's -n). */
  stored?: boolean;
  /** Every byte kept as it is (-b); not with charset or unwrap. */
  binary?: boolean;
  /** The category, an integer: its low four bits go into every record's attributes (-c#). */
  category?: number;
  /**
   * Left out: the text's bytes go in as they are. A set's name ("" for the
   * default, Palm OS Latin): the text is UTF-8 and is written in that set.
   */
  charset?: string;
  /**
   * Re-flow hard-wrapped paragraphs: true finds the wrap width from the
   * text (--unwrap), a number above 0 is the width (--unwrap=N), 'all'
   * joins every line of a paragraph (--unwrap=0); false or left out: none.
   */
  unwrap?: boolean | number | 'all';
  /** The most bytes the call may make (0: the format's limits); more throws QUILLON_E_TOO_LARGE. Default: 512 MiB for the whole-book calls, 0 for the streams. */
  maxOutput?: number;
  /** The database made: 'palmdoc' (the default), or 'ztxt' for a zTXT book (zlib, random access; --ztxt). */
  format?: 'palmdoc' | 'ztxt';
  /**
   * Bookmarks after the text: true, the chapter headings found
   * (--bookmarks); { lines: 'REGEX' }, every line the PCRE2 expression
   * matches (--bookmark-lines; chapters: true adds the headings); or the
   * bookmarks themselves, offset in bytes of the text as given and name in
   * its encoding (--bookmark-list). A bad expression, or one that gives up
   * on a line, throws QUILLON_E_PATTERN.
   */
  bookmarks?: boolean | { lines?: string; chapters?: boolean } | Bookmark[];
}

/** A bookmark: a place in the text and its name. */
export interface Bookmark {
  /** Writing: the byte of the text as stored; reading: of the text given back. */
  offset: number;
  name: string;
}

/** Options of a database read back to text; all may be left out. */
export interface DatabaseToTextOptions {
  /** Every byte kept as it is (-b): LF stays LF; not with charset or lf. */
  binary?: boolean;
  /** Left out: the bytes as they are. A set's name ("" for the default): the text comes out as UTF-8. */
  charset?: string;
  /** LF line ends instead of CR LF (--lf). */
  lf?: boolean;
  /** The most bytes the call may make (0: the format's limits); more throws QUILLON_E_TOO_LARGE. Default: 512 MiB for the whole-book calls, 0 for the streams. */
  maxOutput?: number;
}

/** The result codes of the library, by their C names. */
export type QuillonCode =
  | 'QUILLON_W_DAMAGED'
  | 'QUILLON_W_TRUNCATED'
  | 'QUILLON_E_ARGUMENT'
  | 'QUILLON_E_SPACE'
  | 'QUILLON_E_NOT_DATABASE'
  | 'QUILLON_E_NOT_UTF8'
  | 'QUILLON_E_TOO_LARGE'
  | 'QUILLON_E_CHARSET'
  | 'QUILLON_E_NO_MEMORY'
  | 'QUILLON_E_ENCRYPTED'
  | 'QUILLON_E_STATE'
  | 'QUILLON_E_NOT_BOOK'
  | 'QUILLON_E_PATTERN';

export interface ConversionResult {
  /** The database, or the text (of a stream's finish: the rest of it). */
  data: Uint8Array;
  /** The warnings the program prints for the same conversion, one line each. */
  messages: string[];
  /** null; or, reading, QUILLON_W_DAMAGED or QUILLON_W_TRUNCATED: the text holds what could be decoded. */
  code: 'QUILLON_W_DAMAGED' | 'QUILLON_W_TRUNCATED' | null;
  /** The stored story name as the program shows it. */
  name: string;
  /** The text records in the database written or read. */
  records: number;
  /** Reading: the records decoded (fewer when the database is cut short). */
  recordsDecoded: number;
  /**
   * Writing: the length of the text the records hold, as record 0 states
   * it (the text after line-end clean-up and the set). Reading: the bytes
   * of text given back (CR LF line ends and UTF-8 included).
   */
  textLength: number;
  /** Reading: record 0's compression version (1 stored, 2 compressed). */
  version: number;
  /** Writing with a charset: the characters the set has no equivalent for. */
  unmapped: number;
  /** Writing with unmapped characters: a set that would lose fewer of the text's characters, or "". */
  suggestedCharset: string;
  /** The database's bookmarks, written or read (a stream that reads gives none). */
  bookmarks: Bookmark[];
}

/** Every failure: `code` names it, `messages` holds what the program would say. */
export interface QuillonError extends Error {
  code: QuillonCode;
  /** The C interface's value of code. */
  result: number;
  messages: string[];
}

/** A conversion in pieces: the input pushed as it comes, the output taken as it is made. */
export interface QuillonStream {
  /** Takes the next piece (any size, from one byte); returns the output known so far, possibly empty. */
  push(bytes: Bytes): Uint8Array;
  /** Ends the input; returns the rest of the output with the report, as the whole-book call does, or throws. */
  finish(): ConversionResult;
  /** Ends the stream without a result and releases what it holds. */
  cancel(): void;
}

export interface Quillon {
  /** The library's version, "MAJOR.MINOR.PATCH". */
  readonly version: string;
  /** A text to an e-text database; throws a QuillonError on failure. */
  textToDatabase(text: Bytes, options?: TextToDatabaseOptions): ConversionResult;
  /** An e-text database to its text; throws a QuillonError when there is nothing to give. */
  databaseToText(database: Bytes, options?: DatabaseToTextOptions): ConversionResult;
  /** A text pushed in pieces; the database comes at finish (its record list needs every record). */
  createEncoder(options?: TextToDatabaseOptions): QuillonStream;
  /** A database pushed in pieces; its text comes as it is decoded. */
  createDecoder(options?: DatabaseToTextOptions): QuillonStream;
  /** The module's memory in bytes (it grows, never shrinks) and the part of it allocated now. */
  memory(): { size: number; inUse: number };
}

/** The result codes by their C values ("1", "-4", ...): quillonCodes[error.result] === error.code. */
export declare const quillonCodes: Readonly<Record<string, QuillonCode>>;

/** Loads the module; `wasmBinary` hands over the .wasm's bytes instead of reading or fetching them. */
export default function createQuillon(options?: { wasmBinary?: Bytes }): Promise<Quillon>;
