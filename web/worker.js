// One engine instance. Takes files from the page, repairs each in turn in
// the module's file system and posts back every log operation as it happens,
// then the outcome, the copy (for a zip, with its CRC-32) and the counts
// that only the deep repair fixes.
"use strict";
importScripts("sorvane.js", "crc32.js");

// What the engine can hold of one file (kMaxBufferSize).
const kMaxFileSize = 2147483647;
const kFolder = "/w";
// A copy of this size or more that may go into a zip goes over as a Blob.
const kBlobFrom = 1 << 20;

// A file's log operations go out in batches, at most every kPostInterval
// milliseconds while it is repaired and the rest with its outcome: a small
// movie costs the page one message, a large one's scan line still moves.
const kPostInterval = 30;
let job = -1;
let events = [];
let lastPost = 0;
function post() {
  if (events.length > 0) postMessage({ type: "log", job, events });
  events = [];
  lastPost = performance.now();
}
// The engine's outcome, failure and language codes, from the engine itself.
let codes = null;
const ready = createSorvane({
  onLog: (event) => {
    // A progress or finish rewrites the last line's field, as did the one
    // before it: only the last of a run of them counts.
    const last = events.length - 1;
    if (event.kind !== "append" && last >= 0 && events[last].kind !== "append") events[last] = event;
    else events.push(event);
    if (performance.now() - lastPost >= kPostInterval) post();
  },
}).then((module) => {
  module.FS.mkdir(kFolder);
  codes = JSON.parse(module.ccall("sorvane_codes", "string", [], []));
  postMessage({ type: "ready" });
  return module;
});

// The lines of a file the module could not be handed: its read line and
// the failure line of kind (a failure code).
function fail(module, name, kind, shown, language) {
  module.ccall("sorvane_fail", null, ["string", "number", "string", "string", "number"],
               [`${kFolder}/${name}`, kind, shown, "", language]);
  return { outcome: codes.outcome.failed };
}

// The file's bytes as the page read them, or else the File to read here.
// shown: how the lines name the file ("" for its bare name); language: a
// language code, for the lines.
async function fix(module, { file, bytes }, name, deep, shown, language) {
  const path = `${kFolder}/${name}`;
  if (!bytes) {
    if (file.size > kMaxFileSize) return fail(module, name, codes.failure.tooLarge, shown, language);
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      const kind = error instanceof RangeError ? codes.failure.tooLarge : codes.failure.cannotRead;
      return fail(module, name, kind, shown, language);
    }
  }
  const { FS } = module;
  // The file system keeps the bytes themselves rather than a copy.
  const stream = FS.open(path, "w");
  FS.write(stream, bytes, 0, bytes.length, 0, true);
  FS.close(stream);
  bytes = null;
  const copyPath = `${kFolder}/Fixed_${name}`;
  try {
    const outcome = module.ccall("sorvane_fix", "number", ["string", "number", "string", "number"],
                                 [path, deep ? 1 : 0, shown, language]);
    let copy = null;
    if (outcome === codes.outcome.repaired) {
      // The copy's bytes as the file system holds them, without copying them
      // once more; the file is unlinked below and the bytes go to the page.
      const node = FS.lookupPath(copyPath).node;
      copy = node.contents.subarray(0, node.usedBytes);
    }
    return { outcome, copy, deepOnly: module._sorvane_deep_only() };
  } finally {
    for (const p of [path, copyPath]) {
      try {
        FS.unlink(p);
      } catch (_) {
        // not there
      }
    }
  }
}

async function handle(data) {
  const module = await ready;
  const { id, name, deep, shown, language } = data;
  job = id;
  events = [];
  lastPost = performance.now();
  let result;
  try {
    result = await fix(module, data, name, deep, shown, language);
  } catch (error) {
    // An abort of the instance (out of memory, a trap): nothing more can run
    // in it. The page gives this file its failure line and a fresh worker
    // the rest.
    if (error instanceof WebAssembly.RuntimeError) crashed(error);
    // The module's file system could not take the bytes.
    const kind = error instanceof RangeError ? codes.failure.tooLarge : codes.failure.cannotRead;
    result = fail(module, name, kind, shown, language);
  }
  // A copy that may go into a zip (the drop has several files) comes with
  // its CRC-32, and a large one as a Blob: both are made here, so that the
  // page's thread neither sums nor copies many bytes. A small copy's bytes,
  // and a drop's only copy, which is offered as itself, are moved to the
  // page as they are (a Blob costs more than the bytes of a small copy).
  let copy = result.copy || null;
  let crc;
  if (copy && data.zipped) {
    crc = sorvaneCrc32(copy);
    if (copy.length >= kBlobFrom) copy = new Blob([copy]);
  }
  if (copy instanceof Uint8Array) transfers.push(copy.buffer);
  results.push({ job: id, events, outcome: result.outcome, copy, crc, deepOnly: result.deepOnly || 0 });
  events = [];
  job = -1;
  inHand--;
  // The page hears when one file is left, so that the next ones can be on
  // their way before this worker runs dry.
  postResults(inHand <= 1);
}

// Finished files go back together, at most every kPostInterval
// milliseconds and when the last file in hand is done: many small movies
// cost the page few messages.
let inHand = 0;
let results = [];
let transfers = [];
let lastResults = 0;
function postResults(now) {
  if (results.length === 0 || (!now && performance.now() - lastResults < kPostInterval)) return;
  postMessage({ type: "done", results }, transfers);
  results = [];
  transfers = [];
  lastResults = performance.now();
}

// Tells the page that this worker cannot go on with the file in hand: the
// lines logged so far go first. The page ends this worker.
let ended = false;
function crashed(error) {
  if (ended) throw error;
  ended = true;
  postResults(true);
  post();
  postMessage({ type: "crashed", job, message: String((error && error.message) || error) });
  close();
  throw error;
}
addEventListener("unhandledrejection", (event) => crashed(event.reason));

// The page hands over a few files at a time (their bytes, or a large one
// as its File), the next before these are done; files are repaired one
// after the other, in the order they came.
let queue = Promise.resolve();
onmessage = (message) => {
  const { files, deep, zipped, language } = message.data;
  inHand += files.length;
  for (const file of files) queue = queue.then(() => handle({ ...file, deep, zipped, language }));
};
