// quillon-wasm: the Quillon library built for WebAssembly, as an ES module.
//   import createQuillon from 'quillon-wasm';
//   const q = await createQuillon();
//   const { data, messages } = q.textToDatabase(bytes, { name: 'Alice' });
import createQuillonModule from './quillon.mjs';
import { quillonApi, quillonCodes } from './api.js';

export { quillonCodes };

// Node's fetch takes no file path, so there the .wasm beside this file is
// read from the disk; a browser fetches it by its URL. `wasmBinary` lets a
// caller hand the bytes over itself.
async function wasmBytes() {
  if (typeof process === 'object' && process?.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(new URL('./quillon.wasm', import.meta.url));
  }
  return undefined;
}

export default async function createQuillon(options = {}) {
  const wasmBinary = options.wasmBinary ?? (await wasmBytes());
  const module = await createQuillonModule(wasmBinary ? { wasmBinary } : {});
  return quillonApi(module);
}
