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
});

// The layout of the C structs on wasm32 (every size_t, int and pointer 4
// bytes): quillon_options and the quillon_report fields read here.
const OPTIONS_SIZE = 40;
const OPT = { stored: 4, binary: 8, category: 12, name: 16, charset: 20, unwrap: 24, lf: 28, unwrapWidth: 32, maxOutput: 36 };
const REPORT_SIZE = 220;
const REP = { messages: 4, records: 12, recordsDecoded: 16, textLength: 20, version: 52, name: 60, suggestedCharset: 188 };

export function quillonApi(m) {
  const utf8 = new TextDecoder('utf-8');
  const encoder = new TextEncoder();
  const heap = () => m.HEAPU8;
  const u32 = (p) => new DataView(heap().buffer).getUint32(p, true);
  const i32 = (p) => new DataView(heap().buffer).getInt32(p, true);
  const put32 = (p, v) => new DataView(heap().buffer).setInt32(p, v, true);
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

  function fail(code, message, extra) {
    const e = new Error(message);
    e.code = code;
    return Object.assign(e, extra);
  }

  function bytesOf(value, what) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw fail('QUILLON_E_ARGUMENT', `quillon: ${what} must be a Uint8Array`);
  }

  // A NUL-terminated copy of a string (as UTF-8) or of bytes, in the heap.
  function cCopy(value, what, blocks) {
    const bytes = typeof value === 'string' ? encoder.encode(value) : bytesOf(value, what);
    if (bytes.indexOf(0) >= 0) throw fail('QUILLON_E_ARGUMENT', `quillon: ${what} holds a NUL byte`);
    const p = m._malloc(bytes.length + 1);
    if (p === 0) throw fail('QUILLON_E_NO_MEMORY', 'quillon: out of memory');
    blocks.push(p);
    heap().set(bytes, p);
    heap()[p + bytes.length] = 0;
    return p;
  }

  // One conversion: the input and the options into the heap, the C call,
  // the output and the report out again, every block released.
  function convert(fn, input, options, encoding) {
    const bytes = bytesOf(input, 'the input');
    const o = options ?? {};
    if (typeof o !== 'object') throw fail('QUILLON_E_ARGUMENT', 'quillon: the options must be an object');
    const blocks = [];
    const alloc = (n) => {
      const p = m._malloc(n);
      if (p === 0) throw fail('QUILLON_E_NO_MEMORY', 'quillon: out of memory');
      blocks.push(p);
      return p;
    };
    try {
      const opts = alloc(OPTIONS_SIZE);
      m._quillon_options_init(opts);
      put32(opts + OPT.stored, o.stored ? 1 : 0);
      put32(opts + OPT.binary, o.binary ? 1 : 0);
      put32(opts + OPT.category, Number.isFinite(o.category) ? Math.trunc(o.category) | 0 : 0);
      // true finds the wrap width from the text (--unwrap), a number sets it
      // (--unwrap=N), 'all' joins every line of a paragraph (--unwrap=0).
      const unwrap = o.unwrap === 'all' ? 2 : o.unwrap ? 1 : 0;
      put32(opts + OPT.unwrap, unwrap);
      if (typeof o.unwrap === 'number' && o.unwrap > 0) put32(opts + OPT.unwrapWidth, Math.trunc(o.unwrap));
      put32(opts + OPT.lf, o.lf ? 1 : 0);
      if (encoding && o.name !== undefined && o.name !== null) {
        put32(opts + OPT.name, cCopy(o.name, 'the name', blocks));
      }
      if (o.charset !== undefined && o.charset !== null) {
        if (typeof o.charset !== 'string') throw fail('QUILLON_E_ARGUMENT', 'quillon: the charset must be a string');
        put32(opts + OPT.charset, cCopy(o.charset, 'the charset', blocks));
      }
      const report = alloc(REPORT_SIZE);
      m._quillon_report_init(report);
      const outs = alloc(8);
      put32(outs, 0);
      put32(outs + 4, 0);
      const src = alloc(bytes.length || 1);
      heap().set(bytes, src);

      const result = fn(src, bytes.length, opts, outs, outs + 4, report);

      const messagesPointer = u32(report + REP.messages);
      const messages = cString(messagesPointer).split('\n').filter((line) => line !== '');
      m._quillon_free(messagesPointer);
      const info = {
        name: cString(report + REP.name),
        records: u32(report + REP.records),
        recordsDecoded: u32(report + REP.recordsDecoded),
        textLength: u32(report + REP.textLength),
        version: i32(report + REP.version),
      };
      const outPointer = u32(outs);
      // An empty output may come as no block at all.
      let data = result >= 0 ? new Uint8Array(0) : null;
      if (outPointer !== 0) {
        data = heap().slice(outPointer, outPointer + u32(outs + 4));
        m._quillon_free(outPointer);
      }
      const code = result === 0 ? null : quillonCodes[result] ?? `QUILLON_E_${result}`;
      if (data === null) {
        const text = messages.length > 0 ? messages.join('\n') : cString(m._quillon_result_text(result));
        throw fail(code, text, { result, messages });
      }
      return { data, messages, code, ...info };
    } finally {
      for (const p of blocks) m._free(p);
    }
  }

  return Object.freeze({
    version,
    textToDatabase: (text, options) => convert(m._quillon_text_to_database, text, options, true),
    databaseToText: (database, options) => convert(m._quillon_database_to_text, database, options, false),
  });
}
