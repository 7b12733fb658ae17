// The npm package against the native program: the same bytes for every
// option, the same warnings, and a code for every failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  root, nativeProgram, packageDir, goldenDir, loadQuillon, nativeEncode, nativeDecode, runNative,
  bytes, latin1, read, scratch,
} from './support.mjs';

const q = await loadQuillon();
const sample = read(join(root, 'samples/alice29.txt'));

// Equal bytes, with a short account of the first difference when not.
function sameBytes(actual, expected, label) {
  assert.ok(actual instanceof Uint8Array, `${label}: no bytes`);
  if (Buffer.compare(Buffer.from(actual), Buffer.from(expected)) === 0) return;
  let i = 0;
  while (i < actual.length && i < expected.length && actual[i] === expected[i]) i++;
  assert.fail(`${label}: ${actual.length} bytes, expected ${expected.length}; first difference at ${i}`);
}

// The package's result and the program's for the same conversion.
function agree(result, native, label) {
  assert.equal(native.status, result.code ? 3 : 0, `${label}: the program's status`);
  sameBytes(result.data, native.data, label);
  assert.deepEqual(result.messages, native.messages, `${label}: messages`);
}

const crlfToLf = (data) => Buffer.from(Buffer.from(data).toString('latin1').replaceAll('\r\n', '\n'), 'latin1');

test('the version is the program\'s and the package\'s', () => {
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8').match(/project\(quillon VERSION ([0-9.]+)/)[1];
  const pkg = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
  assert.equal(q.version, cmake);
  assert.equal(pkg.version, cmake);
  assert.equal(pkg.name, 'quillon-wasm');
  assert.equal(pkg.type, 'module');
  assert.equal(pkg.exports['.'].types, './index.d.ts');
  const printed = spawnSync(nativeProgram, ['--version']).stdout.toString();
  assert.ok(printed.includes(cmake), printed);
});

test('the golden databases and texts, in every mode', () => {
  const cases = readFileSync(join(goldenDir, 'cases.sh'), 'utf8');
  const inputs = cases.match(/golden_inputs=\(([^)]*)\)/)[1].trim().split(/\s+/);
  assert.ok(inputs.length >= 9);
  const modes = { '': {}, n: { stored: true }, b: { binary: true }, c5: { category: 5 } };
  for (const name of inputs) {
    const input = read(join(goldenDir, 'input', name));
    for (const [mode, options] of Object.entries(modes)) {
      const label = `${name}${mode ? ` -${mode}` : ''}`;
      const golden = read(join(goldenDir, 'pdb', `${name}${mode ? `.${mode}` : ''}.pdb`));
      const written = q.textToDatabase(input, { name, ...options });
      sameBytes(written.data, golden, `${label} written`);
      assert.deepEqual(written.messages, [], label);
      assert.equal(written.code, null);
      if (mode === 'b') {
        sameBytes(q.databaseToText(golden, { binary: true }).data, input, `${label} read with binary`);
        continue;
      }
      const crlf = read(join(goldenDir, 'text', `${name}.crlf`));
      const lf = read(join(goldenDir, 'text', `${name}.lf`));
      const back = q.databaseToText(golden);
      sameBytes(back.data, crlf, `${label} read`);
      assert.deepEqual(back.messages, [], label);
      assert.equal(back.name, name);
      sameBytes(q.databaseToText(golden, { binary: true }).data, lf, `${label} read with binary`);
      sameBytes(q.databaseToText(golden, { lf: true }).data, lf, `${label} read with lf`);
    }
  }
});

// Texts that the text options change: accents in and out of each set,
// characters no set has, a byte order mark, hard-wrapped paragraphs, every
// kind of line end, controls, a long name and one in UTF-8.
const texts = {
  czech: bytes('Babička\r\nŽluťoučký kůň úpěl ďábelské ódy.\r\n\r\nPříliš žluťoučký\r\nkůň.\r\n'),
  russian: bytes('\uFEFFВ начале было Слово,\nи Слово было у Бога.\n\n  Отступ.\n'),
  unmapped: bytes('ascii line\nthe € sign, “quotes” — and ‘marks’…\n😀 ☃ ǅ ﬁ\nŁódź, ß, ŉ\n'),
  decomposed: bytes('Cafe\u0301 nai\u0308ve\r\n'),
  wrapped: bytes(`${'word '.repeat(2000)}\n`.replaceAll('word word word word word word word word word word word word ', 'a line of about seventy columns of words\n')),
  lineEnds: latin1('one\r\ntwo\rthree\nfour\r\r\nfive\n\n\tsix \t\r\nseven\r'),
  controls: latin1('a\x01b\x08c\td\x0be\x0cf\x1fg\x7fh\r\n'),
  sample: sample.subarray(0, 20000),
};
const names = ['Babička', 'A very long story name that is cut at thirty-one bytes', 'Ω € “x”'];

test('text options against the program', () => {
  const optionSets = [
    {}, { charset: '' }, { charset: 'windows-1250' }, { charset: 'windows-1251', unwrap: true },
    { charset: 'koi8-r' }, { charset: 'iso-8859-15', stored: true }, { charset: 'latin2', category: 3 },
    { unwrap: true }, { unwrap: true, charset: '' }, { unwrap: 12 }, { unwrap: 'all' }, { unwrap: 'all', charset: 'koi8-r' }, { category: 21 }, { category: -1 }, { stored: true },
    { binary: true },
  ];
  for (const [textName, text] of Object.entries(texts)) {
    for (const [i, options] of optionSets.entries()) {
      const name = names[i % names.length];
      const label = `${textName} ${JSON.stringify(options)}`;
      const native = nativeEncode(text, { ...options, name });
      const written = q.textToDatabase(text, { ...options, name });
      agree(written, native, label);
      // And back, read as it was written.
      const read = { binary: options.binary, charset: options.charset };
      agree(q.databaseToText(written.data, read), nativeDecode(native.data, read), `${label} read back`);
      if (!options.binary) {
        const lf = q.databaseToText(written.data, { ...read, lf: true });
        sameBytes(lf.data, crlfToLf(nativeDecode(native.data, read).data), `${label} read back with lf`);
      }
    }
  }
});

test('every set of the page reads and writes as the program does', () => {
  const page = readFileSync(join(root, 'web/index.html'), 'utf8');
  const sets = [...page.matchAll(/<option value="([^"]*)"/g)].map((m) => m[1]).filter((v) => v !== 'none');
  assert.ok(sets.length > 20);
  const text = bytes('Grüße, Čeština, Ελληνικά, Русский, עברית, العربية, Türkçe, Tiếng Việt, ไทย, Łódź\n');
  for (const charset of sets) {
    const native = nativeEncode(text, { charset, name: charset });
    agree(q.textToDatabase(text, { charset, name: charset }), native, charset || 'the default set');
    agree(q.databaseToText(native.data, { charset }), nativeDecode(native.data, { charset }), `${charset} read`);
  }
});

test('a whole book, compressed and stored', () => {
  for (const options of [{}, { stored: true }, { charset: '', unwrap: true }]) {
    const native = nativeEncode(sample, { ...options, name: 'Alice' });
    const written = q.textToDatabase(sample, { ...options, name: 'Alice' });
    agree(written, native, JSON.stringify(options));
    assert.equal(written.records, ((native.data[76] << 8) | native.data[77]) - 1);
    agree(q.databaseToText(written.data), nativeDecode(native.data, {}), `${JSON.stringify(options)} read`);
  }
});

test('an EPUB book where a text goes, as the program reads it', () => {
  // The seed of the EPUB fuzz target: its first byte chooses the mode.
  const book = read(join(root, 'fuzz/corpus/epub/epub3')).subarray(1);
  const native = nativeEncode(book, { name: 'A Small Book' });
  const named = q.textToDatabase(book, { name: 'A Small Book' });
  sameBytes(named.data, native.data, 'the EPUB');
  // Without a name, the book's title names it.
  const titled = q.textToDatabase(book);
  sameBytes(titled.data, native.data, 'the EPUB by its title');
  assert.equal(titled.name, 'A Small Book');
});

// Failures with no output: an Error with the code and, where the program
// says something about the same input, its words.
test('failures throw an Error with a code', () => {
  const notUtf8 = latin1('line one\nna\xefve\n');
  const utf16 = latin1('\xff\xfea\x00b\x00');
  const cases = [
    ['a text is not a database', () => q.databaseToText(sample), 'QUILLON_E_NOT_DATABASE', ['-d'], sample],
    ['a short file', () => q.databaseToText(bytes('TEXtREAd')), 'QUILLON_E_NOT_DATABASE', ['-d'], bytes('TEXtREAd')],
    ['an empty file', () => q.databaseToText(new Uint8Array(0)), 'QUILLON_E_NOT_DATABASE', ['-d'], new Uint8Array(0)],
    ['not UTF-8', () => q.textToDatabase(notUtf8, { charset: '' }), 'QUILLON_E_NOT_UTF8', ['--utf8'], notUtf8],
    ['UTF-16', () => q.textToDatabase(utf16, { charset: '' }), 'QUILLON_E_NOT_UTF8', ['--utf8'], utf16],
  ];
  for (const [label, call, code, switches, input] of cases) {
    const native = runNative(switches, input, switches.includes('-d') ? undefined : 'x');
    assert.equal(native.status, 3, label);
    assert.throws(call, (e) => {
      assert.ok(e instanceof Error, label);
      assert.equal(e.code, code, label);
      assert.deepEqual(e.messages, native.messages, label);
      return true;
    });
  }
  const refused = [
    ['an unknown set', () => q.textToDatabase(sample, { charset: 'foo' }), 'QUILLON_E_CHARSET', '--charset=foo'],
    ['a multi-byte set', () => q.databaseToText(read(join(goldenDir, 'pdb/4095.pdb')), { charset: 'utf-8' }), 'QUILLON_E_CHARSET', '--charset=utf-8'],
    ['binary and a set', () => q.textToDatabase(sample, { binary: true, charset: '' }), 'QUILLON_E_ARGUMENT', '--utf8'],
    ['binary and unwrap', () => q.textToDatabase(sample, { binary: true, unwrap: true }), 'QUILLON_E_ARGUMENT', '--unwrap'],
    ['no bytes', () => q.textToDatabase('text'), 'QUILLON_E_ARGUMENT'],
  ];
  for (const [label, call, code, nativeSwitch] of refused) {
    const native = nativeSwitch && runNative([nativeSwitch, ...(code === 'QUILLON_E_ARGUMENT' ? ['-b'] : [])], sample, 'x');
    if (native) assert.equal(native.status, 1, label);
    assert.throws(call, (e) => {
      assert.ok(e instanceof Error && e.code === code && e.message !== '', label);
      assert.ok(Array.isArray(e.messages) && e.messages.length > 0, label);
      // A set the library has not: the program's own words.
      if (code === 'QUILLON_E_CHARSET') assert.deepEqual(e.messages, native.messages, label);
      return true;
    });
  }
});

test('a text of 128 MiB is too large, as for the program', () => {
  const big = new Uint8Array(32768 * 4096).fill(0x61);
  const native = runNative([], big, 'big');
  assert.equal(native.status, 4);
  assert.throws(() => q.textToDatabase(big, { name: 'big' }), (e) => e.code === 'QUILLON_E_TOO_LARGE');
  // The module is still whole after it.
  sameBytes(q.textToDatabase(texts.sample).data, nativeEncode(texts.sample, {}).data, 'after the refusal');
});

// Databases from the sample, harmed the ways downloads and other programs
// harm them.
const be32 = (d, at) => new DataView(d.buffer, d.byteOffset).getUint32(at);
const offsetOf = (d, record) => be32(d, 78 + 8 * record);

test('damaged, cut short, with records left out, of an unknown version', () => {
  const database = q.textToDatabase(sample, { name: 'Alice' }).data;
  const stored = q.textToDatabase(sample, { name: 'Alice', stored: true }).data;
  const harmed = [];
  for (const [kind, d] of [['compressed', database], ['stored', stored]]) {
    const count = (d[76] << 8) | d[77];
    harmed.push([`${kind}: cut inside record 6`, d.slice(0, offsetOf(d, 6) + 100)]);
    harmed.push([`${kind}: cut before record 6`, d.slice(0, offsetOf(d, 6))]);
    harmed.push([`${kind}: cut inside the last record`, d.slice(0, d.length - 7)]);
    harmed.push([`${kind}: cut inside the record list`, d.slice(0, 78 + 8 * 3)]);
    harmed.push([`${kind}: cut inside record 0`, d.slice(0, offsetOf(d, 0) + 5)]);
    const fewer = d.slice();
    fewer[offsetOf(d, 0) + 8] = 0;
    fewer[offsetOf(d, 0) + 9] = count - 4;
    harmed.push([`${kind}: records after the text`, fewer]);
    const version = d.slice();
    version[offsetOf(d, 0) + 1] = 7;
    harmed.push([`${kind}: an unknown version`, version]);
    const type = d.slice();
    type.set(bytes('DATA'), 60);
    harmed.push([`${kind}: another type`, type]);
  }
  // Back-references before the record's start, in two records.
  const damaged = database.slice();
  for (const record of [3, 9]) damaged.set([0x80, 0x00, 0xbf, 0xff], offsetOf(database, record) + 2);
  harmed.push(['compressed: two damaged records', damaged]);

  for (const [label, d] of harmed) {
    for (const options of [{}, { charset: '' }, { binary: true }]) {
      const native = nativeDecode(d, options);
      const what = `${label} ${JSON.stringify(options)}`;
      if (native.data === null) {
        assert.throws(() => q.databaseToText(d, options), (e) => {
          assert.equal(e.code, 'QUILLON_E_NOT_DATABASE', what);
          assert.deepEqual(e.messages, native.messages, what);
          return true;
        });
        continue;
      }
      const result = q.databaseToText(d, options);
      agree(result, native, what);
      if (native.status === 3) {
        assert.match(result.code, /^QUILLON_W_(DAMAGED|TRUNCATED)$/, what);
        assert.ok(result.messages.length > 0, what);
      }
    }
  }
});

test('the module stays sound over many conversions', () => {
  const text = texts.sample;
  const expected = nativeEncode(text, { name: 'x' }).data;
  for (let i = 0; i < 300; i++) {
    const written = q.textToDatabase(text, { name: 'x' });
    if (i % 50 === 0) sameBytes(written.data, expected, `run ${i}`);
    q.databaseToText(written.data);
  }
});

// The streams against the whole-book calls: the same bytes, report and
// result for pieces of any size, from one byte up.
const pieces = (data, size) => {
  const list = [];
  for (let i = 0; i < data.length; i += size) list.push(data.subarray(i, i + size));
  return list;
};
const joined = (parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p.buffer, p.byteOffset, p.length))));

function streamed(stream, input, size) {
  const parts = [];
  for (const piece of pieces(input, size)) {
    const got = stream.push(piece);
    assert.ok(got instanceof Uint8Array);
    parts.push(got);
  }
  const end = stream.finish();
  return { ...end, data: joined([...parts, end.data]) };
}

test('the streams give the whole-book calls\' bytes, report and result, in pieces of any size', () => {
  const database = q.textToDatabase(sample, { name: 'Alice' }).data;
  const cut = database.slice(0, offsetOf(database, 6) + 100);
  const damaged = database.slice();
  damaged.set([0x80, 0x00, 0xbf, 0xff], offsetOf(database, 3) + 2);
  const encodings = [
    [sample, { name: 'Alice' }], [texts.czech, { name: 'Babička', charset: 'windows-1250', unwrap: true }],
    [texts.unmapped, { charset: '', stored: true }], [new Uint8Array(0), {}],
  ];
  const decodings = [
    [database, {}], [database, { charset: '', lf: true }], [cut, {}], [damaged, { binary: true }],
    [q.textToDatabase(texts.russian, { charset: 'koi8-r' }).data, { charset: 'koi8-r' }],
  ];
  for (const size of [1, 7, 4096, 1 << 20]) {
    for (const [text, options] of encodings) {
      if (size === 1 && text.length > 30000) continue;
      const label = `encoder ${JSON.stringify(options)} in pieces of ${size}`;
      const whole = q.textToDatabase(text, options);
      const got = streamed(q.createEncoder(options), text, size);
      sameBytes(got.data, whole.data, label);
      assert.deepEqual({ ...got, data: null }, { ...whole, data: null }, label);
    }
    for (const [database, options] of decodings) {
      if (size === 1 && database.length > 30000) continue;
      const label = `decoder ${JSON.stringify(options)} in pieces of ${size}`;
      const whole = q.databaseToText(database, options);
      const got = streamed(q.createDecoder(options), database, size);
      sameBytes(got.data, whole.data, label);
      assert.deepEqual({ ...got, data: null }, { ...whole, data: null }, label);
    }
  }
  // A whole book one byte at a time, against the program.
  const native = nativeDecode(database, { charset: '' });
  sameBytes(streamed(q.createDecoder({ charset: '' }), database, 1).data, native.data, 'one byte at a time');
});

test('a stream refuses what its whole-book call refuses, and anything after its end', () => {
  const decoder = q.createDecoder();
  assert.deepEqual(decoder.push(sample.subarray(0, 100)), new Uint8Array(0));
  const native = nativeDecode(sample, {});
  assert.throws(() => decoder.finish(), (e) => {
    assert.equal(e.code, 'QUILLON_E_NOT_DATABASE');
    assert.deepEqual(e.messages, runNative(['-d'], sample.subarray(0, 100)).messages);
    return true;
  });
  assert.equal(native.status, 3);
  const state = (e) => e.code === 'QUILLON_E_STATE' && e.result === -11;
  assert.throws(() => decoder.push(sample), state);
  assert.throws(() => decoder.finish(), state);
  const encoder = q.createEncoder({ name: 'x' });
  encoder.push(sample);
  encoder.finish();
  assert.throws(() => encoder.push(sample), state);
  const cancelled = q.createEncoder();
  cancelled.push(sample);
  cancelled.cancel();
  assert.throws(() => cancelled.finish(), state);
  // The options are checked when the stream is made, the pieces as they come.
  assert.throws(() => q.createDecoder({ name: 'x' }), (e) => e instanceof TypeError && e.code === 'QUILLON_E_ARGUMENT');
  assert.throws(() => q.createEncoder({ charset: 'foo' }), (e) => e.code === 'QUILLON_E_CHARSET');
  const picky = q.createEncoder();
  assert.throws(() => picky.push(new Uint16Array(4)), (e) => e instanceof TypeError && e.code === 'QUILLON_E_ARGUMENT');
  assert.throws(() => picky.push(new Uint8Array(2 ** 32)), (e) => e.code === 'QUILLON_E_TOO_LARGE');
  // Refused at the piece or at the end, as the stream finds it.
  const notUtf8 = q.createEncoder({ charset: '' });
  assert.throws(() => {
    notUtf8.push(latin1('caf\xe9\n'));
    notUtf8.finish();
  }, (e) => e.code === 'QUILLON_E_NOT_UTF8' && e.messages.length === 1);
  assert.throws(() => notUtf8.finish(), state);
});

// Every argument the calls can be given wrong: a TypeError with the code,
// before anything is converted.
test('wrong inputs and options throw with a code', () => {
  const argument = (e) => e instanceof TypeError && e.code === 'QUILLON_E_ARGUMENT' && e.result === -1 &&
    Array.isArray(e.messages) && e.messages.length === 1 && e.messages[0] === e.message;
  const calls = [['textToDatabase', q.textToDatabase], ['databaseToText', q.databaseToText],
    ['createEncoder', (input, options) => q.createEncoder(options).push(input)],
    ['createDecoder', (input, options) => q.createDecoder(options).push(input)]];
  const database = q.textToDatabase(sample).data;
  const inputs = ['text', new Uint16Array(database.buffer.slice(0, 100)), new Int8Array(8), new Float64Array(2),
    new Uint8ClampedArray(8), new DataView(new ArrayBuffer(8)), [65, 66], null, 42, { length: 3 }];
  for (const [label, call] of calls) {
    for (const input of inputs) {
      assert.throws(() => call(input), argument, `${label}: ${Object.prototype.toString.call(input)}`);
    }
    // Bytes as a Uint8Array, Node's Buffer or an ArrayBuffer, the same.
    const given = label.endsWith('Text') || label === 'createDecoder' ? database : sample;
    const direct = call(given);
    for (const form of [Buffer.from(given), given.buffer.slice(given.byteOffset, given.byteOffset + given.length),
      new Uint8Array(given)]) {
      const other = call(form);
      sameBytes(other.data ?? other, direct.data ?? direct, `${label}: ${form.constructor.name}`);
    }
    // An input the module cannot hold.
    assert.throws(() => call(new Uint8Array(2 ** 32)), (e) => e instanceof Error && e.code === 'QUILLON_E_TOO_LARGE' &&
      e.messages.length === 1, `${label}: 4 GiB`);
  }
  const options = [
    [{ stored: 'false' }, 'stored'], [{ stored: 1 }, 'stored'], [{ binary: 'yes' }, 'binary'],
    [{ category: '3' }, 'category'], [{ category: 2.5 }, 'category'], [{ category: NaN }, 'category'],
    [{ category: 2 ** 40 }, 'category'], [{ name: 42 }, 'name'], [{ name: new Uint16Array(2) }, 'name'],
    [{ charset: 1250 }, 'charset'], [{ unwrap: 0 }, 'unwrap'], [{ unwrap: -1 }, 'unwrap'], [{ unwrap: 2.5 }, 'unwrap'],
    [{ unwrap: 'ALL' }, 'unwrap'], [{ unwrap: '12' }, 'unwrap'], [{ maxOutput: -1 }, 'maxOutput'],
    [{ maxOutput: '1' }, 'maxOutput'], [{ nmae: 'x' }, 'nmae'], [{ Stored: true }, 'Stored'], [{ lf: true }, 'lf'],
    [{ binary: true, charset: '' }, 'charset'], [{ binary: true, unwrap: 'all' }, 'unwrap'],
    ['stored', 'object'], [[true], 'object'], [sample, 'object'],
  ];
  for (const [bad, key] of options) {
    assert.throws(() => q.textToDatabase(sample, bad), (e) => argument(e) && e.message.includes(key),
      `textToDatabase ${JSON.stringify(bad)?.slice(0, 40)}`);
    assert.throws(() => q.createEncoder(bad), argument);
  }
  for (const bad of [{ lf: 'true' }, { name: 'x' }, { stored: true }, { unwrap: true }, { category: 3 },
    { binary: true, lf: true }, { charset: null, chraset: '' }]) {
    assert.throws(() => q.databaseToText(database, bad), argument, JSON.stringify(bad));
    assert.throws(() => q.createDecoder(bad), argument);
  }
  // Left out, undefined and (for the strings) null are the same as absent.
  const plain = q.textToDatabase(sample).data;
  for (const same of [undefined, null, {}, { name: undefined, charset: null, stored: undefined, unwrap: false }]) {
    sameBytes(q.textToDatabase(sample, same).data, plain, JSON.stringify(same) ?? 'undefined');
  }
});

test('the re-flow: true finds the width, a number sets it, \'all\' joins every line', () => {
  // Paragraphs wrapped at 60 columns, and a verse of short lines.
  const prose = 'It was the best of times, it was the worst of times, it was the age of wisdom, '.repeat(12)
    .replace(/(.{1,60})( |$)/g, '$1\n');
  const text = bytes(`${prose}\n${prose}\nRoses are\nred, and\nviolets\nare blue.\n\n${prose}`);
  const results = new Map();
  for (const unwrap of [false, true, 12, 70, 'all']) {
    const native = nativeEncode(text, { unwrap, name: 'w' });
    const got = q.textToDatabase(text, { unwrap, name: 'w' });
    agree(got, native, `unwrap ${unwrap}`);
    results.set(unwrap, Buffer.from(got.data).toString('hex'));
  }
  // Each but a width wider than the lines asks for something else here.
  assert.equal(results.get(70), results.get(false));
  results.delete(70);
  assert.equal(new Set(results.values()).size, results.size);
});

test('maxOutput caps what a whole-book call makes', () => {
  const database = q.textToDatabase(sample).data;
  const full = q.databaseToText(database);
  assert.equal(q.databaseToText(database, { maxOutput: full.data.length }).data.length, full.data.length);
  assert.throws(() => q.databaseToText(database, { maxOutput: full.data.length - 1 }), (e) =>
    e.code === 'QUILLON_E_TOO_LARGE' && e.messages.length > 0);
  sameBytes(q.databaseToText(database, { maxOutput: 0 }).data, full.data, 'the format\'s limits');
});

// A database whose one text record is a line feed and back-references to
// it: ten line feeds for every two bytes of the record, twenty bytes of
// text with CR LF line ends, far more than the module holds.
function hostileDatabase(recordBytes) {
  const list = 78 + 8 * 2 + 2;
  const d = new Uint8Array(list + 16 + recordBytes);
  const v = new DataView(d.buffer);
  d.set(bytes('hostile'), 0);
  d.set(bytes('TEXtREAd'), 60);
  v.setUint16(76, 2);
  v.setUint32(78, list);
  v.setUint32(78 + 8, list + 16);
  v.setUint16(list, 2);
  v.setUint32(list + 4, 0xffffffff);
  v.setUint16(list + 8, 1);
  v.setUint16(list + 10, 4096);
  d[list + 16] = 0x0a;
  const token = new Uint8Array(1 << 16);
  for (let i = 0; i < token.length; i += 2) token.set([0x80, 0x0f], i);
  for (let at = list + 17; at < d.length; at += token.length) d.set(token.subarray(0, Math.min(token.length, d.length - at)), at);
  return d;
}

// The module's memory grows and never shrinks; what counts is that all of
// it is free again after a failure, so that the next call has it.
test('a hostile database fails with a code and leaves the heap as it was', () => {
  q.databaseToText(q.textToDatabase(sample).data);
  const before = q.memory();
  const hostile = hostileDatabase(100e6);
  const answers = [];
  for (const call of [() => q.databaseToText(hostile), () => q.databaseToText(hostile, { charset: '' }),
    () => { const d = q.createDecoder({ maxOutput: 256 * 1024 * 1024 }); for (const p of pieces(hostile, 1 << 24)) d.push(p); return d.finish(); }]) {
    assert.throws(call, (e) => {
      assert.ok(e instanceof Error && /^QUILLON_E_(TOO_LARGE|NO_MEMORY)$/.test(e.code), `${e.code}: ${e.message}`);
      answers.push(e.code);
      return true;
    });
    const after = q.memory();
    assert.equal(after.inUse, before.inUse, `in use before ${before.inUse}, after ${after.inUse}`);
  }
  console.log(`hostile 100 MB: ${answers.join(', ')}; heap in use ${before.inUse} before and after, memory ${before.size} then ${q.memory().size}`);
  // And the module still converts.
  sameBytes(q.textToDatabase(texts.sample).data, nativeEncode(texts.sample, {}).data, 'after the failure');
});

// A module of its own, whose memory (which only grows) shows the stream's
// peak: 300 MB of text through it in pieces, and it stays small.
test('a decoder reads a database of any output in bounded memory', async () => {
  const fresh = await loadQuillon();
  const start = fresh.memory().size;
  const decoder = fresh.createDecoder();
  let length = 0;
  for (const piece of pieces(hostileDatabase(30e6), 1 << 20)) length += decoder.push(piece).length;
  length += decoder.finish().data.length;
  assert.ok(length > 290e6, `${length} bytes of text`);
  const { size, inUse } = fresh.memory();
  console.log(`decoder: ${length} bytes of text, module memory ${start} at start, ${size} after`);
  assert.ok(size - start < 64 * 1024 * 1024, `the module grew from ${start} to ${size}`);
  assert.ok(inUse < 1024 * 1024, `${inUse} bytes still in use`);
});

// 5 x 860 MB passes 2^32: a bound that wrapped on wasm32 once made the
// decoder write past its block.
test('an 860 MB hostile database throws an Error with a code, not a RuntimeError', () => {
  const before = q.memory();
  let hostile = hostileDatabase(860e6);
  assert.ok(5 * hostile.length > 2 ** 32);
  assert.throws(() => q.databaseToText(hostile), (e) => {
    assert.ok(!(e instanceof WebAssembly.RuntimeError), e.message);
    assert.match(e.code ?? '', /^QUILLON_E_(TOO_LARGE|NO_MEMORY)$/, e.message);
    return true;
  });
  hostile = null;
  assert.equal(q.memory().inUse, before.inUse);
  sameBytes(q.textToDatabase(texts.sample).data, nativeEncode(texts.sample, {}).data, 'after the failure');
});

// The tarball of npm pack, installed with nothing else in an empty folder
// (scripts/test.d/wasm.sh makes one; otherwise it is made here).
function consumer() {
  if (process.env.QUILLON_WASM_CONSUMER) return process.env.QUILLON_WASM_CONSUMER;
  const work = scratch();
  const npm = (args, cwd) => {
    const r = spawnSync('npm', args, { cwd, encoding: 'utf8' });
    assert.equal(r.status, 0, `npm ${args.join(' ')}: ${r.stdout}${r.stderr}`);
    return r.stdout.trim();
  };
  const tarball = npm(['pack', '--silent', '--pack-destination', work.dir], packageDir).split('\n').pop();
  writeFileSync(work.path('package.json'), '{"private": true}');
  npm(['install', '--offline', '--no-audit', '--no-fund', '--silent', join(work.dir, tarball)], work.dir);
  return work.dir;
}

test('the tarball, installed alone, loads by its name, and its types check', () => {
  const dir = consumer();
  const script = `import createQuillon from 'quillon-wasm';
    const q = await createQuillon();
    const r = q.textToDatabase(new TextEncoder().encode('Grüße\\r\\n'), { name: 'Grüße', charset: '' });
    process.stdout.write(JSON.stringify({ version: q.version, data: Buffer.from(r.data).toString('hex') }));`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: dir, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const got = JSON.parse(run.stdout);
  assert.equal(got.version, q.version);
  const native = nativeEncode(bytes('Grüße\r\n'), { name: 'Grüße', charset: '' });
  assert.equal(got.data, Buffer.from(native.data).toString('hex'));

  writeFileSync(join(dir, 'consumer.mts'), `import createQuillon, { quillonCodes, type Quillon, type ConversionResult, type QuillonStream, type QuillonCode,
  type QuillonError } from 'quillon-wasm';
const q: Quillon = await createQuillon();
const r: ConversionResult = q.textToDatabase(new Uint8Array([65]), {
  name: 'x', charset: '', unwrap: true, stored: false, binary: false, category: 3,
});
const t = q.databaseToText(r.data, { lf: true, charset: 'koi8-r', binary: false });
const lines: string[] = t.messages;
const code: string | null = t.code;
const v: string = q.version;
// @ts-expect-error: no such option
q.textToDatabase(r.data, { nmae: 'x' });
// @ts-expect-error: the input is bytes
q.databaseToText('text');
// @ts-expect-error: bytes, not 16-bit units
q.databaseToText(new Uint16Array(2));
// @ts-expect-error: 'all' is spelt so
q.textToDatabase(r.data, { unwrap: 'ALL' });
q.textToDatabase(new ArrayBuffer(1), { unwrap: 'all', maxOutput: 1 << 20 });
q.textToDatabase(r.data, { unwrap: 72 });
const decoder: QuillonStream = q.createDecoder({ charset: '', maxOutput: 0 });
const piece: Uint8Array = decoder.push(r.data);
const end: ConversionResult = decoder.finish();
const encoder = q.createEncoder({ name: 'x' });
encoder.push(new Uint8Array([65]));
encoder.cancel();
const heap: number = q.memory().inUse + q.memory().size;
const suggested: string = end.suggestedCharset;
const codeName: QuillonCode | undefined = quillonCodes['-4'];
try { q.databaseToText(piece); } catch (e) { const qe = e as QuillonError; console.log(qe.code, qe.result, qe.messages); }
console.log(lines, code, v, heap, suggested, codeName);
`);
  const tsc = join(root, 'tests/wasm/node_modules/typescript/bin/tsc');
  const check = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--target', 'es2022', 'consumer.mts'], { cwd: dir, encoding: 'utf8' });
  assert.equal(check.status, 0, `tsc: ${check.stdout}${check.stderr}`);
});

// The README's examples, taken from the README the tarball ships and run as
// written in folders that use the installed package: an .mjs file, a .js
// file under "type": "module", a CommonJS file, a stream and the codes.
test('the README\'s examples run as written', () => {
  const readme = readFileSync(join(packageDir, 'README.md'), 'utf8');
  const blocks = [...readme.matchAll(/```(\w+)\n([\s\S]*?)```/g)].map(([, lang, body]) => ({ lang, body }));
  const named = (file) => {
    const block = blocks.find((b) => b.body.startsWith(`// ${file}\n`));
    assert.ok(block, `the README shows ${file}`);
    return block.body;
  };
  const json = blocks.filter((b) => b.lang === 'json');
  assert.equal(json.length, 1);
  assert.equal(JSON.parse(json[0].body).type, 'module');
  const unnamed = blocks.filter((b) => b.lang === 'js' && !b.body.startsWith('// '));
  assert.equal(unnamed.length, 1, 'the codes example');

  const modules = join(consumer(), 'node_modules');
  const folder = (packageJson) => {
    const work = scratch();
    symlinkSync(modules, work.path('node_modules'));
    writeFileSync(work.path('package.json'), packageJson);
    return work;
  };
  const node = (work, file, body) => {
    writeFileSync(work.path(file), body);
    return spawnSync(process.execPath, [file], { cwd: work.dir, encoding: 'utf8' });
  };
  const book = bytes(`Les Misérables\n\n${'Il était une fois un roi et une reine qui étaient bien fâchés. '.repeat(20)
    .replace(/(.{1,66})( |$)/g, '$1\n')}`);
  const database = nativeEncode(book, { name: 'My book', charset: '', unwrap: true }).data;
  const text = nativeDecode(database, { charset: '' }).data;
  const ran = (run, label) => assert.equal(run.status, 0, `${label}: ${run.stdout}${run.stderr}`);

  // What npm init -y writes has no "type": there .mjs and .cjs files run, a .js file with import does not.
  const plain = folder('{ "name": "app", "version": "1.0.0", "main": "index.js" }');
  const typed = folder(json[0].body);
  try {
    for (const work of [plain, typed]) writeFileSync(work.path('book.txt'), book);
    ran(node(plain, 'app.mjs', named('app.mjs')), 'app.mjs');
    sameBytes(read(plain.path('book.pdb')), database, 'app.mjs: book.pdb');
    sameBytes(read(plain.path('book-again.txt')), text, 'app.mjs: book-again.txt');
    // As the README says: refused, or (from Node.js 20.19) reparsed with a warning.
    const typeless = node(plain, 'app.js', named('app.mjs'));
    assert.match(typeless.stderr, typeless.status === 0 ? /MODULE_TYPELESS_PACKAGE_JSON/ : /Cannot use import statement outside a module/);

    ran(node(typed, 'app.js', named('app.mjs')), 'app.js with "type": "module"');
    sameBytes(read(typed.path('book.pdb')), database, 'app.js: book.pdb');

    for (const file of ['app.cjs', 'app.js']) {
      rmSync(plain.path('book-again.txt'));
      ran(node(plain, file, named('app.cjs')), `${file} in CommonJS`);
      sameBytes(read(plain.path('book-again.txt')), text, `${file}: book-again.txt`);
    }
    ran(node(plain, 'stream.mjs', named('stream.mjs')), 'stream.mjs');
    sameBytes(read(plain.path('book-streamed.txt')), text, 'stream.mjs: book-streamed.txt');

    const codes = node(plain, 'codes.mjs', unnamed[0].body);
    ran(codes, 'the codes example');
    assert.match(codes.stdout, /^QUILLON_E_NOT_DATABASE QUILLON_E_NOT_DATABASE \[/);
  } finally {
    plain.remove();
    typed.remove();
  }
});

test('the package holds what it says it does', () => {
  const files = readdirSync(packageDir).sort();
  for (const f of ['index.js', 'index.d.ts', 'package.json', 'quillon.wasm', 'README.md']) {
    assert.ok(files.includes(f), `${f} in ${files}`);
  }
});

test('a zTXT book: written with format ztxt as the program writes it, and read back', () => {
  const written = q.textToDatabase(sample, { name: 'Alice', format: 'ztxt' });
  const native = runNative(['--ztxt'], sample, 'Alice');
  sameBytes(written.data, native.data, 'the zTXT database');
  assert.equal(Buffer.from(written.data.subarray(60, 68)).toString('latin1'), 'zTXTGPlm');
  sameBytes(q.databaseToText(written.data).data, sample, 'read back');
  // The stream reads it in pieces, as the whole-book call does.
  const d = q.createDecoder();
  const parts = [];
  for (let at = 0; at < written.data.length; at += 1000) parts.push(d.push(written.data.subarray(at, at + 1000)));
  parts.push(d.finish().data);
  sameBytes(Buffer.concat(parts.map((p) => Buffer.from(p))), sample, 'read back in pieces');
  assert.throws(() => q.textToDatabase(sample, { format: 'doc' }), { code: 'QUILLON_E_ARGUMENT' });
});
