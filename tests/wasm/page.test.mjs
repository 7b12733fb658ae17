// The page in headless Chromium, opened from the file system and served:
// a picked text becomes the program's database, a dropped database its
// text, and a file that is neither gets a message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';
import {
  root, webDir, packageDir, loadQuillon, nativeEncode, nativeDecode, runNative, bytes, latin1, read, scratch,
} from './support.mjs';

function chromiumPath() {
  if (process.env.QUILLON_CHROMIUM) return process.env.QUILLON_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

let context;
let profile;
let server;
let served;
const files = scratch();
const pageUrl = pathToFileURL(join(webDir, 'index.html')).href;

before(async () => {
  profile = mkdtempSync(join(tmpdir(), 'quillon-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), args, headless: true, acceptDownloads: true,
  });
  // The page's folder over HTTP on the loopback, as a web server has it.
  // The package too, under /package/, as a site that imports it has it.
  server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const [dir, name] = path.startsWith('/package/') ? [packageDir, path.slice(9)] : [webDir, path.slice(1) || 'index.html'];
    const types = { html: 'text/html', css: 'text/css', js: 'text/javascript', mjs: 'text/javascript', wasm: 'application/wasm' };
    try {
      const body = readFileSync(join(dir, name.replaceAll('/', '')));
      response.writeHead(200, { 'content-type': types[name.split('.').pop()] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  served = `http://127.0.0.1:${server.address().port}/`;
});

after(async () => {
  await context?.close();
  server?.close();
  rmSync(profile, { recursive: true, force: true });
  files.remove();
});

async function open(url = pageUrl) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // Nothing may be asked of another place than the page's own folder.
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(url.replace(/index\.html$/, '')) && !u.startsWith('blob:') && !u.startsWith('data:')) {
      problems.push(`request to ${u}`);
    }
  });
  await page.goto(url);
  await page.waitForSelector('html[data-quillon]', { timeout: 20000 });
  return { page, problems };
}

// The download behind #download, after checking what the link says.
async function fetchDownload(page, fileName) {
  const link = page.locator('#download');
  await link.waitFor({ state: 'visible' });
  assert.equal(await link.getAttribute('download'), fileName);
  assert.match(await link.getAttribute('href'), /^blob:/);
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  assert.equal(download.suggestedFilename(), fileName);
  const path = files.path(`got-${fileName}`);
  await download.saveAs(path);
  return read(path);
}

const messageLines = async (page) => (await page.locator('#messages p').allTextContents());

function sameBytes(actual, expected, label) {
  assert.ok(Buffer.compare(Buffer.from(actual), Buffer.from(expected)) === 0,
    `${label}: ${actual.length} bytes, expected ${expected.length}`);
}

// A file dropped on the drop zone, as a person drags one there.
async function dropFile(page, fileName, data) {
  const transfer = await page.evaluateHandle(({ name, b64 }) => {
    const d = new DataTransfer();
    d.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    return d;
  }, { name: fileName, b64: Buffer.from(data).toString('base64') });
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
}

const czech = bytes('Babička\nŽluťoučký kůň úpěl\nďábelské ódy — “quoted” 😀.\n\nDruhý odstavec\npokračuje zde.\n');

test('a picked text becomes the program\'s database, with the options chosen', async () => {
  const cases = [
    { file: 'alice29.txt', text: read(join(root, 'samples/alice29.txt')), options: { name: 'Alice in Wonderland' } },
    { file: 'babička.txt', text: czech, options: { name: 'Babička', charset: 'windows-1250', unwrap: true } },
    { file: 'notes.text', text: czech, options: { name: '', charset: '', stored: true } },
    { file: 'plain', text: latin1('one\r\ntwo\rthree\n'), options: { name: 'A name longer than thirty-one bytes, cut' } },
    { file: 'zbook.txt', text: czech, options: { name: 'Babička', charset: 'windows-1250', format: 'ztxt' } },
  ];
  const { page, problems } = await open();
  for (const { file, text, options } of cases) {
    const path = files.path(file);
    writeFileSync(path, text);
    await page.setInputFiles('#file', path);
    await page.locator('#convert:enabled').waitFor();
    const base = file.replace(/\.[^.]*$/, '');
    assert.equal(await page.inputValue('#name'), base, 'the name is the file\'s without its extension');
    assert.ok(await page.locator('#database-options').isHidden());
    await page.fill('#name', options.name);
    await page.selectOption('#charset', options.charset ?? 'none');
    await page.setChecked('#unwrap', Boolean(options.unwrap));
    await page.setChecked('#stored', Boolean(options.stored));
    await page.setChecked('#ztxt', options.format === 'ztxt');
    await page.click('#convert');
    const got = await fetchDownload(page, `${base}.pdb`);
    const native = nativeEncode(text, options);
    assert.equal(native.status, 0);
    sameBytes(got, native.data, file);
    assert.deepEqual(await messageLines(page), native.messages, file);
    const info = await page.locator('#info').textContent();
    const count = ((native.data[76] << 8) | native.data[77]) - 1;
    assert.ok(info.includes(count === 1 ? '1 text record,' : `${count} text records`), info);
    assert.ok(info.includes(native.data.length.toLocaleString('en')), info);
  }
  assert.deepEqual(problems, []);
});

test('a dropped EPUB book becomes the program\'s database, its title the name, its text shown', async () => {
  // The seed of the EPUB fuzz target: its first byte chooses the mode.
  const book = read(join(root, 'fuzz/corpus/epub/epub3')).subarray(1);
  const { page, problems } = await open();
  await dropFile(page, 'small.epub', book);
  await page.locator('#convert:enabled').waitFor();
  assert.equal(await page.inputValue('#name'), '');
  await page.click('#convert');
  const got = await fetchDownload(page, 'small.pdb');
  const native = runNative([], book, undefined);
  assert.equal(native.status, 0);
  sameBytes(got, native.data, 'small.epub');
  const info = await page.locator('#info').textContent();
  assert.ok(info.includes('A Small Book'), info);
  assert.ok(info.includes('4 entries of its contents, as bookmarks'), info);
  const preview = await page.locator('#preview').textContent();
  assert.ok(preview.startsWith('Chapter One\n\nIt was a café of the old kind.'), preview);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a dropped database becomes its text, shown and offered', async () => {
  const { page, problems } = await open();
  const database = nativeEncode(czech, { name: 'Babička', charset: 'windows-1250' }).data;
  const zbook = nativeEncode(czech, { name: 'Babička', charset: 'windows-1250', format: 'ztxt' }).data;
  for (const options of [{ charset: 'windows-1250' }, { charset: 'windows-1250', lf: true }, {},
    { charset: 'windows-1250', book: zbook }]) {
    await dropFile(page, 'babicka.pdb', options.book ?? database);
    await page.locator('#convert:enabled').waitFor();
    assert.ok(await page.locator('#text-options').isHidden());
    await page.selectOption('#charset', options.charset ?? 'none');
    await page.setChecked('#lf', Boolean(options.lf));
    await page.click('#convert');
    const got = await fetchDownload(page, 'babicka.pdb.txt');
    let expected = nativeDecode(options.book ?? database, { charset: options.charset }).data;
    if (options.lf) expected = Buffer.from(Buffer.from(expected).toString('latin1').replaceAll('\r\n', '\n'), 'latin1');
    sameBytes(got, expected, JSON.stringify(options));
    const preview = await page.locator('#preview').textContent();
    if (options.charset) assert.ok(preview.includes('Žluťoučký kůň'), preview);
    const info = await page.locator('#info').textContent();
    assert.ok(info.includes('Babička') || !options.charset, info);
    assert.ok(info.includes('1 text record') && !info.includes('1 text records'), info);
  }
  assert.deepEqual(problems, []);
});

test('the chapters bookmarked: the count beside the checkbox, the program\'s database, its bookmarks listed', async () => {
  const alice = read(join(root, 'samples/alice29.txt'));
  const { page, problems } = await open();
  const path = files.path('alice.txt');
  writeFileSync(path, alice);
  await page.setInputFiles('#file', path);
  await page.locator('#convert:enabled').waitFor();
  assert.equal(await page.isChecked('#bookmarks'), false, 'off by default');
  assert.equal(await page.locator('#bookmarks-count').textContent(), '(12 chapters found)');
  await page.setChecked('#bookmarks', true);
  await page.click('#convert');
  const got = await fetchDownload(page, 'alice.pdb');
  const native = runNative(['--bookmarks'], alice, 'alice');
  assert.equal(native.status, 0);
  sameBytes(got, native.data, 'alice.txt --bookmarks');
  // The database read back: its bookmarks beside the preview, each moving it there.
  await dropFile(page, 'alice.pdb', got);
  await page.locator('#convert:enabled').waitFor();
  await page.click('#convert');
  const names = await page.locator('#bookmark-list button').allTextContents();
  assert.deepEqual(names, ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X', 'XI', 'XII']);
  await page.locator('#bookmark-list button', { hasText: 'IV' }).first().click();
  const preview = await page.locator('#preview').textContent();
  assert.ok(preview.startsWith('CHAPTER IV'), preview.slice(0, 40));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a database cut short gives what could be decoded and says so', async () => {
  const { page } = await open();
  const whole = nativeEncode(read(join(root, 'samples/alice29.txt')), { name: 'Alice' }).data;
  const at = new DataView(whole.buffer, whole.byteOffset).getUint32(78 + 8 * 6);
  const cut = whole.slice(0, at + 100);
  await dropFile(page, 'alice.pdb', cut);
  await page.locator('#convert:enabled').waitFor();
  await page.click('#convert');
  const got = await fetchDownload(page, 'alice.pdb.txt');
  const native = nativeDecode(cut, {});
  assert.equal(native.status, 3);
  sameBytes(got, native.data, 'cut');
  assert.deepEqual(await messageLines(page), native.messages);
  assert.match(native.messages.join('\n'), /ends inside database record 6/);
});

test('a file that is neither gets a message and no download', async () => {
  const { page } = await open();
  // Bytes no text holds.
  await dropFile(page, 'picture.png', latin1('\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR'));
  await page.locator('#messages p').first().waitFor();
  assert.match((await messageLines(page)).join('\n'), /picture\.png is neither a text nor an e-text database/);
  assert.ok(await page.locator('#convert').isDisabled());
  assert.ok(await page.locator('#download').isHidden());
  // A Palm database of another kind, which the library refuses.
  const other = nativeEncode(bytes('text'), { name: 'x' }).data.slice();
  other.set(bytes('DATAappl'), 60);
  const path = files.path('address.pdb');
  writeFileSync(path, other);
  await page.setInputFiles('#file', path);
  await page.locator('#messages p').first().waitFor();
  // Named at once as the program's -d names it.
  const said = runNative(['-d'], other).messages;
  assert.equal(await page.locator('#kind').textContent(), `address.pdb: ${said[said.length - 1]}`);
  assert.ok(await page.locator('#convert').isDisabled());
  assert.ok(await page.locator('#download').isHidden());
  // A text that should be UTF-8 and is not.
  writeFileSync(files.path('latin1.txt'), latin1('caf\xe9\n'));
  await page.setInputFiles('#file', files.path('latin1.txt'));
  await page.locator('#convert:enabled').waitFor();
  await page.selectOption('#charset', '');
  await page.click('#convert');
  await page.locator('#messages p').first().waitFor();
  assert.match((await messageLines(page)).join('\n'), /not UTF-8 at line 1, byte 4/);
  assert.ok(await page.locator('#download').isHidden());
});

test('served over HTTP, the page converts the same', async () => {
  const { page, problems } = await open(served);
  const text = read(join(root, 'samples/alice29.txt'));
  writeFileSync(files.path('alice.txt'), text);
  await page.setInputFiles('#file', files.path('alice.txt'));
  await page.locator('#convert:enabled').waitFor();
  await page.selectOption('#charset', '');
  await page.setChecked('#unwrap', true);
  await page.click('#convert');
  const got = await fetchDownload(page, 'alice.pdb');
  sameBytes(got, nativeEncode(text, { name: 'alice', charset: '', unwrap: true }).data, 'served');
  // The npm package's module in the browser, its .wasm fetched beside it.
  const hex = await page.evaluate(async () => {
    const { default: createQuillon } = await import('/package/index.js');
    const q = await createQuillon();
    const r = q.textToDatabase(new TextEncoder().encode('Grüße\n'), { name: 'x', charset: 'iso-8859-15' });
    return Array.from(r.data, (b) => b.toString(16).padStart(2, '0')).join('');
  });
  assert.equal(hex, Buffer.from(nativeEncode(bytes('Grüße\n'), { name: 'x', charset: 'iso-8859-15' }).data).toString('hex'));
  assert.deepEqual(problems, []);
});

test('every control is reached by the keyboard, and a phone needs no sideways scroll', async () => {
  const { page } = await open();
  await page.setViewportSize({ width: 360, height: 740 });
  writeFileSync(files.path('short.txt'), bytes('A short text.\n'));
  await page.setInputFiles('#file', files.path('short.txt'));
  await page.locator('#convert:enabled').waitFor();
  await page.evaluate(() => document.activeElement?.blur());
  const reached = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement?.id));
  }
  for (const id of ['file', 'name', 'unwrap', 'stored', 'charset', 'convert']) {
    assert.ok(reached.includes(id), `${id} not reached: ${reached}`);
  }
  // Enter on the focused button converts.
  await page.focus('#convert');
  await page.keyboard.press('Enter');
  await page.locator('#download').waitFor({ state: 'visible' });
  const width = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(width[0] <= width[1], `the page is ${width[0]} wide in ${width[1]}`);
});

// What the library's report picks for a UTF-8 text: the default set when it
// holds every character, else the set it suggests.
const q = await loadQuillon();
function libraryChoice(text) {
  const plain = q.textToDatabase(text, { charset: '' });
  if (plain.unmapped === 0 || plain.suggestedCharset === '') return { value: '', lost: plain.unmapped };
  return { value: plain.suggestedCharset, lost: q.textToDatabase(text, { charset: plain.suggestedCharset }).unmapped };
}

test('a UTF-8 text gets the set the library picks, the story name too, and the page says so', async () => {
  const { page, problems } = await open();
  const russian = bytes('В овраге\n\nМаленький Ива́н пошёл в лес.\nСлова с ударе́нием.\n');
  const cases = [
    ['ovrag.txt', russian, 'В овраге'],
    ['babička.txt', czech, 'Babička'],
    ['grüße.txt', bytes('Grüße aus Köln, café, naïve.\n'), 'Grüße'],
    ['ascii.txt', bytes('Only ASCII here.\n'), 'ascii', null],
    ['latin1.txt', latin1('caf\xe9 au lait\n'), 'latin1', null],
  ];
  for (const [file, text, name, expected = libraryChoice(text)] of cases) {
    writeFileSync(files.path(file), text);
    await page.setInputFiles('#file', files.path(file));
    await page.locator('#convert:enabled').waitFor();
    const selected = await page.inputValue('#charset');
    const hint = await page.locator('#charset-hint').textContent();
    if (expected === null) {
      assert.equal(selected, 'none', file);
      continue;
    }
    assert.equal(selected, expected.value, file);
    const label = await page.locator(`#charset option[value="${expected.value}"]`).textContent();
    assert.ok(hint.startsWith(`This text is UTF-8: ${label} is chosen for it`), hint);
    assert.ok(hint.includes('The text and the story name are written in it.'), hint);
    if (expected.lost > 0) assert.ok(hint.includes(`${expected.lost} character`), hint);
    await page.fill('#name', name);
    await page.click('#convert');
    const base = file.replace(/\.[^.]*$/, '');
    const got = await fetchDownload(page, `${base}.pdb`);
    const native = nativeEncode(text, { name, charset: expected.value });
    sameBytes(got, native.data, file);
    assert.deepEqual(await messageLines(page), native.messages, file);
  }
  // Every character of this one is in the default set.
  assert.deepEqual(libraryChoice(cases[2][1]), { value: '', lost: 0 });
  assert.deepEqual(problems, []);
});

test('a category outside 0 to 15 is refused next to the field', async () => {
  const { page, problems } = await open();
  const text = bytes('A short text.\n');
  writeFileSync(files.path('short.txt'), text);
  await page.setInputFiles('#file', files.path('short.txt'));
  await page.locator('#convert:enabled').waitFor();
  const error = page.locator('#category-error');
  for (const wrong of ['99', '16', '-1', '2.5', '', '1e1']) {
    await page.fill('#category', wrong);
    await page.click('#convert');
    await error.waitFor({ state: 'visible' });
    assert.equal(await error.textContent(), 'The category is a whole number from 0 to 15.', wrong);
    assert.equal(await page.getAttribute('#category', 'aria-invalid'), 'true', wrong);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'category', wrong);
    // Next to the field: right below it, inside its fieldset.
    const field = await page.locator('#category').boundingBox();
    const box = await error.boundingBox();
    assert.ok(box.y >= field.y + field.height && box.y - (field.y + field.height) < 20, `${wrong}: ${JSON.stringify([field, box])}`);
    assert.ok(await page.locator('#download').isHidden(), wrong);
  }
  // Mended, the message goes and the category is kept.
  await page.fill('#category', '15');
  assert.ok(await error.isHidden());
  await page.click('#convert');
  const got = await fetchDownload(page, 'short.pdb');
  sameBytes(got, nativeEncode(text, { name: 'short', category: 15 }).data, 'category 15');
  assert.deepEqual(problems, []);
});

test('a dropped file replaces the picked one in the file input', async () => {
  const { page, problems } = await open();
  writeFileSync(files.path('first.txt'), bytes('first\n'));
  await page.setInputFiles('#file', files.path('first.txt'));
  await page.locator('#convert:enabled').waitFor();
  const database = nativeEncode(czech, { name: 'Babička' }).data;
  await dropFile(page, 'second.pdb', database);
  await page.locator('#kind', { hasText: 'second.pdb' }).waitFor();
  const shown = await page.evaluate(() => [...document.getElementById('file').files].map((f) => f.name));
  assert.deepEqual(shown, ['second.pdb']);
  assert.deepEqual(problems, []);
});

test('a file named .pdb that is none is named once, as the program names it', async () => {
  const { page, problems } = await open();
  const png = latin1('\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06\x00\x00\x00');
  const said = runNative(['-d'], png).messages;
  assert.equal(said.length, 2);
  // Dropped, and picked while the kind line still names an earlier file.
  await dropFile(page, 'picture.pdb', png);
  await page.locator('#kind', { hasText: 'picture.pdb' }).waitFor();
  const kind = await page.locator('#kind').textContent();
  assert.equal(kind, `picture.pdb: ${said[1]}`);
  const everything = `${kind}\n${(await messageLines(page)).join('\n')}`;
  assert.ok(!/a database of|to become/.test(everything), everything);
  assert.equal(everything.split(said[1]).length, 2, 'named once');
  assert.ok(await page.locator('#convert').isDisabled());
  assert.ok(await page.locator('#text-options').isHidden() && await page.locator('#database-options').isHidden());
  // A text named .pdb is still a text.
  await dropFile(page, 'notes.pdb', bytes('Some notes.\n'));
  await page.locator('#kind', { hasText: 'notes.pdb: a text of' }).waitFor();
  assert.ok(await page.locator('#text-options').isVisible());
  assert.deepEqual(problems, []);
});

test('at 360 pixels every set shows whole in the set list', async () => {
  const { page } = await open();
  await page.setViewportSize({ width: 360, height: 740 });
  writeFileSync(files.path('short.txt'), bytes('A short text.\n'));
  await page.setInputFiles('#file', files.path('short.txt'));
  await page.locator('#convert:enabled').waitFor();
  const cut = await page.evaluate(() => {
    const select = document.getElementById('charset');
    const style = getComputedStyle(select);
    const context = document.createElement('canvas').getContext('2d');
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    // The room left for the text: the box less its padding and the arrow.
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 24;
    const box = select.getBoundingClientRect();
    const out = [...select.options].filter((o) => context.measureText(o.textContent).width > room).map((o) => o.textContent);
    return { out, right: box.right, width: window.innerWidth };
  });
  assert.deepEqual(cut.out, []);
  assert.ok(cut.right <= cut.width, JSON.stringify(cut));
});
