// What the WebAssembly tests share: where the built things are, the native
// program run on files, and the package loaded as an installed one.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// Set by scripts/test.d/wasm.sh; the defaults are the usual build folders.
export const nativeProgram = resolve(root, process.env.QUILLON_BINARY ?? 'build/quillon');
export const packageDir = resolve(root, process.env.QUILLON_WASM_PACKAGE ?? 'build-wasm/package');
export const webDir = resolve(root, process.env.QUILLON_WASM_WEB ?? 'build-wasm/web');
export const goldenDir = join(root, 'tests/golden');

export async function loadQuillon() {
  const { default: createQuillon } = await import(pathToFileURL(join(packageDir, 'index.js')).href);
  return createQuillon();
}

export function scratch() {
  const dir = mkdtempSync(join(tmpdir(), 'quillon-wasm-'));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The native program on files: what it wrote (null when it wrote nothing),
// its status and its message lines under --quiet, each without the
// "PATH: " the program puts before a message about a file. A story name
// makes it a text-to-database run.
export function runNative(switches, input, storyName) {
  const work = scratch();
  try {
    const inPath = work.path('in');
    const outPath = work.path('out');
    writeFileSync(inPath, input);
    const args = ['--quiet', ...switches, inPath, outPath];
    if (storyName !== undefined) args.push(storyName);
    const run = spawnSync(nativeProgram, args, { maxBuffer: 1 << 30 });
    if (run.error) throw run.error;
    const printed = run.stdout.toString('utf8') + run.stderr.toString('utf8');
    const messages = printed
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => (line.startsWith(`${inPath}: `) ? line.slice(inPath.length + 2) : line));
    const data = existsSync(outPath) ? new Uint8Array(readFileSync(outPath)) : null;
    return { status: run.status, data, messages };
  } finally {
    work.remove();
  }
}

// The program's switches for the API's options.
export function switchesOf(options, decode) {
  const s = decode ? ['-d'] : [];
  if (options.stored) s.push('-n');
  if (options.binary) s.push('-b');
  if (options.category) s.push(`-c${options.category}`);
  if (options.charset !== undefined) s.push(`--charset=${options.charset || 'palm-latin'}`);
  if (options.unwrap === 'all') s.push('--unwrap=0');
  else if (options.unwrap) s.push(typeof options.unwrap === 'number' ? `--unwrap=${options.unwrap}` : '--unwrap');
  if (options.lf) s.push('--lf');
  if (options.format === 'ztxt') s.push('--ztxt');
  return s;
}

export const nativeEncode = (text, options) => runNative(switchesOf(options, false), text, options.name ?? '');
export const nativeDecode = (database, options) => runNative(switchesOf(options, true), database);

export const bytes = (s) => new TextEncoder().encode(s);
export const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
export const read = (path) => new Uint8Array(readFileSync(path));
