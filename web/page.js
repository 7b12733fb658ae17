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
  const category = $('category');
  const categoryError = $('category-error');
  const convertButton = $('convert');
  const messages = $('messages');
  const download = $('download');
  const info = $('info');
  const preview = $('preview');
  const bookmarkNav = $('bookmark-nav');
  const bookmarkList = $('bookmark-list');
  const bookmarksCount = $('bookmarks-count');
  const previewTitle = $('preview-title');

  // Enough of a decoded text for a preview; the download holds all of it.
  const PREVIEW_BYTES = 256 * 1024;

  let quillon = null;
  let picked = null; // { file, name, base, bytes, kind, choice }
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
    bookmarkNav.hidden = true;
    bookmarkList.textContent = '';
  }

  const ascii = (bytes, at, n) => String.fromCharCode(...bytes.subarray(at, at + n));

  // The Palm books the library reads, by their type and creator at byte 60.
  const BOOK_KINDS = ['TEXtREAd', 'zTXTGPlm', 'PNRdPPrs', 'BOOKMOBI'];

  // A database says what it is at byte 60: type TEXt, creator REAd. A file
  // named as a Palm database but not one of those is read by the library,
  // whose words (those of -d) say what it is. Anything else with NUL bytes
  // is no text. { kind, what }: what names a file that is neither.
  function kindOf(bytes, name) {
    if (bytes.length >= 78 && BOOK_KINDS.includes(ascii(bytes, 60, 8))) return { kind: 'database' };
    // A ZIP file: an EPUB book, which the library reads out of its markup.
    if (bytes.length >= 4 && ascii(bytes, 0, 4) === 'PK\x03\x04') return { kind: 'book' };
    const text = bytes.indexOf(0) < 0;
    if (/\.(pdb|prc)$/i.test(name) && quillon) {
      try {
        quillon.databaseToText(bytes);
        return { kind: 'database' };
      } catch (e) {
        // A text named .pdb is still a text.
        if (e.code !== 'QUILLON_E_NOT_DATABASE' || !text) {
          return { kind: 'foreign', what: e.messages.length ? e.messages[e.messages.length - 1] : e.message };
        }
      }
    }
    return text ? { kind: 'text' } : { kind: 'foreign' };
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
    textOptions.hidden = kind !== 'text' && kind !== 'book';
    databaseOptions.hidden = kind !== 'database';
    charsetOptions.hidden = kind !== 'text' && kind !== 'database' && kind !== 'book';
    convertButton.disabled = !quillon || !(kind === 'text' || kind === 'database' || kind === 'book');
    updateHint();
  }

  const setLabel = (value) => charset.querySelector(`option[value="${value}"]`).textContent;
  const characters = (n) => (n === 1 ? '1 character' : `${n.toLocaleString('en')} characters`);

  // The set a UTF-8 text beyond ASCII is written in, as the library's
  // report picks it: the default set when it holds every character, else
  // the set it suggests (the one that loses fewest of the text's
  // characters), else the default. { value, lost }, or null where the
  // text's bytes go in as they are.
  function chooseSet(bytes) {
    if (!quillon || !bytes.some((b) => b >= 0x80) || !isUtf8(bytes)) return null;
    try {
      const plain = quillon.textToDatabase(bytes, { charset: '' });
      const suggested = plain.suggestedCharset;
      if (plain.unmapped === 0 || !suggested || !charset.querySelector(`option[value="${suggested}"]`)) {
        return { value: '', lost: plain.unmapped };
      }
      return { value: suggested, lost: quillon.textToDatabase(bytes, { charset: suggested }).unmapped };
    } catch {
      return null;
    }
  }

  function updateHint() {
    if (!picked) return;
    const none = charset.value === 'none';
    if (picked.kind === 'book') {
      charsetHint.textContent = none
        ? "The book's text is written in the default set, Palm OS Latin."
        : "The book's text is written in this set; characters outside it get their nearest form.";
    } else if (picked.kind === 'text') {
      const wide = picked.bytes.some((b) => b >= 0x80);
      const choice = picked.choice;
      if (choice && charset.value === choice.value) {
        charsetHint.textContent = `This text is UTF-8: ${setLabel(choice.value)} is chosen for it, ` +
          (choice.lost === 0
            ? 'which holds every character of it.'
            : `which loses fewest of its characters (${characters(choice.lost)} get their nearest form).`) +
          ' The text and the story name are written in it.';
      } else if (none && wide && isUtf8(picked.bytes)) {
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
    const { kind, what } = kindOf(bytes, file.name);
    picked = { file, name: file.name, base, bytes, kind, choice: null };
    if (kind === 'text') {
      kindLine.textContent = `${file.name}: a text of ${size(bytes.length)}, to become a database.`;
      $('name').value = base;
      picked.choice = chooseSet(bytes);
      charset.value = picked.choice ? picked.choice.value : 'none';
      countChapters();
    } else if (kind === 'book') {
      kindLine.textContent = `${file.name}: an EPUB book of ${size(bytes.length)}, to become a database.`;
      // Left empty, the book's title names it.
      $('name').value = '';
      charset.value = '';
    } else if (kind === 'database') {
      kindLine.textContent = `${file.name}: a database of ${size(bytes.length)}, to become a text.`;
    } else if (what) {
      kindLine.textContent = `${file.name}: ${what}`;
      say(['Nothing to convert: this page reads texts and e-text databases (type TEXt, creator REAd).'], 'failure');
    } else {
      kindLine.textContent = `${file.name}: neither a text nor an e-text database.`;
      say([`${file.name} is neither a text nor an e-text database (it holds NUL bytes, which no text does); nothing to convert.`], 'failure');
    }
    showOptions();
  }

  // How many chapters the checkbox would mark, in the set chosen.
  function countChapters() {
    bookmarksCount.textContent = '';
    if (!quillon || !picked || picked.kind !== 'text') return;
    const set = charset.value === 'none' ? undefined : charset.value;
    try {
      const n = quillon.textToDatabase(picked.bytes, { charset: set, bookmarks: true }).bookmarks.length;
      bookmarksCount.textContent = n === 1 ? '(1 chapter found)' : `(${n.toLocaleString('en')} chapters found)`;
    } catch {
      // The conversion itself says why.
    }
  }

  // The category as the handheld keeps it, 0 to 15, or null (and the
  // field says why) for anything else.
  function checkedCategory() {
    const text = category.value.trim();
    const n = /^[0-9]+$/.test(text) ? Number(text) : NaN;
    const valid = n >= 0 && n <= 15;
    categoryError.hidden = valid;
    if (valid) category.removeAttribute('aria-invalid');
    else category.setAttribute('aria-invalid', 'true');
    return valid ? n : null;
  }

  function size(n) {
    return n === 1 ? '1 byte' : `${n.toLocaleString('en')} bytes`;
  }

  function records(n) {
    return n === 1 ? '1 text record' : `${n.toLocaleString('en')} text records`;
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
    const categoryValue = picked.kind === 'text' || picked.kind === 'book' ? checkedCategory() : 0;
    if (categoryValue === null) {
      category.focus();
      return;
    }
    try {
      if (picked.kind === 'text' || picked.kind === 'book') {
        result = quillon.textToDatabase(picked.bytes, {
          name: picked.kind === 'book' && $('name').value === '' ? undefined : $('name').value,
          charset: set,
          unwrap: $('unwrap').checked,
          stored: $('stored').checked,
          category: categoryValue,
          bookmarks: $('bookmarks').checked,
          format: $('ztxt').checked ? 'ztxt' : 'palmdoc',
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
    if (picked.kind === 'book') {
      offer(result.data, `${picked.base}.pdb`, 'application/vnd.palm');
      addInfo('Title', result.name);
      const chapters = result.bookmarks.length;
      addInfo('Chapters', `${chapters === 1 ? '1 entry' : `${chapters} entries`} of its contents, as bookmarks`);
      addInfo('Records', `${records(result.records)}, ${result.records + 1} in all`);
      addInfo('Text', `${size(result.textLength)} of text read out of the book`);
      addInfo('Database', `${size(result.data.length)}, ${$('ztxt').checked ? 'a zTXT book' : $('stored').checked ? 'stored' : 'compressed'}`);
      if (result.bookmarks.length > 0) addInfo('Bookmarks', result.bookmarks.length.toLocaleString('en'));
      // The preview: the database read back, as the handheld will show it.
      showPreview(quillon.databaseToText(result.data, { charset: set ?? '', lf: true }).data, true);
    } else if (picked.kind === 'text') {
      offer(result.data, `${picked.base}.pdb`, 'application/vnd.palm');
      addInfo('Name', result.name);
      addInfo('Records', `${records(result.records)}, ${result.records + 1} in all`);
      addInfo('Text', `${size(picked.bytes.length)} read, ${size(result.textLength)} of text in the records`);
      addInfo('Database', `${size(result.data.length)}, ${$('ztxt').checked ? 'a zTXT book' : $('stored').checked ? 'stored' : 'compressed'}`);
      if (result.bookmarks.length > 0) addInfo('Bookmarks', result.bookmarks.length.toLocaleString('en'));
    } else {
      // Never under the name of the text it was made from.
      offer(result.data, `${picked.name}.txt`, 'text/plain');
      addInfo('Name', result.name);
      const decoded = result.recordsDecoded < result.records ? ` (${result.recordsDecoded} decoded)` : '';
      addInfo('Records', `${records(result.records)}${decoded}`);
      addInfo('Database', `${size(picked.bytes.length)}, ${result.version === 1 ? 'stored' : 'compressed'}`);
      addInfo('Text', `${size(result.textLength)} given back, with its line ends${set !== undefined ? ' and in UTF-8' : ''}`);
      showPreview(result.data, set !== undefined);
      showBookmarks(result.bookmarks, result.data, set !== undefined);
    }
    info.hidden = false;
  }

  // The database's bookmarks beside the preview; each moves it there.
  function showBookmarks(marks, data, utf8) {
    bookmarkList.textContent = '';
    for (const mark of marks) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = mark.name;
      button.addEventListener('click', () => showPreview(data, utf8, mark.offset));
      item.append(button);
      bookmarkList.append(item);
    }
    bookmarkNav.hidden = marks.length === 0;
  }

  // A text read in a set is UTF-8; the handheld's own bytes read nearly as
  // windows-1252, which is near enough to look at. From a bookmark's offset
  // where one is given.
  function showPreview(data, utf8, from = 0) {
    const shown = data.subarray(from, from + PREVIEW_BYTES);
    preview.textContent = new TextDecoder(utf8 ? 'utf-8' : 'windows-1252').decode(shown);
    previewTitle.textContent = from > 0
      ? `The text from byte ${from.toLocaleString('en')}`
      : data.length > shown.length ? `The text (the first ${size(shown.length)})` : 'The text';
    preview.scrollTop = 0;
    preview.hidden = false;
    previewTitle.hidden = false;
  }

  fileInput.addEventListener('change', () => take(fileInput.files[0]));
  charset.addEventListener('change', () => {
    updateHint();
    countChapters();
  });
  category.addEventListener('input', () => {
    if (!categoryError.hidden) checkedCategory();
  });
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
    if (!file) return;
    // The file input names the dropped file, not the one picked before.
    try {
      fileInput.files = e.dataTransfer.files;
    } catch {
      // Left as it is below.
    }
    if (fileInput.files[0] !== file) fileInput.value = '';
    take(file);
  });
  // A file dropped beside the zone is not opened by the browser instead.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  createQuillonModule()
    .then((module) => {
      quillon = quillonApi(module);
      // A file taken before the library was there is looked at again.
      const waiting = picked && picked.file;
      (waiting ? take(waiting) : Promise.resolve()).then(() => {
        document.documentElement.dataset.quillon = quillon.version;
        showOptions();
      });
    })
    .catch((e) => say([`The converter could not be loaded: ${e.message || e}`], 'failure'));
})();
