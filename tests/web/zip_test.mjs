// The page's zip (web/zip.js) in node, without a browser: its own name
// cleaned by cleanFileName, the entry names it is given cleaned by
// cleanEntryName, and ZIP64 past 65,535 entries and past 4 GiB, each read
// back by Python's zipfile, unzip, 7-Zip and bsdtar.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, statfsSync, writeFileSync,
         writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

// zip.js and crc32.js are the browser's modules: loaded here from a folder
// that says so to node.
const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");
const scratch = mkdtempSync(join(tmpdir(), "sorvane-zip-tests-"));
after(() => rmSync(scratch, { recursive: true, force: true }));
mkdirSync(join(scratch, "module"));
for (const name of ["zip.js", "crc32.js"]) copyFileSync(join(web, name), join(scratch, "module", name));
writeFileSync(join(scratch, "module", "package.json"), '{"type": "module"}\n');
const { cleanEntryName, cleanFileName, makeZip, zipParts } = await import(pathToFileURL(join(scratch, "module", "zip.js")));
const crc32 = globalThis.sorvaneCrc32;

const have = (tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};

// Writes parts (what zipParts returns) to path: Uint8Arrays and DataViews as
// bytes; anything else stands for that many zero bytes, left as a hole of
// the sparse file.
function writeParts(parts, path) {
  const fd = openSync(path, "w");
  let at = 0;
  try {
    for (const part of parts) {
      if (ArrayBuffer.isView(part)) {
        const bytes = new Uint8Array(part.buffer, part.byteOffset, part.byteLength);
        for (let done = 0; done < bytes.length;) done += writeSync(fd, bytes, done, bytes.length - done, at + done);
        at += bytes.length;
      } else {
        at += part.size;
      }
    }
  } finally {
    closeSync(fd);
  }
  execFileSync("truncate", ["-s", String(at), path]);
  return at;
}

async function writeZip(entries, path) {
  writeFileSync(path, new Uint8Array(await makeZip(entries).arrayBuffer()));
  return path;
}

// What each reader makes of the zip at path: the entries Python's zipfile
// finds (names, sizes, header offsets) after checking every CRC; unzip's,
// 7-Zip's and bsdtar's tests and counts.
function readBack(path, { python = true } = {}) {
  const info = python
    ? JSON.parse(execFileSync("python3", ["-c", `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    infos = z.infolist()
    print(json.dumps({"bad": bad, "names": [i.filename for i in infos], "sizes": [i.file_size for i in infos],
                      "offsets": [i.header_offset for i in infos]}))
`, path], { maxBuffer: 1 << 28 }).toString())
    : null;
  execFileSync("unzip", ["-tqq", path]);
  const unzipCount = execFileSync("unzip", ["-Z1", path], { maxBuffer: 1 << 28 }).toString().split("\n").filter(Boolean)
    .length;
  let sevenZip = null;
  if (have("7zz")) {
    const out = execFileSync("7zz", ["t", path], { maxBuffer: 1 << 28 }).toString();
    assert.match(out, /Everything is Ok/);
    sevenZip = Number(/^Files: (\d+)$/m.exec(out)?.[1] ?? 1);
  }
  const bsdtar = have("bsdtar")
    ? execFileSync("bsdtar", ["-tf", path], { maxBuffer: 1 << 28 }).toString().split("\n").filter(Boolean).length
    : null;
  return { info, unzipCount, sevenZip, bsdtar };
}

describe("the zip's own name", () => {
  // Each name as the page makes it from what was dropped, and as it is saved.
  const long = "長".repeat(200);
  const table = [
    ["Fixed_movies.zip", "Fixed_movies.zip"],
    ["Fixed_映像_ほか2件.zip", "Fixed_映像_ほか2件.zip"],
    ['Fixed_a:b*c?d"e<f>g|h.zip', "Fixed_a_b_c_d_e_f_g_h.zip"],
    ["Fixed_a/b\\c.zip", "Fixed_a_b_c.zip"],
    ["Fixed_x\u202egpj\u0007.zip", "Fixed_x_gpj_.zip"],
    // Windows drops dots and spaces at the end of a name.
    ["Fixed_name. . .zip", "Fixed_name.zip"],
    [".hidden.zip", "_hidden.zip"],
    [`Fixed_${long}.zip`, `Fixed_${long.slice(0, 110)}.zip`],
    // A surrogate pair is not cut in two.
    [`Fixed_${"a".repeat(109)}😀.zip`, `Fixed_${"a".repeat(109)}.zip`],
  ];
  for (const [given, clean] of table) {
    test(JSON.stringify(given), () => {
      assert.equal(cleanFileName(given), clean);
      assert.ok(clean.length <= 120 && !/[\\/:*?"<>|\u0000-\u001f]/.test(clean));
      assert.equal(cleanFileName(clean), clean, "a clean name is kept as it is");
    });
  }
});

describe("the zip's entry names", () => {
  // Each name as a picked folder on Linux gives it (Chromium turns a name's
  // backslashes into "/"), and as the zip takes it.
  const table = [
    ["movies/sub/Fixed_a.swf", "movies/sub/Fixed_a.swf"],
    ["映像/下位/Fixed_動画.swf", "映像/下位/Fixed_動画.swf"],
    ["a\\b/Fixed_c\\d.swf", "a＼b/Fixed_c＼d.swf"],
    ["/tmp/ABS/Fixed_x.swf", "＿/tmp/ABS/Fixed_x.swf"],
    ["root/C:/Windows/Fixed_w.swf", "root/C：/Windows/Fixed_w.swf"],
    ["C:\\Windows\\Fixed_w.swf", "C：＼Windows＼Fixed_w.swf"],
    ["d:Fixed_rel.swf", "d：Fixed_rel.swf"],
    ["root///server/share/Fixed_unc.swf", "root/＿/＿/server/share/Fixed_unc.swf"],
    ["a/./b/../../Fixed_up.swf", "a/．/b/．．/．．/Fixed_up.swf"],
    ["root/Fixed_\u202egpj.swf", "root/Fixed_[U+202E]gpj.swf"],
    ["\u2066x\u2069/\u202a\u202b\u202c\u202d/Fixed_y.swf", "[U+2066]x[U+2069]/[U+202A][U+202B][U+202C][U+202D]/Fixed_y.swf"],
    ["a\u0001\u001b\u007f\u0085\u009f/Fixed_b.swf", "a[U+0001][U+001B][U+007F][U+0085][U+009F]/Fixed_b.swf"],
    // Not broken: a colon after the first letter, three dots, U+2029 and U+00A0.
    ["12:30/.../Fixed_\u2029\u00a0.swf", "12:30/.../Fixed_\u2029\u00a0.swf"],
  ];
  for (const [given, clean] of table) {
    test(JSON.stringify(given), () => {
      assert.equal(cleanEntryName(given), clean);
      const parts = clean.split("/");
      assert.ok(!clean.includes("\\") && !clean.startsWith("/"));
      for (const part of parts) {
        assert.ok(part !== "" && part !== "." && part !== ".." && !/^[A-Za-z]:/.test(part), part);
        assert.ok(!/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/.test(part), part);
      }
      assert.equal(cleanEntryName(clean), clean, "a clean name is kept as it is");
    });
  }

  test("a zip of the cleaned names extracts inside its folder, with every extractor", async () => {
    const folder = mkdtempSync(join(scratch, "names-"));
    const outside = join(folder, "outside");
    const hostile = [`${outside}/ABS/Fixed_x.swf`, "root/C:/Windows/Fixed_w.swf", "root///server/share/Fixed_unc.swf",
                     "a/../../../Fixed_up.swf", "back\\slash/Fixed_b.swf", "root/Fixed_\u202egpj.swf"];
    const entries = hostile.map((name, i) => ({ name: cleanEntryName(name), bytes: new Uint8Array([i, 1, 2]) }));
    const zip = await writeZip(entries, join(folder, "names.zip"));
    const extractors = [["unzip", (into) => ["unzip", "-qq", zip, "-d", into]],
                        ["7zz", (into) => ["7zz", "x", "-y", `-o${into}`, zip]],
                        ["bsdtar", (into) => ["bsdtar", "-xPf", zip, "-C", into]]];
    for (const [tool, command] of extractors) {
      if (!have(tool)) continue;
      const into = join(folder, tool);
      mkdirSync(into);
      const [program, ...args] = command(into);
      execFileSync(program, args, { stdio: "ignore" });
      const found = [];
      const walk = (dir) => {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
          if (entry.isDirectory()) walk(join(dir, entry.name));
          else found.push(relative(into, join(dir, entry.name)));
        }
      };
      walk(into);
      assert.deepEqual(found.sort(), entries.map((entry) => entry.name).sort(), tool);
      assert.ok(!existsSync(outside), `${tool} wrote outside its folder`);
    }
  });
});

describe("ZIP64", () => {
  test("a small zip stays a classic one", async () => {
    const folder = mkdtempSync(join(scratch, "small-"));
    const entries = [{ name: "a/Fixed_1.swf", bytes: new Uint8Array([1, 2, 3]) }, { name: "Fixed_2.swf", bytes: new Uint8Array(0) }];
    const bytes = new Uint8Array(await makeZip(entries).arrayBuffer());
    const text = Buffer.from(bytes);
    assert.equal(text.indexOf(Buffer.from([0x50, 0x4b, 0x06, 0x06])), -1, "a ZIP64 end record in a small zip");
    writeFileSync(join(folder, "small.zip"), bytes);
    const { info, unzipCount } = readBack(join(folder, "small.zip"));
    assert.equal(info.bad, null);
    assert.deepEqual(info.names, ["a/Fixed_1.swf", "Fixed_2.swf"]);
    assert.equal(unzipCount, 2);
  });

  test("66,000 entries: every reader finds them all", async () => {
    const folder = mkdtempSync(join(scratch, "many-"));
    const count = 66000;
    const entries = [];
    for (let i = 0; i < count; i++) {
      entries.push({ name: `d${Math.floor(i / 1000)}/Fixed_${i}.swf`, bytes: new Uint8Array([i & 0xff, i >> 8, 7]) });
    }
    const zip = await writeZip(entries, join(folder, "many.zip"));
    const { info, unzipCount, sevenZip, bsdtar } = readBack(zip);
    assert.equal(info.bad, null);
    assert.equal(info.names.length, count);
    assert.deepEqual(info.names, entries.map((entry) => entry.name));
    assert.ok(info.sizes.every((size) => size === 3));
    assert.equal(unzipCount, count);
    if (sevenZip !== null) assert.equal(sevenZip, count);
    if (bsdtar !== null) assert.equal(bsdtar, count);
  });

  test("past 4 GiB: the entries beyond it are found at their offsets and read whole", async (t) => {
    const folder = mkdtempSync(join(scratch, "large-"));
    const { bavail, bsize } = statfsSync(folder);
    if (bavail * bsize < 2 ** 30) {
      t.skip("less than 1 GiB free for the headers of a sparse file");
      return;
    }
    // 17 copies of 256 MiB of zero bytes (the holes of a sparse file) and a
    // small one behind them: 4.25 GiB.
    const piece = 256 * 1024 * 1024;
    const zeroCrc = crc32(new Uint8Array(piece));
    const entries = [];
    for (let i = 0; i < 17; i++) entries.push({ name: `big/Fixed_${i}.swf`, bytes: { size: piece }, crc: zeroCrc });
    entries.push({ name: "Fixed_last.swf", bytes: new Uint8Array([9, 8, 7]) });
    const zip = join(folder, "large.zip");
    const size = writeParts(zipParts(entries), zip);
    assert.ok(size > 2 ** 32);
    const { info, unzipCount, sevenZip, bsdtar } = readBack(zip);
    assert.equal(info.bad, null); // every entry read and its CRC checked
    assert.deepEqual(info.names, entries.map((entry) => entry.name));
    assert.ok(info.offsets[15] < 2 ** 32 && info.offsets[16] > 2 ** 32, String(info.offsets));
    assert.equal(unzipCount, 18);
    if (sevenZip !== null) assert.equal(sevenZip, 18);
    if (bsdtar !== null) assert.equal(bsdtar, 18);
    const last = execFileSync("unzip", ["-p", zip, "Fixed_last.swf"]);
    assert.deepEqual([...last], [9, 8, 7]);
  });
});
