/** Options of a text made into an e-text database; all may be left out. */
export interface TextToDatabaseOptions {
  /** The story name shown on the handheld, cut to 31 bytes ("" when left out). */
  name?: string | Uint8Array;
  /** Records stored uncompressed (the program's -n). */
  stored?: boolean;
  /** Every byte kept as it is (-b); not with charset or unwrap. */
  binary?: boolean;
  /** The category: its low four bits go into every record's attributes (-c#). */
  category?: number;
  /**
   * Left out: the text's bytes go in as they are. A set's name ("" for the
   * default, Palm OS Latin): the text is UTF-8 and is written in that set.
   */
  charset?: string;
  /** Re-flow hard-wrapped paragraphs (--unwrap), the wrap width found from
   * the text; a number sets the width (--unwrap=N). */
  unwrap?: boolean | number;
}

/** Options of a database read back to text; all may be left out. */
export interface DatabaseToTextOptions {
  /** Every byte kept as it is (-b): LF stays LF; not with charset. */
  binary?: boolean;
  /** Left out: the bytes as they are. A set's name ("" for the default): the text comes out as UTF-8. */
  charset?: string;
  /** LF line ends instead of CR LF. */
  lf?: boolean;
}

/** The result codes of the library, by their C names. */
export type QuillonCode =
  | 'QUILLON_E_ARGUMENT'
  | 'QUILLON_E_SPACE'
  | 'QUILLON_W_DAMAGED'
  | 'QUILLON_E_NOT_DATABASE'
  | 'QUILLON_W_TRUNCATED'
  | 'QUILLON_E_NOT_UTF8'
  | 'QUILLON_E_TOO_LARGE'
  | 'QUILLON_E_CHARSET'
  | 'QUILLON_E_NO_MEMORY';

export interface ConversionResult {
  /** The database, or the text. */
  data: Uint8Array;
  /** The warnings the program prints for the same conversion, one line each. */
  messages: string[];
  /** null; or, reading, QUILLON_W_DAMAGED or QUILLON_W_TRUNCATED: data holds what could be decoded. */
  code: QuillonCode | null;
  /** The stored story name as the program shows it. */
  name: string;
  /** The text records in the database written or read. */
  records: number;
  /** Reading: the records decoded (fewer when the database is cut short). */
  recordsDecoded: number;
  /** The bytes of text the records hold. */
  textLength: number;
  /** Reading: record 0's compression version (1 stored, 2 compressed). */
  version: number;
}

/** A failure with no output: `code` names it, `messages` holds what the program would say. */
export interface QuillonError extends Error {
  code: QuillonCode;
  result: number;
  messages: string[];
}

export interface Quillon {
  /** The library's version, "MAJOR.MINOR.PATCH". */
  readonly version: string;
  /** A text to an e-text database; throws a QuillonError on failure. */
  textToDatabase(text: Uint8Array, options?: TextToDatabaseOptions): ConversionResult;
  /** An e-text database to its text; throws a QuillonError when there is nothing to give. */
  databaseToText(database: Uint8Array, options?: DatabaseToTextOptions): ConversionResult;
}

export declare const quillonCodes: Readonly<Record<string, QuillonCode>>;

/** Loads the module; `wasmBinary` hands over the .wasm's bytes instead of reading or fetching them. */
export default function createQuillon(options?: { wasmBinary?: ArrayBuffer | Uint8Array }): Promise<Quillon>;
