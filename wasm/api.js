// The JavaScript face of the library's C interface, over an instantiated
// module. The package's index.js and the page share it; the page's build
// drops the `export` words, so it holds no import and nothing that needs a
// module script.

// The library's results, by their C names: an Error's `code`.
export const quillonCodes = Object.freeze({
  '1': 'QUILLON_W_DAMAGED',
  '2': 'QUILLON_W_TRUNCATED',
  '-1': 'QUILLON_E_ARGUMENT',
  '-2': 'QUILLON_E_SPACE',
  '-4': 'QUILLON_E_NOT_DATABASE',
  '-6': 'QUILLON_E_NOT_UTF8',
  '-7': 'QUILLON_E_TOO_LARGE',
  '-8': 'QUILLON_E_CHARSET',
  '-9': 'QUILLON_E_NO_MEMORY',
  '-10': 'QUILLON_E_ENCRYPTED',
  '-11': 'QUILLON_E_STATE',
  '-12': 'QUILLON_E_NOT_BOOK',
  '-13': 'QUILLON_E_PATTERN',
});

// The layout of the C structs on wasm32 (every size_t, int and pointer 4
// bytes): quillon_options and the quillon_report fields read here.
const OPTIONS_SIZE = 60;
const OPT = {
  stored: 4, binary: 8, category: 12, name: 16, charset: 20, unwrap: 24, lf: 28, unwrapWidth: 32, maxOutput: 36,
  format: 40, bookmarks: 44, bookmarkLines: 48, bookmarkList: 52, bookmarkCount: 56,
};
const FORMAT = { palmdoc: 0, ztxt: 1 };
const REPORT_SIZE = 228;
const REP = {
  messages: 4, records: 12, recordsDecoded: 16, textLength: 20, unmapped: 24, version: 52, name: 60,
  suggestedCharset: 188, bookmarks: 220, bookmarkCount: 224,
};
// A quillon_bookmark: offset, name.
const BOOKMARK_SIZE = 8;
// The glue's output block: data, size, capacity.
const SINK_SIZE = 12;
const UNWRAP = { none: 0, find: 1, all: 2 };

// The module's memory ends at 2 GiB: no input of that size or more can be
// placed in it.
const MAX_INPUT = 2 ** 31 - 1;
// The most a whole-book call makes unless told otherwise: more than any
// database of the format's largest text gives back, and little enough that
// the output, its growing copy and the input fit the module's 2 GiB. A
// stream hands its output over as it goes: the format's limits (0).
const WHOLE_BOOK_MAX_OUTPUT = 512 * 1024 * 1024;

// The options each direction takes, and what each must be.
const isBoolean = (v) => typeof v === 'boolean';
const isInt32 = (v) => Number.isInteger(v) && v >= -(2 ** 31) && v < 2 ** 31;
const isBytes = (v) => v instanceof Uint8Array || v instanceof ArrayBuffer;
const CHECKS = {
  name: [(v) => typeof v === 'string' || isBytes(v), 'a string or a Uint8Array'],
  stored: [isBoolean, 'true or false'],
  binary: [isBoolean, 'true or false'],
  lf: [isBoolean, 'true or false'],
  category: [isInt32, 'an integer (its low four bits are kept)'],
  charset: [(v) => typeof v === 'string', 'a string, the name of a set ("" for the default)'],
  unwrap: [(v) => isBoolean(v) || v === 'all' || (Number.isInteger(v) && v > 0 && v < 2 ** 31),
    "true, false, a wrap width above 0, or 'all'"],
  maxOutput: [(v) => Number.isInteger(v) && v >= 0 && v < 2 ** 32, 'an integer from 0 (the format\'s limits) to 2^32 - 1'],
  format: [(v) => v === 'palmdoc' || v === 'ztxt', "'palmdoc' or 'ztxt'"],
  // true: the chapters found; { lines: 'REGEX' } (with chapters: true for
  // both); or the bookmarks themselves, [{ offset, name }].
  bookmarks: [(v) => isBoolean(v) ||
    (Array.isArray(v) && v.every((b) => b !== null && typeof b === 'object' &&
      Number.isInteger(b.offset) && b.offset >= 0 && b.offset < 2 ** 32 && typeof b.name === 'string')) ||
    (v !== null && typeof v === 'object' && !Array.isArray(v) && !isBytes(v) &&
      Object.keys(v).every((k) => k === 'lines' || k === 'chapters') &&
      (v.lines === undefined || typeof v.lines === 'string') &&
      (v.chapters === undefined || isBoolean(v.chapters))),
  "true, { lines: 'REGEX' }, or an array of { offset, name }"],
};
const TEXT_OPTIONS = ['name', 'stored', 'binary', 'category', 'charset', 'unwrap', 'maxOutput', 'format', 'bookmarks'];
const DATABASE_OPTIONS = ['binary', 'charset', 'lf', 'maxOutput'];

export function quillonApi(m) {
  const utf8 = new TextDecoder('utf-8');
  const encoder = new TextEncoder();
  const heap = () => m.HEAPU8;
  const u32 = (p) => new DataView(heap().buffer).getUint32(p, true);
  const i32 = (p) => new DataView(heap().buffer).getInt32(p, true);
  const put32 = (p, v) => new DataView(heap().buffer).setInt32(p, v, true);
  const putU32 = (p, v) => new DataView(heap().buffer).setUint32(p, v, true);
  const cString = (p) => {
    if (p === 0) return '';
    const h = heap();
    let end = p;
    while (h[end] !== 0) end++;
    return utf8.decode(h.subarray(p, end));
  };

  // The structs' sizes as the library has them, checked once: a library
  // built with another layout is refused rather than misread.
  const check = m._malloc(REPORT_SIZE);
  m._quillon_options_init(check);
  const optionsSize = u32(check);
  m._quillon_report_init(check);
  const reportSize = u32(check);
  m._free(check);
  if (optionsSize !== OPTIONS_SIZE || reportSize !== REPORT_SIZE) {
    throw new Error(`quillon: unexpected struct sizes ${optionsSize} and ${reportSize}`);
  }

  const version = cString(m._quillon_version_string());
  const resultOf = Object.fromEntries(Object.entries(quillonCodes).map(([n, c]) => [c, Number(n)]));

  // Every failure is thrown as one of these: `code` names it, `result` is
  // the C value, `messages` what the program would say (the message alone
  // where the refusal is the package's).
  function fail(code, message, messages = [message], Type = Error) {
    const e = new Type(message);
    e.code = code;
    e.result = resultOf[code];
    e.messages = messages;
    return e;
  }
  const argument = (message) => fail('QUILLON_E_ARGUMENT', `quillon: ${message}`, undefined, TypeError);

  function bytesOf(value, what) {
    let bytes;
    if (value instanceof Uint8Array) bytes = value;
    else if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
    else {
      const kind = value === null ? 'null' : ArrayBuffer.isView(value) ? value.constructor.name : typeof value;
      throw argument(`${what} must be a Uint8Array, a Buffer or an ArrayBuffer, not ${kind}`);
    }
    if (bytes.length > MAX_INPUT) {
      throw fail('QUILLON_E_TOO_LARGE',
        `quillon: ${what} is too large (${bytes.length} bytes; at most ${MAX_INPUT} fit the module)`);
    }
    return bytes;
  }

  // The options as given, each checked: an unknown key, a wrong type or a
  // combination the program refuses throws before anything is converted.
  function checkedOptions(options, keys) {
    if (options === undefined || options === null) return {};
    if (typeof options !== 'object' || Array.isArray(options) || isBytes(options)) {
      throw argument('the options must be an object');
    }
    const o = {};
    for (const [key, value] of Object.entries(options)) {
      if (!keys.includes(key)) {
        throw argument(`unknown option ${JSON.stringify(key)}; the options here are ${keys.join(', ')}`);
      }
      if (value === undefined || ((key === 'name' || key === 'charset') && value === null)) continue;
      const [valid, expected] = CHECKS[key];
      if (!valid(value)) throw argument(`the option ${key} must be ${expected}, not ${JSON.stringify(value) ?? typeof value}`);
      o[key] = value;
    }
    if (o.binary) {
      for (const key of ['charset', 'unwrap', 'lf']) {
        if (o[key] !== undefined && o[key] !== false) throw argument(`binary cannot be used with ${key}`);
      }
    }
    return o;
  }

  function allocator() {
    const blocks = [];
    const alloc = (n) => {
      const p = m._malloc(n);
      if (p === 0) throw fail('QUILLON_E_NO_MEMORY', 'quillon: out of memory');
      blocks.push(p);
      return p;
    };
    const release = () => {
      for (const p of blocks) m._free(p);
      blocks.length = 0;
    };
    return { alloc, release };
  }

  // A NUL-terminated copy of a string (as UTF-8) or of bytes, in the heap.
  function cCopy(value, what, alloc) {
    const bytes = typeof value === 'string' ? encoder.encode(value) : bytesOf(value, what);
    if (bytes.indexOf(0) >= 0) throw argument(`${what} holds a NUL byte`);
    const p = alloc(bytes.length + 1);
    heap().set(bytes, p);
    heap()[p + bytes.length] = 0;
    return p;
  }

  // A quillon_options in the heap for the checked options. A set the
  // library does not have is refused here with the program's words.
  function cOptions(o, encoding, alloc, maxOutput) {
    const opts = alloc(OPTIONS_SIZE);
    m._quillon_options_init(opts);
    put32(opts + OPT.stored, o.stored ? 1 : 0);
    put32(opts + OPT.binary, o.binary ? 1 : 0);
    put32(opts + OPT.category, o.category ?? 0);
    // true finds the wrap width from the text (--unwrap), a number sets it
    // (--unwrap=N), 'all' joins every line of a paragraph (--unwrap=0).
    const unwrap = o.unwrap === 'all' ? UNWRAP.all : o.unwrap ? UNWRAP.find : UNWRAP.none;
    put32(opts + OPT.unwrap, unwrap);
    if (typeof o.unwrap === 'number') put32(opts + OPT.unwrapWidth, o.unwrap);
    put32(opts + OPT.lf, o.lf ? 1 : 0);
    putU32(opts + OPT.maxOutput, o.maxOutput ?? maxOutput);
    put32(opts + OPT.format, FORMAT[o.format ?? 'palmdoc']);
    if (encoding && o.name !== undefined) put32(opts + OPT.name, cCopy(o.name, 'the name', alloc));
    if (o.charset !== undefined) {
      const p = cCopy(o.charset, 'the charset', alloc);
      const kind = o.charset === '' ? 0 : m._quillon_js_charset_kind(p);
      if (kind !== 0) {
        const line = kind === 1
          ? `--charset=${o.charset}: not a single-byte character set; a handheld reads one byte per character`
          : `--charset=${o.charset}: unknown character set`;
        throw fail('QUILLON_E_CHARSET', line);
      }
      put32(opts + OPT.charset, p);
    }
    const b = o.bookmarks;
    if (b === true || (b && b.chapters)) put32(opts + OPT.bookmarks, 1);
    if (b && typeof b.lines === 'string') put32(opts + OPT.bookmarkLines, cCopy(b.lines, 'the bookmark lines', alloc));
    if (Array.isArray(b)) {
      const list = alloc(BOOKMARK_SIZE * b.length || 1);
      b.forEach((mark, k) => {
        putU32(list + BOOKMARK_SIZE * k, mark.offset);
        put32(list + BOOKMARK_SIZE * k + 4, cCopy(mark.name, 'a bookmark name', alloc));
      });
      put32(opts + OPT.bookmarkList, list);
      putU32(opts + OPT.bookmarkCount, b.length);
    }
    return opts;
  }

  // The report's fields, its messages released.
  function readReport(report) {
    const messagesPointer = u32(report + REP.messages);
    const messages = cString(messagesPointer).split('\n').filter((line) => line !== '');
    m._quillon_free(messagesPointer);
    const list = u32(report + REP.bookmarks);
    const bookmarks = [];
    for (let k = 0; k < u32(report + REP.bookmarkCount); k++) {
      bookmarks.push({ offset: u32(list + BOOKMARK_SIZE * k), name: cString(u32(list + BOOKMARK_SIZE * k + 4)) });
    }
    m._quillon_free(list);
    return {
      bookmarks,
      messages,
      name: cString(report + REP.name),
      records: u32(report + REP.records),
      recordsDecoded: u32(report + REP.recordsDecoded),
      textLength: u32(report + REP.textLength),
      version: i32(report + REP.version),
      unmapped: u32(report + REP.unmapped),
      suggestedCharset: cString(report + REP.suggestedCharset),
    };
  }

  // The result of a conversion, or the Error it throws.
  function outcome(result, data, info) {
    if (result < 0) {
      const code = quillonCodes[result] ?? `QUILLON_E_${-result}`;
      const text = info.messages.length > 0 ? info.messages.join('\n') : cString(m._quillon_result_text(result));
      throw fail(code, text, info.messages);
    }
    const { messages, ...rest } = info;
    return { data, messages, code: result === 0 ? null : quillonCodes[result], ...rest };
  }

  // One whole-book conversion: the input and the options into the heap,
  // the C call, the output and the report out again, every block released.
  function convert(fn, input, options, encoding) {
    const bytes = bytesOf(input, 'the input');
    const o = checkedOptions(options, encoding ? TEXT_OPTIONS : DATABASE_OPTIONS);
    const { alloc, release } = allocator();
    try {
      const opts = cOptions(o, encoding, alloc, WHOLE_BOOK_MAX_OUTPUT);
      const report = alloc(REPORT_SIZE);
      m._quillon_report_init(report);
      const outs = alloc(8);
      put32(outs, 0);
      put32(outs + 4, 0);
      const src = alloc(bytes.length || 1);
      heap().set(bytes, src);
      const result = fn(src, bytes.length, opts, outs, outs + 4, report);
      const info = readReport(report);
      const outPointer = u32(outs);
      // An empty output may come as no block at all.
      let data = new Uint8Array(0);
      if (outPointer !== 0) {
        data = heap().slice(outPointer, outPointer + u32(outs + 4));
        m._quillon_free(outPointer);
      }
      return outcome(result, data, info);
    } finally {
      release();
    }
  }

  // A stream of the C interface: pieces pushed in, the output known so far
  // given back by each push, the rest and the report by finish. The C
  // stream is released at finish, at a failure or by cancel; a stream left
  // unfinished is released when it is collected.
  const streams = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry((held) => held.close())
    : null;

  function createStream(kind, options) {
    const encoding = kind === 'encoder';
    const o = checkedOptions(options, encoding ? TEXT_OPTIONS : DATABASE_OPTIONS);
    const create = encoding ? m._quillon_encoder_create : m._quillon_decoder_create;
    const push = encoding ? m._quillon_js_encoder_push : m._quillon_js_decoder_push;
    const finish = encoding ? m._quillon_js_encoder_finish : m._quillon_js_decoder_finish;
    const free = encoding ? m._quillon_encoder_free : m._quillon_decoder_free;
    const { alloc, release } = allocator();
    let stream = 0;
    let sink = 0;
    try {
      // The C stream keeps its own copies of the options' strings.
      const opts = cOptions(o, encoding, alloc, 0);
      const result = alloc(4);
      put32(result, 0);
      stream = create(opts, result);
      if (stream === 0) {
        const r = i32(result);
        throw fail(quillonCodes[r] ?? 'QUILLON_E_NO_MEMORY', cString(m._quillon_result_text(r)));
      }
      sink = m._malloc(SINK_SIZE);
      if (sink === 0) throw fail('QUILLON_E_NO_MEMORY', 'quillon: out of memory');
      heap().fill(0, sink, sink + SINK_SIZE);
    } catch (e) {
      if (stream !== 0) free(stream);
      throw e;
    } finally {
      release();
    }

    const held = {
      close() {
        if (stream === 0) return;
        free(stream);
        m._free(u32(sink));
        m._free(sink);
        stream = 0;
        sink = 0;
      },
    };
    const token = {};
    const close = () => {
      held.close();
      streams?.unregister(token);
    };
    const over = () => fail('QUILLON_E_STATE', cString(m._quillon_result_text(resultOf.QUILLON_E_STATE)));
    // What the writer gathered, out of the heap; its block released.
    const take = () => {
      const at = u32(sink);
      const data = at === 0 ? new Uint8Array(0) : heap().slice(at, at + u32(sink + 4));
      m._free(at);
      heap().fill(0, sink, sink + SINK_SIZE);
      return data;
    };

    const object = Object.freeze({
      push(bytes) {
        if (stream === 0) throw over();
        const piece = bytesOf(bytes, 'the piece');
        let result;
        const src = m._malloc(piece.length || 1);
        if (src === 0) {
          close();
          throw fail('QUILLON_E_NO_MEMORY', 'quillon: out of memory');
        }
        try {
          heap().set(piece, src);
          result = push(stream, src, piece.length, sink);
        } finally {
          m._free(src);
        }
        const data = take();
        if (result < 0) {
          close();
          throw fail(quillonCodes[result] ?? `QUILLON_E_${-result}`, cString(m._quillon_result_text(result)));
        }
        return data;
      },
      finish() {
        if (stream === 0) throw over();
        const { alloc: allocReport, release: releaseReport } = allocator();
        try {
          const report = allocReport(REPORT_SIZE);
          m._quillon_report_init(report);
          const result = finish(stream, sink, report);
          const data = take();
          return outcome(result, data, readReport(report));
        } finally {
          close();
          releaseReport();
        }
      },
      cancel() {
        close();
      },
    });
    streams?.register(object, held, token);
    return object;
  }

  return Object.freeze({
    version,
    textToDatabase: (text, options) => convert(m._quillon_text_to_database, text, options, true),
    databaseToText: (database, options) => convert(m._quillon_database_to_text, database, options, false),
    createEncoder: (options) => createStream('encoder', options),
    createDecoder: (options) => createStream('decoder', options),
    // The module's memory (it grows and never shrinks) and the part of it
    // in use: after any call, failing or not, inUse is back where it was.
    memory: () => ({ size: heap().length, inUse: m._quillon_js_heap_in_use() }),
  });
}
