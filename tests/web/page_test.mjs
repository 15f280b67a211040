// The page in Debian's chromium: its log against the window's (with the
// summary of a drop against the batch command's counts), its copies against
// the batch command's, its downloads and their names, its language, its
// requests, its start from the disk, its offline start and its thread's
// answers during a large movie.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, rmSync, statSync, truncateSync } from "node:fs";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { basename } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import {
  cliCopies, cliCounts, execFileSync, join, launch, logText, makeMovie, openPage, pageContext, pageLog, readFileSync, serveSite,
  summaryLine, tempDir, tools, waitIdle, windowLog, withLinesAfterDone, writeFileSync,
} from "./harness.mjs";

// A folder of inputs of every kind: movies stored plain, with zlib and with
// LZMA, one with nothing to repair, a Japanese name, a file that is no SWF,
// a damaged movie, and what a folder search leaves out or finds further down.
function mixedFolder() {
  const root = join(tempDir(), "movies");
  mkdirSync(join(root, "sub", ".hidden"), { recursive: true });
  mkdirSync(join(root, "下"), { recursive: true });
  makeMovie(join(root, "plain.swf"), "--tags", 40, "--shapes", 5);
  makeMovie(join(root, "packed.swf"), "--signature", "C", "--tags", 200, "--shapes", 3, "--vary", 1);
  makeMovie(join(root, "lzma.swf"), "--signature", "Z", "--tags", 200, "--shapes", 2, "--vary", 1);
  makeMovie(join(root, "clean.swf"), "--tags", 10, "--shapes", 0);
  makeMovie(join(root, "ムービー.swf"), "--signature", "C", "--tags", 30, "--shapes", 4);
  writeFileSync(join(root, "notswf.swf"), "this is only text\n");
  const packed = readFileSync(join(root, "packed.swf"));
  writeFileSync(join(root, "broken.swf"), packed.subarray(0, 60));
  makeMovie(join(root, "sub", "deep.SWF"), "--tags", 12, "--shapes", 2);
  makeMovie(join(root, "下", "深い.swf"), "--signature", "C", "--tags", 12, "--shapes", 1);
  makeMovie(join(root, "sub", ".hidden", "hidden.swf"), "--tags", 12, "--shapes", 1);
  makeMovie(join(root, ".dot.swf"), "--tags", 12, "--shapes", 1);
  makeMovie(join(root, "Fixed_old.swf"), "--tags", 12, "--shapes", 1);
  writeFileSync(join(root, "readme.txt"), "not a movie\n");
  return root;
}

const topFiles = ["plain.swf", "packed.swf", "lzma.swf", "clean.swf", "ムービー.swf", "notswf.swf", "broken.swf"];

// The downloads of the last drop: its zip, or its one copy.
const lastZip = "#save-area > li:last-child a.save-all";
const lastCopy = "#save-area > li:last-child a.save";

async function download(page, selector) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
  const path = join(tempDir(), file.suggestedFilename());
  await file.saveAs(path);
  return path;
}

// The entries of a zip as unzip reads them: a map from name to bytes.
function zipEntries(zip) {
  execFileSync("unzip", ["-t", "-qq", zip]);
  const into = tempDir();
  execFileSync("unzip", ["-qq", zip, "-d", into]);
  const names = execFileSync("unzip", ["-Z1", zip]).toString("utf8").split("\n").filter(Boolean);
  return new Map(names.map((name) => [name, readFileSync(join(into, name))]));
}

function assertSameCopies(actual, expected) {
  assert.deepEqual([...actual.keys()].sort(), [...expected.keys()].sort());
  for (const [name, bytes] of expected) assert.ok(bytes.equals(actual.get(name)), `${name} differs from the batch command's copy`);
}

let browser;
let server;
let root;
before(async () => {
  browser = await launch();
  server = await serveSite();
  root = mixedFolder();
});
after(async () => {
  await browser?.close();
  server?.close();
});

describe("the page", () => {
  test("picked files: the window's log, the batch command's copies in one zip, no request after load", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const loaded = server.requests.length;
    const pageRequests = [];
    context.on("request", (request) => pageRequests.push(request.url()));
    assert.equal(await page.title(), "Sorvane");

    await page.setInputFiles("#pick", topFiles.map((name) => join(root, name)));
    await waitIdle(page);
    assert.equal(await logText(page), pageLog(root, [topFiles]));

    // Several loose files: the zip is named after the first and the number of the others.
    const zip = await download(page, lastZip);
    assert.equal(basename(zip), "Fixed_plain_ほか6件.zip");
    const entries = zipEntries(zip);
    assertSameCopies(entries, cliCopies(root, topFiles));
    assert.ok(entries.has("Fixed_ムービー.swf"));

    assert.deepEqual(server.requests.slice(loaded), []);
    assert.deepEqual(pageRequests.filter((url) => !url.startsWith("blob:")), []);

    // The page's policy refuses anything from elsewhere before it is asked for.
    const refused = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
      const script = document.createElement("script");
      script.src = "http://127.0.0.2:9/elsewhere.js";
      document.head.append(script);
      await fetch("http://127.0.0.2:9/elsewhere").catch(() => {});
      await new Promise((done) => setTimeout(done, 100));
      return violations.sort();
    });
    assert.deepEqual(refused, ["connect-src", "script-src-elem"]);
    await context.close();
  });

  test("opened from the disk (file://): the page says in its language to serve its folder, and the way it gives works", async () => {
    const url = pathToFileURL(join(tools.site, "index.html")).href;
    for (const [locale, words] of [["en-US", /Serve this folder with a static web server/], ["ja-JP", /このフォルダーを静的な Web サーバーで配信/]]) {
      const context = await pageContext(browser, { locale });
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForFunction(() => document.body.dataset.state === "unserved");
      const notice = await page.innerText("#unserved");
      assert.match(notice, words);
      assert.match(notice, /scripts\/serve-web\.sh/);
      assert.match(notice, /http:\/\/127\.0\.0\.1:8017\//);
      assert.equal(await page.innerText("#serve-command"),
                   `python3 -m http.server --bind 127.0.0.1 --directory '${tools.site}' 8017`);
      // Nothing that cannot work from here is offered.
      for (const selector of ["#pick-button", "#deep", "#log"]) assert.ok(!(await page.isVisible(selector)), selector);
      await context.close();
    }

    // The command shown serves the page (on a free port rather than 8017).
    const context = await pageContext(browser);
    const page = await context.newPage();
    await page.goto(url);
    const command = await page.innerText("#serve-command");
    const port = await new Promise((done) => {
      const probe = createServer().listen(0, "127.0.0.1", () => {
        const { port } = probe.address();
        probe.close(() => done(port));
      });
    });
    const python = spawn("sh", ["-c", `exec ${command.replace(/ 8017$/, ` ${port}`)}`], { stdio: "ignore" });
    try {
      for (let tries = 0; ; tries++) {
        try {
          await fetch(`http://127.0.0.1:${port}/`);
          break;
        } catch (error) {
          if (tries > 100) throw error;
          await new Promise((done) => setTimeout(done, 50));
        }
      }
      const served = await openPage(context, `http://127.0.0.1:${port}/`);
      await served.setInputFiles("#pick", [join(root, "plain.swf")]);
      await waitIdle(served);
      assert.equal(await logText(served), windowLog(root, [["plain.swf"]]));
    } finally {
      python.kill();
      await context.close();
    }
  });

  test("the page's language: the browser's, a switch that is kept, the log's lines in it", async () => {
    const context = await pageContext(browser, { locale: "en-US" });
    const page = await openPage(context, server.url);
    const captions = () => page.evaluate(() => [document.documentElement.lang, document.getElementById("pick-button").textContent,
                                                document.querySelector("label[for=deep]").textContent]);
    assert.deepEqual(await captions(), ["en", "Pick files", "Deep repair (the counts of every shape)"]);
    const drop = ["plain.swf", "packed.swf", "notswf.swf", "broken.swf"];
    await page.setInputFiles("#pick", drop.map((name) => join(root, name)));
    await waitIdle(page);
    const english = pageLog(root, [drop], { lang: "en" });
    assert.equal(await logText(page), english);
    assert.match(english, /\r\n {2}Not an SWF file\r\n/);
    assert.equal(await page.textContent(lastZip), "Download Fixed_plain_and_3_more.zip (2 copies)");

    await page.selectOption("#language", "ja");
    assert.deepEqual(await captions(), ["ja", "ファイルを選ぶ", "深部修正（すべての図形の個数を修正）"]);
    // The lines logged stay as they are; the next drop's are Japanese.
    await page.setInputFiles("#pick", [join(root, "packed.swf")]);
    await waitIdle(page);
    const japanese = windowLog(root, [["packed.swf"]]);
    assert.equal(await logText(page), english + japanese.slice(japanese.indexOf("\r\n\r\n1個")));
    assert.equal(await page.textContent(lastCopy), "Fixed_packed.swf をダウンロード");

    // Kept: after a reload the page and its start-up lines are Japanese.
    await page.reload();
    await waitIdle(page);
    assert.equal(await page.inputValue("#language"), "ja");
    assert.deepEqual(await captions(), ["ja", "ファイルを選ぶ", "深部修正（すべての図形の個数を修正）"]);
    assert.equal(await logText(page), "\r\nSorvane Ver1.00 (Build:20060330)\r\nSWFファイルをここにドロップしてください");
    await context.close();
  });

  test("a picked folder: searched as the window searches, the folders kept in the zip", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    await page.setInputFiles("#pick-folder", root);
    await waitIdle(page);
    assert.equal(await logText(page), pageLog(root, [["."]]));

    const zip = await download(page, lastZip);
    assert.equal(basename(zip), `Fixed_${basename(root)}.zip`);
    const entries = zipEntries(zip);
    const expected = new Map([...cliCopies(root, ["."])].map(([name, bytes]) => [`${basename(root)}/${name}`, bytes]));
    assertSameCopies(entries, expected);
    assert.ok(entries.has(`${basename(root)}/下/Fixed_深い.swf`));
    assert.ok(entries.has(`${basename(root)}/sub/Fixed_deep.SWF`));
    await context.close();
  });

  test("a picked folder with hostile names: clean zip entries, each rename logged, every control escaped", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    // On Linux a name may hold backslashes, which Chromium turns into "/"
    // in the path of a picked file: a folder named \ABS gives paths that
    // begin with "/", C:\Windows a drive letter, \\server\share empty parts.
    const top = join(tempDir(), "\\ABS");
    for (const folder of ["C:\\Windows", "\\\\server\\share"]) mkdirSync(join(top, folder), { recursive: true });
    const movies = ["C:\\Windows/w.swf", "\\\\server\\share/unc.swf", "x.swf", "x\u202ecod.swf", "back\\slash.swf"];
    for (const movie of movies) makeMovie(join(top, movie), "--tags", 12, "--shapes", 2);
    await page.setInputFiles("#pick-folder", top);
    await waitIdle(page);
    const text = await logText(page);
    assert.ok(!/[\u202a-\u202e\u2066-\u2069]/.test(text), "a bidirectional control in the log");
    assert.match(text, /読込：\[\/ABS\/x\\xe2\\x80\\xaecod\.swf\]/);

    const zip = await download(page, lastZip);
    // The folder's name is what the browser leaves of "\\ABS".
    assert.equal(basename(zip), "Fixed_ABS.zip");
    const names = JSON.parse(execFileSync("python3", ["-c",
      "import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))", zip]).toString());
    const expected = ["＿/ABS/C：/Windows/Fixed_w.swf", "＿/ABS/Fixed_x.swf", "＿/ABS/Fixed_x[U+202E]cod.swf",
                      "＿/ABS/back/Fixed_slash.swf", "＿/ABS/＿/＿/server/share/Fixed_unc.swf"];
    assert.deepEqual([...names].sort(), [...expected].sort());
    const entries = zipEntries(zip);
    const copies = cliCopies(top, ["C:\\Windows/w.swf", "x.swf"]);
    assert.ok(entries.get("＿/ABS/C：/Windows/Fixed_w.swf").equals(copies.get("C:\\Windows/Fixed_w.swf")));
    assert.ok(entries.get("＿/ABS/Fixed_x.swf").equals(copies.get("Fixed_x.swf")));
    // Each rename has its line, the names escaped as in the read lines.
    const renames = text.split("\r\n").filter((line) => line.startsWith("zip 内の名前を変えました："));
    assert.deepEqual(renames.sort(), [
      "zip 内の名前を変えました：[/ABS/C:/Windows/Fixed_w.swf] → [＿/ABS/C：/Windows/Fixed_w.swf]",
      "zip 内の名前を変えました：[/ABS/Fixed_x.swf] → [＿/ABS/Fixed_x.swf]",
      "zip 内の名前を変えました：[/ABS/Fixed_x\\xe2\\x80\\xaecod.swf] → [＿/ABS/Fixed_x[U+202E]cod.swf]",
      "zip 内の名前を変えました：[/ABS/back/Fixed_slash.swf] → [＿/ABS/back/Fixed_slash.swf]",
      "zip 内の名前を変えました：[/ABS///server/share/Fixed_unc.swf] → [＿/ABS/＿/＿/server/share/Fixed_unc.swf]",
    ].sort());
    await context.close();
  });

  test("a folder and a file dragged in from outside: the folder read through its entries, named below its parent", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    // The browser's own drag of files from the desktop, as a file manager starts it.
    const cdp = await context.newCDPSession(page);
    const box = await page.locator("#log").boundingBox();
    const data = { items: [], files: [root, join(root, "plain.swf")], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type, x: box.x + 20, y: box.y + 20, data });
    }
    await page.waitForFunction(() => document.getElementById("log").textContent.includes("完了"));
    await waitIdle(page);
    assert.equal(await logText(page), pageLog(root, [[".", "plain.swf"]]));
    assert.match(await logText(page), /読込：\[movies\/下\/深い\.swf\]/);

    const zip = await download(page, lastZip);
    assert.equal(basename(zip), "Fixed_movies_ほか1件.zip");
    const entries = zipEntries(zip);
    const expected = new Map([...cliCopies(root, ["."])].map(([name, bytes]) => [`${basename(root)}/${name}`, bytes]));
    expected.set("Fixed_plain.swf", cliCopies(root, ["plain.swf"]).get("Fixed_plain.swf"));
    assertSameCopies(entries, expected);
    await context.close();
  });

  test("drops through a DataTransfer queue behind each other; every drop keeps its downloads", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const drops = [["plain.swf", "broken.swf", "notswf.swf"], ["packed.swf"], ["lzma.swf", "ムービー.swf"]];
    const payload = drops.map((drop) =>
      drop.map((name) => ({ name, data: readFileSync(join(root, name)).toString("base64") })),
    );
    await page.evaluate((payload) => {
      const zone = document.getElementById("drop-zone");
      for (const drop of payload) {
        const transfer = new DataTransfer();
        for (const { name, data } of drop) {
          const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
          transfer.items.add(new File([bytes], name));
        }
        zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
    }, payload);
    await waitIdle(page);
    assert.equal(await logText(page), pageLog(root, drops));

    // Each drop's downloads stay, in the drop's order: one copy as itself,
    // two in a zip.
    const item = (n) => `#save-area > li:nth-child(${n})`;
    assert.equal(await page.locator("#save-area > li").count(), 3);
    const copies = cliCopies(root, topFiles);
    for (const [n, name] of [[1, "Fixed_plain.swf"], [2, "Fixed_packed.swf"]]) {
      const copy = await download(page, `${item(n)} a.save`);
      assert.equal(basename(copy), name);
      assert.ok(readFileSync(copy).equals(copies.get(name)), name);
    }
    const zip = await download(page, `${item(3)} a.save-all`);
    assert.equal(basename(zip), "Fixed_lzma_ほか1件.zip");
    assertSameCopies(zipEntries(zip), cliCopies(root, drops[2]));
    // And still after another drop.
    await page.setInputFiles("#pick", [join(root, "clean.swf")]);
    await waitIdle(page);
    assert.equal(await page.locator(`${item(4)} a`).count(), 0);
    assert.ok(readFileSync(await download(page, `${item(1)} a.save`)).equals(copies.get("Fixed_plain.swf")));
    await context.close();
  });

  test("the page's own buttons, every control labelled and reached by Tab, the words in the browser's language", async () => {
    for (const [locale, pick, pickFolder] of [["ja-JP", "ファイルを選ぶ", "フォルダーを選ぶ"], ["en-US", "Pick files", "Pick a folder"]]) {
      const context = await pageContext(browser, { locale });
      const page = await openPage(context, server.url);
      assert.equal(await page.textContent("#pick-button"), pick);
      assert.equal(await page.textContent("#pick-folder-button"), pickFolder);
      // The browser's own file inputs, with their "Choose File", are not shown.
      assert.ok(!(await page.isVisible("#pick")) && !(await page.isVisible("#pick-folder")));
      // The buttons open the browser's file chooser: files, then a folder.
      const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#pick-button")]);
      assert.ok(chooser.isMultiple());
      await chooser.setFiles([join(root, "plain.swf"), join(root, "packed.swf")]);
      await waitIdle(page);
      const [folderChooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#pick-folder-button")]);
      assert.equal(await folderChooser.element().evaluate((input) => input.webkitdirectory), true);
      await folderChooser.setFiles(join(root, "sub"));
      await waitIdle(page);
      const lang = locale === "ja-JP" ? "ja" : "en";
      assert.equal(await logText(page), pageLog(root, [["plain.swf", "packed.swf"], ["sub"]], { lang }));

      const unlabelled = await page.evaluate(() =>
        [...document.querySelectorAll("input, select, button, a, progress, #log")]
          .filter((node) => node.checkVisibility())
          .filter((node) => !(node.labels?.length || node.getAttribute("aria-label") || node.getAttribute("aria-labelledby") ||
                              node.textContent.trim()))
          .map((node) => node.id),
      );
      assert.deepEqual(unlabelled, []);
      await page.focus("body");
      const reached = [];
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press("Tab");
        reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.className));
      }
      for (const id of ["language", "pick-button", "pick-folder-button", "deep", "only-failed", "log", "save"]) {
        assert.ok(reached.includes(id), `Tab skips #${id}: ${reached}`);
      }
      await context.close();
    }
  });

  test("the deep repair: kept across loads, its start-up line, its copies as sorvane-cli --deep makes them", async () => {
    const context = await pageContext(browser);
    let page = await openPage(context, server.url);
    const folder = tempDir();
    makeMovie(join(folder, "shape4.swf"), "--tags", 20, "--shapes", 1, "--shape4", 3);
    makeMovie(join(folder, "plain.swf"), "--signature", "C", "--tags", 20, "--shapes", 2);
    await page.check("#deep");
    await page.reload();
    await waitIdle(page);
    assert.ok(await page.isChecked("#deep"));
    const files = ["shape4.swf", "plain.swf"];
    await page.setInputFiles("#pick", files.map((name) => join(folder, name)));
    await waitIdle(page);
    assert.equal(await logText(page), pageLog(folder, [files], { deep: true }));
    const deepCopies = cliCopies(folder, files, { deep: true });
    assertSameCopies(zipEntries(await download(page, lastZip)), deepCopies);
    // The default repair leaves the DefineShape4 counts: another copy.
    assert.ok(!deepCopies.get("Fixed_shape4.swf").equals(cliCopies(folder, files).get("Fixed_shape4.swf")));
    await page.uncheck("#deep");
    await context.close();
  });

  test("turning the deep repair on or off logs its line at once, or at the end of the drop that runs", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const files = ["one.swf", "held.swf"];
    for (const name of files) makeMovie(join(folder, name), "--signature", "C", "--tags", 20, "--shapes", 2);
    const startup = "\r\nSorvane Ver1.00 (Build:20060330)\r\nSWFファイルをここにドロップしてください";
    await page.check("#deep");
    await page.uncheck("#deep");
    assert.equal(await logText(page), `${startup}\r\n深部修正モード：オン\r\n深部修正モード：オフ`);

    // Every worker holds held.swf until it is let go.
    for (const w of page.workers()) {
      await w.evaluate(() => {
        const handleFile = handle;
        handle = (data) =>
          data.name !== "held.swf" ? handleFile(data) : new Promise((done) => (self.release = () => done(handleFile(data))));
      });
    }
    await page.setInputFiles("#pick", files.map((name) => join(folder, name)));
    const holding = async () => (await Promise.all(page.workers().map((w) => w.evaluate(() => "release" in self)))).some(Boolean);
    for (const deadline = Date.now() + 60000; !(await holding());) {
      assert.ok(Date.now() < deadline, "no worker took held.swf");
      await page.waitForTimeout(20);
    }
    await page.check("#deep");
    await page.waitForTimeout(100);
    assert.ok(!(await logText(page)).includes("オン\r\n\r\n2個"), "the line went into the drop");
    assert.ok(!(await logText(page)).endsWith("深部修正モード：オン"));
    for (const w of page.workers()) await w.evaluate(() => self.release?.());
    await waitIdle(page);
    // The drop ran in the mode it started with; the line follows its lines.
    const drop = pageLog(folder, [files]).slice(startup.length);
    assert.equal(await logText(page), `${startup}\r\n深部修正モード：オン\r\n深部修正モード：オフ${drop}\r\n深部修正モード：オン`);
    assertSameCopies(zipEntries(await download(page, lastZip)), cliCopies(folder, files));
    await page.uncheck("#deep");
    await context.close();
  });

  test("counts that only the deep repair fixes: one line after the drop, naming the check box, in the page's language", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const files = ["a.swf", "b.swf", "c.swf"];
    for (const name of files) makeMovie(join(folder, name), "--tags", 20, "--shapes", 2);
    // The engine's count of each file (FileResult::deepOnly, which the glue's
    // sorvane_deep_only tells), set here for these movies.
    const left = { "a.swf": 4, "b.swf": 0, "c.swf": 3 };
    for (const w of page.workers()) {
      await w.evaluate(async (left) => {
        const module = await ready;
        const ccall = module.ccall;
        let last = "";
        module.ccall = (name, type, types, args) => {
          if (name === "sorvane_fix") last = args[0].split("/").pop();
          return ccall(name, type, types, args);
        };
        module._sorvane_deep_only = () => left[last] ?? 0;
      }, left);
    }
    const drops = [files, ["b.swf"], files];
    await page.setInputFiles("#pick", files.map((name) => join(folder, name)));
    await waitIdle(page);
    await page.setInputFiles("#pick", [join(folder, "b.swf")]);
    await waitIdle(page);
    await page.selectOption("#language", "en");
    await page.setInputFiles("#pick", files.map((name) => join(folder, name)));
    await waitIdle(page);
    const counts = { repaired: 3, nothing: 0, notSwf: 0, failed: 0 };
    const japanese = windowLog(folder, drops.slice(0, 2));
    const english = windowLog(folder, drops.slice(2), { lang: "en" });
    const expected =
      withLinesAfterDone(japanese, [
        `${summaryLine(counts)}\r\n深部修正でのみ直せる個数：7箇所（ファイル2個）。「深部修正（すべての図形の個数を修正）」をオンにしてドロップし直してください`,
        null,
      ]) +
      withLinesAfterDone(english.slice(english.indexOf("\r\n\r\nFiles dropped")), [
        `${summaryLine(counts, "en")}\r\nCounts that only deep repair fixes: 7 (files: 2). ` +
          'Turn on "Deep repair (the counts of every shape)" and drop them again',
      ], "en");
    assert.equal(await logText(page), expected);
    await context.close();
  });

  test("the summary of a drop counts as the batch command does; failed files are marked and can be shown alone", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    await page.setInputFiles("#pick-folder", root);
    await waitIdle(page);
    const text = await logText(page);
    const counts = cliCounts(root, ["."]);
    assert.deepEqual(counts, { repaired: 6, nothing: 1, notSwf: 1, failed: 1 });
    assert.ok(text.endsWith(`\r\n\r\n完了\r\n${summaryLine(counts)}`));
    // One file failed (the cut movie): its lines, and only they, are marked.
    const marked = await page.$$eval("#log .failed", (lines) => lines.map((line) => line.textContent));
    assert.deepEqual(marked, ["\r\n\r\n読込：[movies/broken.swf]", "\r\n　圧縮データを展開できません（圧縮データが途中で終わっています）"]);
    const shown = () => page.$eval("#log", (log) => log.innerText);
    assert.match(await shown(), /movies\/plain\.swf/);
    await page.check("#only-failed");
    const failedOnly = await shown();
    assert.match(failedOnly, /movies\/broken\.swf/);
    assert.doesNotMatch(failedOnly, /movies\/plain\.swf|movies\/notswf\.swf/);
    assert.match(failedOnly, /完了\n集計：/);
    await page.uncheck("#only-failed");
    assert.match(await shown(), /movies\/plain\.swf/);
    await context.close();
  });

  test("a movie beyond what the engine holds gets the too-large line, and the drop goes on", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const big = join(folder, "big.swf");
    writeFileSync(big, "FWS");
    truncateSync(big, 2 ** 31); // sparse: one byte past the engine's largest buffer
    makeMovie(join(folder, "after.swf"), "--tags", 20, "--shapes", 2);
    await page.setInputFiles("#pick", [big, join(folder, "after.swf")]);
    await waitIdle(page);
    const text = await logText(page);
    // The window runs in place here: a copy of the sparse file would be written out whole.
    assert.equal(text, withLinesAfterDone(execFileSync(tools.windowLog, [big, join(folder, "after.swf")]).toString("utf8"),
                                          [summaryLine({ repaired: 1, nothing: 0, notSwf: 0, failed: 1 })]));
    assert.match(text, /ファイルが大きすぎます/);
    assert.match(text, /書出：\[Fixed_after\.swf\]/);
    rmSync(folder, { recursive: true, force: true });
    await context.close();
  });

  test("a worker that dies gets its file a failure line and is replaced; the drop goes on", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const files = ["a.swf", "throws.swf", "b.swf", "aborts.swf", "c.swf", "d.swf"];
    for (const name of files) makeMovie(join(folder, name), "--signature", "C", "--tags", 40, "--shapes", 3);
    // Every worker of the pool dies on one of two files: by an error nothing
    // catches (its file never done), or by its engine's abort.
    for (const w of page.workers()) {
      await w.evaluate(async () => {
        const handleFile = handle;
        handle = (data) => {
          if (data.name !== "throws.swf") return handleFile(data);
          setTimeout(() => {
            throw new Error("thrown by the test");
          });
          return new Promise(() => {});
        };
        const module = await ready;
        const ccall = module.ccall;
        module.ccall = (name, type, types, args) => {
          if (name === "sorvane_fix" && args[0].endsWith("/aborts.swf")) throw new WebAssembly.RuntimeError("Aborted(OOM)");
          return ccall(name, type, types, args);
        };
      });
    }
    const pool = page.workers().length;
    await page.setInputFiles("#pick", files.map((name) => join(folder, name)));
    await waitIdle(page);
    const blocks = (await logText(page)).split("\r\n\r\n");
    const summary = summaryLine({ repaired: 4, nothing: 0, notSwf: 0, failed: 2 });
    const expected = withLinesAfterDone(windowLog(folder, [files]), [summary]).split("\r\n\r\n");
    assert.equal(blocks.length, expected.length);
    assert.match(blocks[3], /^読込：\[throws\.swf\]\r\n　ファイルが壊れています（.*thrown by the test）$/);
    assert.equal(blocks[5], "読込：[aborts.swf]\r\n　ファイルが大きすぎます");
    blocks.forEach((block, i) => i !== 3 && i !== 5 && assert.equal(block, expected[i]));
    const marked = await page.$$eval("#log .failed", (lines) => lines.map((line) => line.textContent.match(/\[(.*)\]/)?.[1]));
    assert.deepEqual(marked, ["throws.swf", undefined, "aborts.swf", undefined]);
    const copies = cliCopies(folder, files);
    copies.delete("Fixed_throws.swf");
    copies.delete("Fixed_aborts.swf");
    assertSameCopies(zipEntries(await download(page, lastZip)), copies);

    // The fresh workers take the next drop, those files included.
    await page.setInputFiles("#pick", ["throws.swf", "aborts.swf"].map((name) => join(folder, name)));
    await waitIdle(page);
    assert.equal(page.workers().length, pool);
    assert.equal((await logText(page)).split("\r\n\r\n").slice(-3).join("\r\n\r\n"),
                 pageLog(folder, [["throws.swf", "aborts.swf"]]).split("\r\n\r\n").slice(-3).join("\r\n\r\n"));
    rmSync(folder, { recursive: true, force: true });
    await context.close();
  });

  test("large movies go through one worker, one at a time, a fresh worker after each; small ones beside them", async () => {
    const context = await pageContext(browser);
    // Every hand-over of files to a worker and every file a worker reports done.
    await context.addInitScript(() => {
      window.handOuts = [];
      const Base = window.Worker;
      let count = 0;
      window.Worker = class extends Base {
        constructor(...args) {
          super(...args);
          const worker = count++;
          const post = this.postMessage.bind(this);
          this.postMessage = (data, transfer) => {
            if (data && data.files) window.handOuts.push({ worker, give: data.files.map((file) => file.id) });
            return post(data, transfer);
          };
          this.addEventListener("message", (message) => {
            if (message.data.type === "done") window.handOuts.push({ worker, done: message.data.results.map((r) => r.job) });
          });
        }
      };
    });
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const files = ["a.swf", "large1.swf", "b.swf", "large2.swf", "c.swf", "d.swf"];
    for (const name of files) {
      if (name.startsWith("large")) makeMovie(join(folder, name), "--tags", 1310720, "--tag-size", 62, "--shapes", 10); // 80 MiB
      else makeMovie(join(folder, name), "--signature", "C", "--tags", 40, "--shapes", 3);
    }
    await page.setInputFiles("#pick", files.map((name) => join(folder, name)));
    await waitIdle(page, 300000);
    assert.equal(await logText(page), pageLog(folder, [files]));
    assertSameCopies(zipEntries(await download(page, lastZip)), cliCopies(folder, files));

    const large = new Set([1, 3]);
    const held = new Map();
    const retired = new Set();
    let largeInHand = 0;
    for (const { worker, give, done } of await page.evaluate(() => window.handOuts)) {
      const mine = held.get(worker) || [];
      held.set(worker, mine);
      if (give) {
        assert.ok(!retired.has(worker), `worker ${worker} was given files after a large movie`);
        for (const id of give) {
          if (!large.has(id)) continue;
          assert.deepEqual([...mine, ...give], [id], "a large movie shares its worker");
          largeInHand++;
          assert.equal(largeInHand, 1, "two large movies at once");
        }
        mine.push(...give);
      } else {
        for (const id of done) {
          mine.splice(mine.indexOf(id), 1);
          if (large.has(id)) {
            largeInHand--;
            retired.add(worker);
          }
        }
      }
    }
    assert.equal(retired.size, 2);
    rmSync(folder, { recursive: true, force: true });
    await context.close();
  });

  test("a folder picked to write into: the copies written beside their inputs, every input as it was", async () => {
    const context = await pageContext(browser);
    // The browser's folder picker answers with a folder of the page's own
    // storage, filled with the mixed folder's files.
    await context.addInitScript(() => {
      window.showDirectoryPicker = async (options) => {
        window.pickedWith = options;
        return window.testFolder;
      };
    });
    const page = await openPage(context, server.url);
    const tree = [];
    const list = (folder, parts) => {
      for (const name of readdirSync(folder)) {
        const path = join(folder, name);
        if (statSync(path).isDirectory()) list(path, [...parts, name]);
        else tree.push({ parts: [...parts, name], data: readFileSync(path).toString("base64") });
      }
    };
    list(root, []);
    await page.evaluate(async ({ name, tree }) => {
      const storage = await navigator.storage.getDirectory();
      await storage.removeEntry(name, { recursive: true }).catch(() => {});
      window.testFolder = await storage.getDirectoryHandle(name, { create: true });
      for (const { parts, data } of tree) {
        let folder = window.testFolder;
        for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true });
        const stream = await (await folder.getFileHandle(parts[parts.length - 1], { create: true })).createWritable();
        await stream.write(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
        await stream.close();
      }
    }, { name: basename(root), tree });
    await page.click("#write-folder");
    await waitIdle(page);
    assert.deepEqual(await page.evaluate(() => window.pickedWith), { mode: "readwrite" });
    assert.equal(await logText(page), pageLog(root, [["."]]));

    const after = new Map(
      (await page.evaluate(async () => {
        const out = [];
        const walk = async (folder, prefix) => {
          for await (const [name, handle] of folder.entries()) {
            if (handle.kind === "directory") await walk(handle, prefix + name + "/");
            else out.push([prefix + name, btoa(String.fromCharCode(...new Uint8Array(await (await handle.getFile()).arrayBuffer())))]);
          }
        };
        await walk(window.testFolder, "");
        return out;
      })).map(([name, data]) => [name, Buffer.from(data, "base64")]),
    );
    const expected = new Map(tree.map(({ parts, data }) => [parts.join("/"), Buffer.from(data, "base64")]));
    for (const [name, bytes] of cliCopies(root, ["."])) expected.set(name, bytes);
    assertSameCopies(after, expected);
    assert.ok(after.has("下/Fixed_深い.swf"));
    assert.equal(await page.locator("#save-area a").count(), 0);
    assert.equal(await page.textContent("#save-area > li:last-child"), "6 個のコピーを元のムービーの隣に書き出しました。");
    await context.close();
  });

  test("after the service worker is installed, a reload with the network cut works", async () => {
    const offlineServer = await serveSite();
    const context = await pageContext(browser);
    const page = await openPage(context, offlineServer.url);
    // The service worker controls the page from its next load on.
    await page.reload();
    await waitIdle(page);
    offlineServer.close();
    await context.setOffline(true);
    const before = offlineServer.requests.length;
    await page.reload();
    await waitIdle(page);
    await page.setInputFiles("#pick", [join(root, "plain.swf")]);
    await waitIdle(page);
    assert.equal(await logText(page), windowLog(root, [["plain.swf"]]));
    const copy = readFileSync(await download(page, lastCopy));
    assert.ok(copy.equals(cliCopies(root, ["plain.swf"]).get("Fixed_plain.swf")));
    assert.equal(offlineServer.requests.length, before);
    await context.close();
  });

  // The longest wait of a 10 ms timer on the page's thread while files are
  // picked and repaired.
  async function longestWait(page, files) {
    await page.evaluate(() => {
      window.longestGap = 0;
      let last = performance.now();
      window.gapTimer = setInterval(() => {
        const now = performance.now();
        window.longestGap = Math.max(window.longestGap, now - last);
        last = now;
      }, 10);
    });
    await page.setInputFiles("#pick", files);
    await waitIdle(page, 300000);
    return page.evaluate(() => {
      clearInterval(window.gapTimer);
      return window.longestGap;
    });
  }

  test("during a 32 MiB CWS movie the page's thread answers within 100 ms", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const movie = makeMovie(join(folder, "large.swf"), "--signature", "C", "--tags", 524288, "--tag-size", 62,
                            "--shapes", 500, "--vary", 1);
    const gap = await longestWait(page, [movie]);
    assert.ok(gap < 100, `the page's thread waited ${gap.toFixed(1)} ms`);
    assert.equal(await logText(page), windowLog(folder, [["large.swf"]]));
    const copy = readFileSync(await download(page, lastCopy));
    assert.ok(copy.equals(cliCopies(folder, ["large.swf"]).get("Fixed_large.swf")));
    rmSync(folder, { recursive: true, force: true });
    await context.close();
  });

  test("large copies go into the zip without the page's thread waiting on them", async () => {
    const context = await pageContext(browser);
    const page = await openPage(context, server.url);
    const folder = tempDir();
    const files = ["one.swf", "two.swf"];
    for (const name of files) makeMovie(join(folder, name), "--tags", 655360, "--tag-size", 62, "--shapes", 100); // 40 MiB
    const gap = await longestWait(page, files.map((name) => join(folder, name)));
    assert.ok(gap < 100, `the page's thread waited ${gap.toFixed(1)} ms`);
    assertSameCopies(zipEntries(await download(page, lastZip)), cliCopies(folder, files));
    rmSync(folder, { recursive: true, force: true });
    await context.close();
  });
});
