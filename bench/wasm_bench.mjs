// The WebAssembly package beside the native program, on one core: whole
// books to databases and back. Run through bench/run_wasm.sh, which pins
// this process and the program to one CPU.
//
//   node bench/wasm_bench.mjs [path/to/quillon] [path/to/package] [path/to/library_whole]
//
// Environment: QUILLON_CORPUS (folder of .txt files; default ../shared/corpus
// beside the source tree, the sample book when absent), SIZE_MB (the large
// text made of them end to end, default 50; 0 leaves it out), REPS
// (repetitions, the best kept, default 5).
//
// For each text, in milliseconds: the native library's conversion in
// memory (bench/library_whole, built with the benchmarks) and the package's,
// then the native program's whole run (a process started from here, reading
// and writing files, `--quiet`) and the package's whole run in this process
// (read the file, convert, write the result). The ratios are the package's
// times over the native ones. Where tests/wasm has its npm packages
// installed (npm ci there) and Chromium is found (QUILLON_CHROMIUM, or
// chromium on the PATH), the page's module is timed in headless Chromium
// too, in memory, on the same core (the affinity is inherited).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const native = resolve(process.argv[2] ?? join(root, 'build/quillon'));
const packageDir = resolve(process.argv[3] ?? join(root, 'build-wasm/package'));
const library = resolve(process.argv[4] ?? join(dirname(native), 'bench/library_whole'));
const corpus = process.env.QUILLON_CORPUS ?? join(root, '../shared/corpus');
const sizeMb = Number(process.env.SIZE_MB ?? 50);
const reps = Number(process.env.REPS ?? 5);

const { default: createQuillon } = await import(pathToFileURL(join(packageDir, 'index.js')).href);
const q = await createQuillon();

const work = mkdtempSync(join(tmpdir(), 'quillon-wasm-bench-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// The texts: each of the corpus, then the large one.
const texts = [];
const files = existsSync(corpus) ? readdirSync(corpus).filter((f) => f.endsWith('.txt')).sort() : [];
if (files.length === 0) files.push(null);
const pieces = [];
for (const f of files) {
  const path = f ? join(corpus, f) : join(root, 'samples/alice29.txt');
  const bytes = readFileSync(path);
  texts.push({ name: basename(path), bytes });
  pieces.push(bytes);
}
if (sizeMb > 0) {
  const all = Buffer.concat(pieces);
  const copies = Math.ceil((sizeMb * 1e6) / all.length);
  texts.push({ name: `all ${copies}× (${(all.length * copies / 1e6).toFixed(1)} MB)`, bytes: Buffer.concat(Array(copies).fill(all)) });
}

function best(fn) {
  let min = Infinity;
  for (let i = 0; i < reps; i++) {
    const t = process.hrtime.bigint();
    fn();
    min = Math.min(min, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return min;
}

function runNative(args) {
  const r = spawnSync(native, ['--quiet', ...args]);
  if (r.status !== 0) throw new Error(`${native} ${args.join(' ')}: status ${r.status} ${r.stdout}${r.stderr}`);
}

const rows = [];
for (const { name, bytes } of texts) {
  const text = join(work, 'in.txt');
  const pdb = join(work, 'in.pdb');
  const out = join(work, 'out');
  writeFileSync(text, bytes);
  runNative([text, pdb, 'Book']);
  const database = new Uint8Array(readFileSync(pdb));
  const check = q.textToDatabase(new Uint8Array(bytes), { name: 'Book' }).data;
  if (Buffer.compare(Buffer.from(check), Buffer.from(database)) !== 0) throw new Error(`${name}: not the program's bytes`);

  const encodeNative = best(() => runNative([text, out, 'Book']));
  const encodeMemory = best(() => q.textToDatabase(new Uint8Array(bytes), { name: 'Book' }));
  const encodeWhole = best(() => writeFileSync(out, q.textToDatabase(readFileSync(text), { name: 'Book' }).data));
  const decodeNative = best(() => runNative(['-d', pdb, out]));
  const decodeMemory = best(() => q.databaseToText(database));
  const decodeWhole = best(() => writeFileSync(out, q.databaseToText(readFileSync(pdb)).data));
  const lib = spawnSync(library, [String(reps), text]);
  if (lib.status !== 0) throw new Error(`${library}: status ${lib.status} ${lib.stderr}`);
  const [encodeLibrary, decodeLibrary] = lib.stdout.toString().trim().split(' ').slice(-2).map(Number);
  rows.push({ name, size: bytes.length, encodeLibrary, encodeMemory, encodeNative, encodeWhole,
    decodeLibrary, decodeMemory, decodeNative, decodeWhole });
}

const ms = (x) => x.toFixed(x < 10 ? 2 : 1);
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
console.log(`quillon-wasm ${q.version}, Node ${process.version}, best of ${reps}; times in ms`);
for (const [title, key] of [['Text to database', 'encode'], ['Database to text', 'decode']]) {
  console.log('');
  console.log(`${title}:`);
  console.log('');
  console.log('| text | bytes | library in memory | package in memory | ratio | program, whole run | package, whole run | ratio |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    const [lib, mem, nat, whole] = ['Library', 'Memory', 'Native', 'Whole'].map((k) => r[key + k]);
    console.log(`| ${r.name} | ${r.size} | ${ms(lib)} | ${ms(mem)} | ${ratio(mem, lib)} | ${ms(nat)} | ${ms(whole)} | ${ratio(whole, nat)} |`);
  }
}

// The same conversions in the page's module, in headless Chromium.
async function chromiumTimes() {
  const driver = join(root, 'tests/wasm/node_modules/playwright-core/index.mjs');
  const which = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' });
  const browser = process.env.QUILLON_CHROMIUM ?? which.stdout.trim();
  const web = join(dirname(packageDir), 'web/index.html');
  if (!existsSync(driver) || !browser || !existsSync(web)) return null;
  const { chromium } = await import(pathToFileURL(driver).href);
  const profile = mkdtempSync(join(tmpdir(), 'quillon-bench-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, { executablePath: browser, args, headless: true });
  try {
    const page = await context.newPage();
    await page.goto(pathToFileURL(web).href);
    await page.waitForSelector('html[data-quillon]');
    const times = [];
    for (const { name, bytes } of texts.filter((t) => t.bytes.length < 16e6)) {
      const t = await page.evaluate(async ({ b64, reps }) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const q = quillonApi(await createQuillonModule());
        const best = (fn) => {
          let min = Infinity;
          for (let i = 0; i < reps; i++) {
            const t0 = performance.now();
            fn();
            min = Math.min(min, performance.now() - t0);
          }
          return min;
        };
        const db = q.textToDatabase(bytes, { name: 'Book' }).data;
        return [best(() => q.textToDatabase(bytes, { name: 'Book' })), best(() => q.databaseToText(db))];
      }, { b64: Buffer.from(bytes).toString('base64'), reps });
      times.push({ name, encode: t[0], decode: t[1] });
    }
    return times;
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const inChromium = await chromiumTimes();
if (inChromium) {
  console.log('');
  console.log('In headless Chromium (the page\'s module, in memory; ratios over the native library):');
  console.log('');
  console.log('| text | encode | ratio | decode | ratio |');
  console.log('|---|---:|---:|---:|---:|');
  for (const t of inChromium) {
    const r = rows.find((x) => x.name === t.name);
    console.log(`| ${t.name} | ${ms(t.encode)} | ${ratio(t.encode, r.encodeLibrary)} | ${ms(t.decode)} | ${ratio(t.decode, r.decodeLibrary)} |`);
  }
}
