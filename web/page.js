// The page: the window's log, drops and pickers, a pool of workers that each
// hold an engine instance, and the copies offered as downloads. Every line of
// the log comes from the engine, in the window's order: the start-up lines,
// then for each drop the count line, each file's lines, the done line, and
// after it the drop's summary.
import { cleanEntryName, cleanFileName, makeZip } from "./zip.js";

// The page's captions and language (texts.js).
const pageTexts = globalThis.sorvaneTexts;

// ---- The log: the window's text rules. Every line is appended with CR LF in
// front of it; a progress operation rewrites the last four characters.
// Each operation's text is a block of its own, and blocks are grouped a
// few hundred at a time, so that the box lays out only what was added; the
// CR LF in front of each text is kept in the text but not shown (the block
// itself begins the line).
const logBox = document.getElementById("log");
const kLinesPerGroup = 256;
let group = null;
let lastNode = null;
// The box scrolls to its end at most every kScrollMs milliseconds, in a
// frame: scrolled in every frame, it laid out and drew the new lines in
// every frame, which took the page's thread as long as the drop's other
// work did for a drop of many small movies. Lines below the view are not
// laid out (their groups' content-visibility).
const kScrollMs = 100;
let scrollPending = false;
function scrollToEnd() {
  if (scrollPending) return;
  scrollPending = true;
  setTimeout(() => {
    requestAnimationFrame(() => {
      scrollPending = false;
      logBox.scrollTop = logBox.scrollHeight;
    });
  }, kScrollMs);
}
// The lines of one task (one worker's message may bring hundreds) go into
// the box together, at the task's end: the box sees one change for them, and
// nothing can be drawn or read between the task and its microtasks.
let pending = null;
let pendingLines = 0;
function insertPending() {
  if (pending === null) return;
  group.appendChild(pending);
  pending = null;
  pendingLines = 0;
}
// A line of a file's lines has the class "file", and those of a file that
// failed also "failed" (see flush in runFiles): the page highlights them,
// and can show them alone.
const log = {
  append(text, className) {
    if (group === null || group.childElementCount + pendingLines >= kLinesPerGroup) {
      insertPending();
      group = document.createElement("div");
      group.className = "group";
      logBox.appendChild(group);
    }
    const line = document.createElement("div");
    if (className) line.className = className;
    const lineBreak = document.createElement("span");
    lineBreak.className = "break";
    lineBreak.textContent = "\r\n";
    lastNode = document.createTextNode(text);
    line.append(lineBreak, lastNode);
    if (pending === null) {
      pending = document.createDocumentFragment();
      queueMicrotask(insertPending);
    }
    pending.appendChild(line);
    pendingLines++;
    scrollToEnd();
    return line;
  },
  field(field) {
    if (lastNode === null) return;
    lastNode.data = lastNode.data.slice(0, Math.max(0, lastNode.data.length - 4)) + field;
  },
  // Returns the line an append added, else null.
  apply(event, className) {
    if (event.kind === "append") return this.append(event.text, className);
    if (event.kind === "progress") this.field(String(event.percent).padStart(3, " ").slice(-3) + "%");
    else if (event.kind === "finish") this.field("100%");
    return null;
  },
};
document.getElementById("only-failed").addEventListener("change", (event) => {
  logBox.classList.toggle("only-failed", event.target.checked);
  scrollToEnd();
});

// ---- The engine on this thread only for the lines around the files
// (start-up, count, done, summary, the deep mode's); repairs run in the
// workers.
// While captured is a list, its lines go there instead (see failureEvents).
let captured = null;
// The engine's outcome, failure and language codes, from the engine itself
// (set once this thread's engine is there).
let codes = null;
const lineModule = createSorvane({ onLog: (event) => (captured ? captured.push(event) : log.apply(event)) }).then(
  (module) => {
    codes = JSON.parse(module.ccall("sorvane_codes", "string", [], []));
    return module;
  },
);
// The log's language is the page's: the engine's code for it.
const logLanguage = () => codes.language[pageTexts.language === "ja" ? "japanese" : "english"];

// ---- Folder search, as the window searches: recursively, names ending in
// ".swf" in any case, leaving out "Fixed_" copies and hidden names (a leading
// dot), sorted by the bytes of their UTF-8 paths.
const encoder = new TextEncoder();
function compareBytes(a, b) {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}
const isSwfName = (name) => /\.swf$/i.test(name) && !name.startsWith("Fixed_") && !name.startsWith(".");

// One dropped or picked item becomes its inputs: { file, name, path } where
// path is the file's path from the dropped item on ("folder/sub/a.swf", or
// the file's own name for a file).
function searchTree(rootName, files) {
  // files: [{ file, parts: ["sub", "a.swf"] }] below the folder rootName.
  // (A folder picked to write into also has each file's handle and folder.)
  const found = [];
  for (const { file, parts, handle, folder } of files) {
    const name = parts[parts.length - 1];
    if (parts.slice(0, -1).some((part) => part.startsWith("."))) continue;
    if (!isSwfName(name)) continue;
    found.push({ file, handle, folder, name, path: [rootName, ...parts].join("/") });
  }
  found.sort((a, b) => compareBytes(a.path, b.path));
  return found;
}

async function readAllEntries(directory) {
  const reader = directory.createReader();
  const all = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

async function walkEntry(entry, parts, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ file, parts: [...parts, entry.name] });
  } else if (entry.isDirectory) {
    if (entry.name.startsWith(".")) return;
    for (const child of await readAllEntries(entry)) await walkEntry(child, [...parts, entry.name], out);
  }
}

async function itemsOfDataTransfer(dataTransfer) {
  // Entries are taken before the first await: the list empties after the event.
  const taken = [...dataTransfer.items]
    .filter((item) => item.kind === "file")
    .map((item) => ({ entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null, file: item.getAsFile() }));
  const inputs = [];
  for (const { entry, file } of taken) {
    if (entry && entry.isDirectory) {
      const files = [];
      for (const child of await readAllEntries(entry)) await walkEntry(child, [], files);
      inputs.push(...searchTree(entry.name, files));
    } else if (file) {
      inputs.push({ file, name: file.name, path: file.name });
    }
  }
  return inputs;
}

function itemsOfFolderPick(fileList) {
  // webkitdirectory: every file below the picked folder, "folder/sub/a.swf".
  const byRoot = new Map();
  for (const file of fileList) {
    const parts = file.webkitRelativePath.split("/");
    const root = parts.shift();
    if (!byRoot.has(root)) byRoot.set(root, []);
    byRoot.get(root).push({ file, parts });
  }
  const inputs = [];
  for (const [root, files] of byRoot) inputs.push(...searchTree(root, files));
  return inputs;
}

// A folder picked with the File System Access API, to write the copies into:
// its files through their handles, searched as any folder.
async function walkHandle(folder, parts, out) {
  for await (const [name, handle] of folder.entries()) {
    if (handle.kind === "directory") {
      if (!name.startsWith(".")) await walkHandle(handle, [...parts, name], out);
    } else {
      out.push({ handle, folder, parts: [...parts, name] });
    }
  }
}
async function itemsOfWritableFolder(root) {
  const files = [];
  await walkHandle(root, [], files);
  const inputs = searchTree(root.name, files);
  for (const input of inputs) input.file = await input.handle.getFile();
  return inputs;
}

// ---- The worker pool: up to navigator.hardwareConcurrency workers, each
// with its own engine instance. Files go out in drop order; a file's log
// operations are shown live while every file before it is done, and held
// back until then otherwise. A worker that dies (an uncaught error, an
// abort of its engine) is replaced by a fresh one: the file it was on gets
// its failure line, the files it held go to the fresh worker.
const poolSize = Math.max(1, navigator.hardwareConcurrency || 1);
// The most files handed to a worker in one message.
const kMostPerMessage = 32;
// A movie of this size or more is large: one at a time, in the first worker.
// Below it, the pool's workers together hold at most a few GiB.
const kLargeFile = 64 * 1024 * 1024;
const workers = [];
// The drop being run: what a worker's messages and death go to.
let drop = null;
function startWorker(index) {
  const w = new Worker("worker.js");
  workers[index] = w;
  const ready = new Promise((done) => {
    w.onmessage = (message) => {
      if (message.data.type === "ready") done();
      else if (drop) drop.message(index, message.data);
    };
  });
  w.onerror = (event) => {
    event.preventDefault();
    died(index, event.message || "error");
  };
  return ready;
}
function replaceWorker(index) {
  const w = workers[index];
  w.onmessage = null;
  w.onerror = null;
  w.terminate();
  startWorker(index);
}
function died(index, message) {
  replaceWorker(index);
  if (drop) drop.died(index, message);
}
// The whole pool starts with the page, so that every file the page needs
// has been loaded once start-up is done.
const workersReady = [];
for (let i = 0; i < poolSize; i++) workersReady.push(startWorker(i));

// The engine on the page's thread writes a dead worker's file its lines;
// they go into that file's place in the drop.
function failureEvents(module, job, input, shown, message, language) {
  // An abort for want of memory is the too-large line, any other death the
  // line of a fault of the program.
  const tooLarge = /out of memory|OOM|Array buffer allocation/i.test(message);
  const kind = tooLarge ? codes.failure.tooLarge : codes.failure.corrupt;
  const fault = tooLarge ? "" : message;
  captured = [];
  try {
    if (job.started) {
      module.ccall("sorvane_failure_line", null, ["number", "string", "number"], [kind, fault, language]);
    } else {
      module.ccall("sorvane_fail", null, ["string", "number", "string", "string", "number"],
                   [`/w/${input.name}`, kind, shown, fault, language]);
    }
    return captured;
  } finally {
    captured = null;
  }
}

// A file found in a dropped folder is named by its path below the folder's
// parent, as the window names it; a file dropped by itself by its bare name.
const shownPath = ({ name, path }) => (path === name ? "" : path);

// A file smaller than kReadHere is read here, on the page's thread, and
// its bytes move to a worker (transferred, not copied): the browser looks
// at the disk once for it. Asking a picked file's size first, or handing
// the File itself to a worker, costs a second, synchronous look (some
// 0.3 ms a file on the asking thread, which for a drop of many small
// movies was half of the page's time). A larger file is handed over as
// itself, its size asked to keep large movies apart, and the worker reads
// it. Reads run kReadLanes at a time, in drop order, while at most
// kReadAhead bytes wait to be handed out.
const kReadHere = 1 << 20;
const kReadLanes = 32;
const kReadAhead = 64 << 20;

// The bytes of file when it is smaller than kReadHere, else null (also when
// it cannot be read here: the worker then reads it and reports what fails).
async function readSmall(file) {
  try {
    const reader = file.stream().getReader();
    const chunks = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      size += value.length;
      if (size >= kReadHere) {
        reader.cancel().catch(() => {});
        return null;
      }
    }
    const whole = chunks.length === 1 && chunks[0].byteOffset === 0 && chunks[0].byteLength === chunks[0].buffer.byteLength;
    if (whole) return chunks[0];
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  } catch (_) {
    return null;
  }
}

// Repairs the drop's inputs, with the deep repair when deep is set, its
// lines in language (a language code). Resolves to each input's job:
// outcome, copy (or null), crc and deepOnly (see sorvane_deep_only).
function runFiles(module, inputs, deep, language, onProgress) {
  return new Promise((resolve) => {
    const failed = codes.outcome.failed;
    const jobs = inputs.map(() => ({ events: [], done: false, started: false, outcome: failed, copy: null, deepOnly: 0 }));
    // The files read (or sized) and not yet handed out, in drop order: the
    // large ones apart.
    const isLarge = (id) => inputs[id].size >= kLargeFile;
    const small = [];
    const large = [];
    const putBack = (ids) => {
      for (const id of ids) {
        const queue = isLarge(id) ? large : small;
        let at = queue.length;
        while (at > 0 && queue[at - 1] > id) at--;
        queue.splice(at, 0, id);
      }
    };
    // The reads, in drop order.
    let nextRead = 0;
    let reading = 0;
    let waitingBytes = 0;
    const readMore = () => {
      while (reading < kReadLanes && nextRead < inputs.length && waitingBytes < kReadAhead) {
        const id = nextRead++;
        reading++;
        readSmall(inputs[id].file).then((bytes) => {
          reading--;
          const input = inputs[id];
          input.bytes = bytes;
          if (bytes) {
            input.size = bytes.length;
            waitingBytes += bytes.length;
          } else {
            try {
              input.size = input.file.size;
            } catch (_) {
              input.size = 0; // the worker's read reports it
            }
          }
          putBack([id]);
          for (let i = 0; i < poolSize; i++) refill(i);
          readMore();
        });
      }
    };
    // Each worker's files in hand, the one it is on first.
    const held = workers.map(() => []);
    let head = 0;
    let headPercent = 0;
    // The lines of the file at the head, marked once it is done and failed.
    let headLines = [];
    const flush = () => {
      while (head < jobs.length) {
        const job = jobs[head];
        for (const event of job.events) {
          const line = log.apply(event, "file");
          if (line) headLines.push(line);
          if (event.kind === "progress") headPercent = event.percent;
          if (event.kind === "finish") headPercent = 100;
        }
        job.events = [];
        if (!job.done) break;
        if (job.outcome === failed) for (const line of headLines) line.classList.add("failed");
        headLines = [];
        head++;
        headPercent = 0;
      }
      onProgress(head * 100 + Math.min(100, headPercent), jobs.length * 100);
      if (head === jobs.length) {
        drop = null;
        resolve(jobs);
      }
    };
    // Files go out a few at a time, a share of what is left that shrinks as
    // the drop goes on, so that every worker has work till the end and a
    // drop of many small movies costs few messages. A worker is handed its
    // next share while it still holds two shares' worth (two files at
    // least), to have work while the page's thread is busy with other
    // workers' lines; while files are still being read, only a whole
    // share: the reads are slower than the workers, and a message for each
    // file read would cost the page's thread, which the reads need, more
    // than the wait. A large movie
    // goes only to the first worker, alone, once it holds nothing else, and
    // that worker is replaced by a fresh one after it (a WebAssembly memory
    // never shrinks): however many large movies a drop has, one is in
    // memory at a time.
    let handedOut = 0;
    const give = (index, ids) => {
      handedOut += ids.length;
      held[index].push(...ids);
      const transfer = [];
      const files = ids.map((id) => {
        const input = inputs[id];
        const bytes = input.bytes;
        input.bytes = null;
        if (bytes) {
          waitingBytes -= bytes.length;
          transfer.push(bytes.buffer);
          return { id, bytes, name: input.name, shown: shownPath(input) };
        }
        return { id, file: input.file, name: input.name, shown: shownPath(input) };
      });
      // With several files the copies may go into a zip.
      workers[index].postMessage({ files, deep, zipped: inputs.length > 1, language }, transfer);
      readMore();
    };
    const refill = (index) => {
      const mine = held[index];
      if (index === 0) {
        if (mine.length > 0 && isLarge(mine[0])) return;
        if (large.length > 0 && (poolSize > 1 || small.length === 0 || large[0] < small[0])) {
          if (mine.length === 0) give(index, [large.shift()]);
          return;
        }
      }
      while (small.length > 0) {
        const left = inputs.length - handedOut;
        const share = Math.min(kMostPerMessage, Math.max(1, Math.ceil(left / (poolSize * 3))));
        if (mine.length >= Math.max(2, 2 * share)) break;
        if (small.length < share && (nextRead < inputs.length || reading > 0)) break;
        give(index, small.splice(0, share));
      }
    };
    drop = {
      message(index, data) {
        const job = jobs[data.job];
        if (data.type === "log") {
          if (!job || job.done) return;
          job.started = true;
          job.events.push(...data.events);
        } else if (data.type === "done") {
          for (const result of data.results) {
            const finished = jobs[result.job];
            finished.events.push(...result.events);
            finished.done = true;
            finished.outcome = result.outcome;
            finished.copy = result.copy;
            finished.crc = result.crc;
            finished.deepOnly = result.deepOnly || 0;
          }
          const finishedIds = new Set(data.results.map((result) => result.job));
          held[index] = held[index].filter((id) => !finishedIds.has(id));
          if (data.results.some((result) => isLarge(result.job))) replaceWorker(index);
          refill(index);
        } else if (data.type === "crashed") {
          died(index, data.message);
          return;
        }
        flush();
      },
      died(index, message) {
        const [lost, ...rest] = held[index];
        held[index] = [];
        // Their bytes went with the worker: the next one reads the files.
        putBack(rest);
        if (lost !== undefined) {
          const job = jobs[lost];
          job.events.push(...failureEvents(module, job, inputs[lost], shownPath(inputs[lost]), message, language));
          job.done = true;
        }
        refill(index);
        flush();
      },
    };
    if (inputs.length === 0) flush();
    readMore();
  });
}

// ---- Downloads: one copy as itself, several as one stored zip that keeps
// the folders below what was dropped. A name the zip cannot hold as it is
// (a backslash, a drive letter, an empty part, a control character...) is
// rewritten (cleanEntryName), and the log says so, a line for each. Each
// drop's downloads are an item of their own in the list, kept until the
// page is closed, so that every written line in the log has its copy.
const downloads = document.getElementById("downloads");
const saveArea = document.getElementById("save-area");
function linkTo(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  return link;
}

// The zip's name, after what was dropped: Fixed_<folder>.zip for one
// folder; for several items (files or folders), after the first with the
// number of the others, a file without its extension. Cleaned to a name that
// every system can save.
function zipNameOf(inputs, words) {
  const items = [];
  const folders = new Set();
  for (const { name, path } of inputs) {
    if (path === name) {
      items.push(name.replace(/\.[^.]*$/, ""));
      continue;
    }
    const parts = path.split("/");
    if (folders.has(parts[0])) continue;
    folders.add(parts[0]);
    // A browser turns a backslash in a folder's name into "/": the first
    // part may be empty ("\\share" gives "//share/a.swf").
    items.push(parts.slice(0, -1).find((part) => part !== "") || "Sorvane");
  }
  const stem = items.length > 1 ? words.zipOfMany(items[0], items.length - 1) : items[0] || "Sorvane";
  return cleanFileName(`Fixed_${stem}.zip`);
}

// A drop's downloads: copies ([{ name, bytes, crc }], name its path below
// what was dropped), in an item of their own; the renamed lines in language.
function offer(copies, module, { words, language, zipName }) {
  const item = document.createElement("li");
  saveArea.appendChild(item);
  downloads.hidden = false;
  if (copies.length === 0) {
    item.textContent = words.noCopies;
    return item;
  }
  const asCopy = (copy) => new Blob([copy.bytes], { type: "application/x-shockwave-flash" });
  if (copies.length === 1) {
    const name = copies[0].name.split("/").pop();
    const link = linkTo(asCopy(copies[0]), name);
    link.className = "save";
    link.textContent = words.saveOne(name);
    item.appendChild(link);
    return item;
  }
  const named = copies.map((copy) => {
    const name = cleanEntryName(copy.name);
    if (name !== copy.name) {
      module.ccall("sorvane_renamed_line", null, ["string", "string", "number"], [copy.name, name, language]);
    }
    return { ...copy, name };
  });
  let zip;
  try {
    zip = makeZip(uniqueNames(named));
  } catch (_) {
    // No zip after all: every copy as a link of its own, as the text says.
    item.append(words.zipFailed);
    for (const copy of named) {
      const name = copy.name.split("/").pop();
      const link = linkTo(asCopy(copy), name);
      link.className = "save";
      link.textContent = copy.name;
      item.append(" ", link);
    }
    return item;
  }
  const link = linkTo(zip, zipName);
  link.className = "save-all";
  link.textContent = words.saveAll(zipName, copies.length);
  item.appendChild(link);
  return item;
}

// Each copy written as Fixed_<name> in its input's folder. A folder search
// leaves "Fixed_" names out, so this never writes over an input; an older
// copy of that name is replaced, as the window replaces it. A copy that
// cannot be written is offered as a download instead.
async function writeBeside(inputs, jobs, module, drop) {
  const unwritten = [];
  let written = 0;
  for (let i = 0; i < inputs.length; i++) {
    if (!jobs[i].copy) continue;
    const { folder, name, path } = inputs[i];
    try {
      const handle = await folder.getFileHandle("Fixed_" + name, { create: true });
      const stream = await handle.createWritable();
      await stream.write(jobs[i].copy);
      await stream.close();
      written++;
    } catch (_) {
      unwritten.push({ name: path.replace(/[^/]*$/, "Fixed_" + name), bytes: jobs[i].copy, crc: jobs[i].crc });
    }
  }
  if (unwritten.length > 0 || written === 0) offer(unwritten, module, drop);
  else offer([], module, drop).textContent = drop.words.written(written);
}

// Two inputs of one drop may have the same path (two files of one name from
// different places): the later ones get " (2)", " (3)"... before the extension.
function uniqueNames(copies) {
  const seen = new Set();
  return copies.map((copy) => {
    let unique = copy.name;
    for (let n = 2; seen.has(unique); n++) unique = copy.name.replace(/(\.[^./]*)?$/, (ext) => ` (${n})${ext}`);
    seen.add(unique);
    return { ...copy, name: unique };
  });
}

// ---- Drops, one at a time, in the order they came.
const progressBar = document.getElementById("progress");
// The deep repair, kept in this browser's storage as the window keeps it in
// the user's settings. Turning it on or off writes the deep mode's line; a
// drop keeps the mode it started with, so while one runs the line waits for
// its end, where the new mode begins.
const kDeepSetting = "sorvane.deep";
const deepBox = document.getElementById("deep");
try {
  deepBox.checked = localStorage.getItem(kDeepSetting) === "1";
} catch (_) {
  // no storage: off
}
const queue = [];
let running = false;
let ready = false;
let deepLines = [];
function writeDeepLines(module) {
  for (const { deep, language } of deepLines) module._sorvane_deep_mode_line(deep ? 1 : 0, language);
  deepLines = [];
}
deepBox.addEventListener("change", () => {
  try {
    localStorage.setItem(kDeepSetting, deepBox.checked ? "1" : "0");
  } catch (_) {
    // kept for this visit only
  }
  const deep = deepBox.checked;
  lineModule.then((module) => {
    deepLines.push({ deep, language: logLanguage() });
    if (!running) writeDeepLines(module);
  });
});

// The lines behind a drop's done line: the summary of a drop of more than
// one file, as the batch command counts its files, and, when the default
// mode left counts that only the deep repair fixes, how many and where,
// naming the check box.
function endOfDrop(module, jobs, { deep, words, language }) {
  if (jobs.length > 1) {
    const count = (outcome) => jobs.filter((job) => job.outcome === outcome).length;
    const { repaired, nothingToRepair, notSwf, failed } = codes.outcome;
    module._sorvane_summary_line(count(repaired), count(nothingToRepair), count(notSwf), count(failed), language);
  }
  const left = deep ? [] : jobs.filter((job) => job.deepOnly > 0);
  if (left.length > 0) {
    const counts = left.reduce((sum, job) => sum + job.deepOnly, 0);
    module.ccall("sorvane_deep_only_line", null, ["number", "number", "string", "number"],
                 [left.length, counts, words.deep, language]);
  }
}

async function runQueue() {
  if (running || !ready) return;
  running = true;
  document.body.dataset.state = "busy";
  const module = await lineModule;
  while (queue.length > 0) {
    let inputs;
    try {
      inputs = await queue.shift();
    } catch (_) {
      // The browser would not let the dropped items be read: a drop of no files.
      inputs = [];
    }
    // A drop keeps the mode and the language it started with.
    const drop = { deep: deepBox.checked, words: pageTexts.words, language: logLanguage() };
    module._sorvane_count_line(inputs.length, drop.language);
    progressBar.value = 0;
    const jobs = await runFiles(module, inputs, drop.deep, drop.language, (done, total) => {
      progressBar.max = Math.max(total, 1);
      progressBar.value = done;
    });
    module._sorvane_done_line(drop.language);
    endOfDrop(module, jobs, drop);
    const copies = [];
    jobs.forEach((job, i) => {
      if (job.copy) {
        const path = inputs[i].path.split("/");
        path[path.length - 1] = "Fixed_" + inputs[i].name;
        copies.push({ name: path.join("/"), bytes: job.copy, crc: job.crc });
      }
    });
    if (inputs.length > 0 && inputs.every((input) => input.folder)) await writeBeside(inputs, jobs, module, drop);
    else offer(copies, module, { ...drop, zipName: zipNameOf(inputs, drop.words) });
    writeDeepLines(module);
  }
  running = false;
  document.body.dataset.state = "idle";
}

// inputs: a list, or a promise of one (a dropped folder is read first); the
// drop takes its place in the queue at once.
function enqueue(inputs) {
  queue.push(Promise.resolve(inputs));
  document.body.dataset.state = "busy";
  runQueue();
}

// The pickers are the page's own buttons, in its language, over the
// browser's file inputs.
const pick = document.getElementById("pick");
const pickFolder = document.getElementById("pick-folder");
document.getElementById("pick-button").addEventListener("click", () => pick.click());
document.getElementById("pick-folder-button").addEventListener("click", () => pickFolder.click());
pick.addEventListener("change", () => {
  enqueue([...pick.files].map((file) => ({ file, name: file.name, path: file.name })));
  pick.value = "";
});
// Where the browser lets the page write into a folder the user picks and
// grants, the copies can go beside their inputs instead of downloads.
const writeFolder = document.getElementById("write-folder");
if ("showDirectoryPicker" in window) {
  writeFolder.hidden = false;
  writeFolder.addEventListener("click", async () => {
    let root;
    try {
      root = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch (_) {
      return; // not picked, or not granted
    }
    enqueue(itemsOfWritableFolder(root));
  });
}
pickFolder.addEventListener("change", () => {
  enqueue(itemsOfFolderPick([...pickFolder.files]));
  pickFolder.value = "";
});

const dropZone = document.getElementById("drop-zone");
for (const type of ["dragenter", "dragover"]) {
  dropZone.addEventListener(type, (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  });
}
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  enqueue(itemsOfDataTransfer(event.dataTransfer));
});

// Installed as an app: files opened with it from the file manager.
if ("launchQueue" in window) {
  window.launchQueue.setConsumer((params) => {
    if (!params.files || params.files.length === 0) return;
    enqueue(
      Promise.all(params.files.map((handle) => handle.getFile())).then((files) =>
        files.map((file) => ({ file, name: file.name, path: file.name })),
      ),
    );
  });
}

if ("serviceWorker" in navigator && location.protocol !== "file:") {
  navigator.serviceWorker.register("sw.js").catch(() => {});
}

// The start-up lines come as soon as this thread's engine is there; drops
// wait for the workers' engines.
lineModule.then((module) => module._sorvane_startup(deepBox.checked ? 1 : 0, logLanguage()));
Promise.all([lineModule, ...workersReady]).then(() => {
  ready = true;
  if (queue.length > 0) runQueue();
  else document.body.dataset.state = "idle";
});
