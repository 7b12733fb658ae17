// The page: a picked or dropped file, told apart by its header, converted
// in this page by the library (quillon.js, loaded before this script) and
// offered as a download.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const form = $('form');
  const fileInput = $('file');
  const drop = $('drop');
  const kindLine = $('kind');
  const textOptions = $('text-options');
  const databaseOptions = $('database-options');
  const charsetOptions = $('charset-options');
  const charset = $('charset');
  const charsetHint = $('charset-hint');
  const convertButton = $('convert');
  const messages = $('messages');
  const download = $('download');
  const info = $('info');
  const preview = $('preview');
  const previewTitle = $('preview-title');

  // Enough of a decoded text for a preview; the download holds all of it.
  const PREVIEW_BYTES = 256 * 1024;

  let quillon = null;
  let picked = null; // { name, base, bytes, kind }
  let downloadUrl = null;

  function say(lines, kind) {
    messages.replaceChildren();
    for (const line of lines) {
      const p = document.createElement('p');
      p.className = kind;
      p.textContent = line;
      messages.append(p);
    }
  }

  function clearResult() {
    messages.replaceChildren();
    download.hidden = true;
    download.removeAttribute('href');
    download.removeAttribute('download');
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    info.hidden = true;
    info.replaceChildren();
    preview.hidden = true;
    previewTitle.hidden = true;
    preview.textContent = '';
  }

  const ascii = (bytes, at, n) => String.fromCharCode(...bytes.subarray(at, at + n));

  // A database says what it is at byte 60: type TEXt, creator REAd. A file
  // named as a Palm database is handed to the library too, which says why
  // it is not one. Anything else with NUL bytes is no text.
  function kindOf(bytes, name) {
    if (bytes.length >= 78 && ascii(bytes, 60, 8) === 'TEXtREAd') return 'database';
    if (/\.(pdb|prc)$/i.test(name)) return 'database';
    if (bytes.indexOf(0) >= 0) return 'foreign';
    return 'text';
  }

  function isUtf8(bytes) {
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      return true;
    } catch {
      return false;
    }
  }

  function showOptions() {
    const kind = picked ? picked.kind : null;
    textOptions.hidden = kind !== 'text';
    databaseOptions.hidden = kind !== 'database';
    charsetOptions.hidden = kind !== 'text' && kind !== 'database';
    convertButton.disabled = !quillon || !(kind === 'text' || kind === 'database');
    updateHint();
  }

  function updateHint() {
    if (!picked) return;
    const none = charset.value === 'none';
    if (picked.kind === 'text') {
      const wide = picked.bytes.some((b) => b >= 0x80);
      if (none && wide && isUtf8(picked.bytes)) {
        charsetHint.textContent =
          'This text is UTF-8 with characters beyond ASCII: choose a set, so that they show on the handheld.';
      } else if (!none && !isUtf8(picked.bytes)) {
        charsetHint.textContent = 'This text is not UTF-8: a set works only for a UTF-8 text.';
      } else {
        charsetHint.textContent = none
          ? 'The bytes go into the database as they are.'
          : 'The UTF-8 text is written in this set; characters outside it get their nearest form.';
      }
    } else {
      charsetHint.textContent = none
        ? "The text comes out in the handheld's own bytes."
        : 'The text comes out as UTF-8, read in this set: choose the set the database was written in.';
    }
  }

  async function take(file) {
    clearResult();
    picked = null;
    showOptions();
    if (!file) {
      kindLine.textContent = 'No file chosen yet.';
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    const base = file.name.replace(/\.[^.]*$/, '') || file.name;
    picked = { name: file.name, base, bytes, kind: kindOf(bytes, file.name) };
    if (picked.kind === 'text') {
      kindLine.textContent = `${file.name}: a text of ${size(bytes.length)}, to become a database.`;
      $('name').value = base;
    } else if (picked.kind === 'database') {
      kindLine.textContent = `${file.name}: a database of ${size(bytes.length)}, to become a text.`;
    } else {
      kindLine.textContent = `${file.name}: neither a text nor an e-text database.`;
      say([`${file.name} is neither a text nor an e-text database (it holds NUL bytes, which no text does); nothing to convert.`], 'failure');
    }
    showOptions();
  }

  function size(n) {
    return n === 1 ? '1 byte' : `${n.toLocaleString('en')} bytes`;
  }

  function addInfo(term, value) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    info.append(dt, dd);
  }

  function offer(data, fileName, type) {
    downloadUrl = URL.createObjectURL(new Blob([data], { type }));
    download.href = downloadUrl;
    download.download = fileName;
    download.textContent = `Download ${fileName} (${size(data.length)})`;
    download.hidden = false;
  }

  function convert() {
    if (!quillon || !picked) return;
    clearResult();
    const set = charset.value === 'none' ? undefined : charset.value;
    let result;
    try {
      if (picked.kind === 'text') {
        result = quillon.textToDatabase(picked.bytes, {
          name: $('name').value,
          charset: set,
          unwrap: $('unwrap').checked,
          stored: $('stored').checked,
          category: Number.parseInt($('category').value, 10) || 0,
        });
      } else {
        result = quillon.databaseToText(picked.bytes, { charset: set, lf: $('lf').checked });
      }
    } catch (e) {
      const lines = e.messages && e.messages.length ? e.messages : [e.message];
      say([`${picked.name}: nothing converted.`, ...lines], 'failure');
      return;
    }
    say(result.messages, result.code ? 'failure' : 'warning');
    if (picked.kind === 'text') {
      offer(result.data, `${picked.base}.pdb`, 'application/vnd.palm');
      addInfo('Name', result.name);
      addInfo('Records', `${result.records} text records, ${result.records + 1} in all`);
      addInfo('Text', `${size(picked.bytes.length)} read, ${size(result.textLength)} in the records`);
      addInfo('Database', `${size(result.data.length)}, ${$('stored').checked ? 'stored' : 'compressed'}`);
    } else {
      offer(result.data, `${picked.base}.txt`, 'text/plain');
      addInfo('Name', result.name);
      const decoded = result.recordsDecoded < result.records ? ` (${result.recordsDecoded} decoded)` : '';
      addInfo('Records', `${result.records} text records${decoded}`);
      addInfo('Database', `${size(picked.bytes.length)}, ${result.version === 1 ? 'stored' : 'compressed'}`);
      addInfo('Text', `${size(result.textLength)} in the records, ${size(result.data.length)} written`);
      showPreview(result.data, set !== undefined);
    }
    info.hidden = false;
  }

  // A text read in a set is UTF-8; the handheld's own bytes read nearly as
  // windows-1252, which is near enough to look at.
  function showPreview(data, utf8) {
    const shown = data.subarray(0, PREVIEW_BYTES);
    preview.textContent = new TextDecoder(utf8 ? 'utf-8' : 'windows-1252').decode(shown);
    previewTitle.textContent =
      data.length > shown.length ? `The text (the first ${size(shown.length)})` : 'The text';
    preview.hidden = false;
    previewTitle.hidden = false;
  }

  fileInput.addEventListener('change', () => take(fileInput.files[0]));
  charset.addEventListener('change', updateHint);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    convert();
  });

  for (const type of ['dragenter', 'dragover']) {
    drop.addEventListener(type, (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
  }
  for (const type of ['dragleave', 'dragend']) {
    drop.addEventListener(type, () => drop.classList.remove('over'));
  }
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) take(file);
  });
  // A file dropped beside the zone is not opened by the browser instead.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  createQuillonModule()
    .then((module) => {
      quillon = quillonApi(module);
      document.documentElement.dataset.quillon = quillon.version;
      showOptions();
    })
    .catch((e) => say([`The converter could not be loaded: ${e.message || e}`], 'failure'));
})();
