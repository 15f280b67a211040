// What the page's tests share: a static server for the site that logs every
// request, Debian's chromium through playwright-core, fixtures made with the
// test tools, and the window's log and the batch command's copies for them.
import { execFileSync, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { copyFileSync, cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, extname, join, relative, resolve } from "node:path";
import { chromium } from "playwright-core";

export const tools = {
  cli: process.env.SORVANE_CLI,
  makeMovie: process.env.SORVANE_MAKE_MOVIE,
  windowLog: process.env.SORVANE_WINDOW_LOG,
  site: process.env.SORVANE_SITE,
};

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".webmanifest": "application/manifest+json",
};

// A plain static server for the site on 127.0.0.1. requests holds every
// request's path in the order they came.
export async function serveSite(site = tools.site) {
  const requests = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    requests.push(path);
    const file = resolve(site, "." + (path.endsWith("/") ? path + "index.html" : path));
    let body;
    try {
      if (!file.startsWith(resolve(site))) throw new Error("outside");
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[extname(file)] || "application/octet-stream" });
    response.end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() };
}

// A browser context for the page: downloads taken, and Japanese unless
// another locale is asked for (the page follows the browser's language, and
// its Japanese lines are the window's own).
export async function pageContext(browser, options = {}) {
  return browser.newContext({ acceptDownloads: true, locale: "ja-JP", ...options });
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.SORVANE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
}

// Opens the page and waits until its start-up is done: the start-up lines
// logged, every worker's engine loaded, the service worker active.
export async function openPage(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await waitIdle(page);
  await page.evaluate(() => navigator.serviceWorker.ready);
  return page;
}

export async function waitIdle(page, timeout = 120000) {
  await page.waitForFunction(() => document.body.dataset.state === "idle", null, { timeout, polling: 50 });
}

export async function logText(page) {
  return page.evaluate(() => document.getElementById("log").textContent);
}

// Every folder a test makes lies in one folder of this process's, removed
// when the process ends: the movies and their copies run to hundreds of MiB
// per test, so a whole run would otherwise leave gigabytes behind.
let scratch;
export function tempDir(name = "sorvane-web-") {
  if (!scratch) {
    scratch = mkdtempSync(join(tmpdir(), "sorvane-web-tests-"));
    process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
    // Interrupted (Ctrl+C, or killed by the test runner): end through exit.
    for (const [signal, number] of [["SIGINT", 2], ["SIGTERM", 15]]) process.once(signal, () => process.exit(128 + number));
  }
  return mkdtempSync(join(scratch, name));
}

export function makeMovie(path, ...options) {
  execFileSync(tools.makeMovie, [path, ...options.map(String)]);
  return path;
}

// Runs use(copy) on a copy of the tree at root, in a fresh folder under the
// same name (the window names a dropped folder's files below its parent),
// so that root stays as it is; the copy goes once use returns.
function onCopy(root, use) {
  const folder = tempDir("sorvane-web-copy-");
  const copy = join(folder, basename(root));
  cpSync(root, copy, { recursive: true });
  try {
    return use(copy);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The window's log for drops of paths below root (each drop a list of paths
// relative to root), run on a copy of root; lang "en" for its English log.
export function windowLog(root, drops, { deep = false, lang = "ja" } = {}) {
  return onCopy(root, (copy) => {
    const args = [...(deep ? ["--deep"] : []), `--lang=${lang}`];
    drops.forEach((drop, i) => {
      if (i > 0) args.push("--drop");
      args.push(...drop.map((p) => join(copy, p)));
    });
    return execFileSync(tools.windowLog, args).toString("utf8");
  });
}

// The batch command's copies for paths below root, run on a copy of root:
// a map from each copy's path below root to its bytes.
export function cliCopies(root, paths, { deep = false } = {}) {
  return onCopy(root, (copy) =>
    newFiles(copy, () => {
      try {
        execFileSync(tools.cli, ["--jobs", "1", ...(deep ? ["--deep"] : []), ...paths.map((p) => join(copy, p))],
                     { stdio: "ignore" });
      } catch {
        // exit status 1 for a file that could not be repaired; its copy is absent
      }
    }));
}

// What the batch command's summary counts for paths below root, run on a
// copy of root: { repaired, nothing, notSwf, failed }.
export function cliCounts(root, paths, { deep = false } = {}) {
  return onCopy(root, (copy) => {
    // Exit status 1 when a file is no SWF or failed: the summary is there all the same.
    const summary = spawnSync(tools.cli, ["--jobs", "1", ...(deep ? ["--deep"] : []), ...paths.map((p) => join(copy, p))],
                              { stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" }).stderr;
    const found = /(\d+) repaired, (\d+) with nothing to repair, (\d+) not SWF, (\d+) failed/.exec(summary);
    if (!found) throw new Error(`no summary from sorvane-cli: ${summary}`);
    const [repaired, nothing, notSwf, failed] = found.slice(1).map(Number);
    return { repaired, nothing, notSwf, failed };
  });
}

// The page's summary line for a drop's counts, in lang.
export function summaryLine({ repaired, nothing, notSwf, failed }, lang = "ja") {
  return lang === "en"
    ? `Summary: ${repaired} repaired, ${nothing} with nothing to repair, ${notSwf} not SWF, ${failed} failed`
    : `集計：修正${repaired}個、修正箇所なし${nothing}個、SWF以外${notSwf}個、失敗${failed}個`;
}

// text (a log) with lines[i] behind the done line of drop i, for each line
// that is not null.
export function withLinesAfterDone(text, lines, lang = "ja") {
  const done = lang === "en" ? "\r\n\r\nDone" : "\r\n\r\n完了";
  let drop = 0;
  return text.split(done).map((part, i) => {
    if (i === 0) return part;
    const line = lines[drop++];
    return line == null ? part : `\r\n${line}${part}`;
  }).join(done);
}

// The page's log for drops below root: the window's, with the summary line
// behind the done line of each drop of more than one file, counted by the
// batch command. Each path is counted apart: the batch command takes out a
// file named twice, and the window and the page repair it twice.
export function pageLog(root, drops, { deep = false, lang = "ja" } = {}) {
  const summaries = drops.map((drop) => {
    const counts = { repaired: 0, nothing: 0, notSwf: 0, failed: 0 };
    for (const path of drop) {
      for (const [key, n] of Object.entries(cliCounts(root, [path], { deep }))) counts[key] += n;
    }
    const files = counts.repaired + counts.nothing + counts.notSwf + counts.failed;
    return files > 1 ? summaryLine(counts, lang) : null;
  });
  return withLinesAfterDone(windowLog(root, drops, { deep, lang }), summaries, lang);
}

// The files that run() adds below top: a map from each one's path below top
// to its bytes.
function newFiles(top, run) {
  const files = (folder, into = []) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) files(path, into);
      else into.push(path);
    }
    return into;
  };
  const before = new Set(files(top));
  run();
  return new Map(files(top).filter((path) => !before.has(path)).map((path) => [relative(top, path), readFileSync(path)]));
}

export { copyFileSync, readFileSync, writeFileSync, join, execFileSync };
