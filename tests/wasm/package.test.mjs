// The npm package against the native program: the same bytes for every
// option, the same warnings, and a code for every failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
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
    { unwrap: true }, { unwrap: true, charset: '' }, { unwrap: 12 }, { category: 21 }, { category: -1 }, { stored: true },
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
    if (nativeSwitch) {
      const native = runNative([nativeSwitch, ...(code === 'QUILLON_E_ARGUMENT' ? ['-b'] : [])], sample, 'x');
      assert.equal(native.status, 1, label);
    }
    assert.throws(call, (e) => e instanceof Error && e.code === code && e.message !== '', label);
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
        assert.match(result.code, /^QUILLON_E_(DAMAGED|TRUNCATED)$/, what);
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

  writeFileSync(join(dir, 'consumer.mts'), `import createQuillon, { type Quillon, type ConversionResult } from 'quillon-wasm';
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
console.log(lines, code, v);
`);
  const tsc = join(root, 'tests/wasm/node_modules/typescript/bin/tsc');
  const check = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--target', 'es2022', 'consumer.mts'], { cwd: dir, encoding: 'utf8' });
  assert.equal(check.status, 0, `tsc: ${check.stdout}${check.stderr}`);
});

test('the package holds what it says it does', () => {
  const files = readdirSync(packageDir).sort();
  for (const f of ['index.js', 'index.d.ts', 'package.json', 'quillon.wasm', 'README.md']) {
    assert.ok(files.includes(f), `${f} in ${files}`);
  }
});
