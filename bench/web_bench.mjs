// The page against the batch command: one large CWS movie and one large FWS
// movie with one worker's work against sorvane-cli --jobs 1, 1,000 small
// movies with the whole worker pool against as many jobs, and 1,000 real
// movies of mixed sizes (the corpus widened, each movie several times; left
// out without the corpus) the same way. Each side runs
// on the same files in turns, one round of the batch command then one of
// the page (SORVANE_BENCH_ROUNDS rounds, 5 unless set), so that both see
// the same load of the machine; prints the median seconds of each and their
// ratio (page / batch command); asserts nothing.
//   bench/web.sh BUILD_DIR [cws] [fws] [small] [corpus]   (all unless named)
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { launch, makeMovie, openPage, serveSite, tempDir, waitIdle } from "../tests/web/harness.mjs";

const cli = process.env.SORVANE_CLI;
const named = process.argv.slice(2);
const wanted = (name) => named.length === 0 || named.includes(name);
const rounds = Math.max(1, Number(process.env.SORVANE_BENCH_ROUNDS || 5));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Rounds of the batch command and of the page in turns; their medians.
async function compare(label, cliArgs, page, files) {
  const batch = [];
  const web = [];
  for (let round = 0; round < rounds; round++) {
    batch.push(timeCli(cliArgs));
    web.push(await timePage(page, files));
  }
  const b = median(batch);
  const w = median(web);
  const list = (values) => values.map((v) => v.toFixed(2)).join(" ");
  console.log(`${label}: page ${w.toFixed(2)} s, ${["sorvane-cli", ...cliArgs.slice(0, 2)].join(" ")} ${b.toFixed(2)} s ` +
              `(medians of ${rounds}), ratio ${(w / b).toFixed(2)}`);
  console.log(`  rounds: page ${list(web)}; sorvane-cli ${list(batch)}`);
}

function timeCli(args) {
  const start = process.hrtime.bigint();
  execFileSync(cli, ["--quiet", ...args], { stdio: "ignore" });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// From the picker's change event to the drop's end, as the page's own clock
// sees it (the test driver's handing over of the files left out).
async function timePage(page, files) {
  await page.evaluate(() => {
    window.benchTimes = {};
    document.getElementById("pick").addEventListener("change", () => (window.benchTimes.start = performance.now()),
                                                     { capture: true, once: true });
    new MutationObserver((changes, observer) => {
      if (document.body.dataset.state !== "idle" || window.benchTimes.start === undefined) return;
      window.benchTimes.end = performance.now();
      observer.disconnect();
    }).observe(document.body, { attributes: true, attributeFilter: ["data-state"] });
  });
  await page.setInputFiles("#pick", files);
  await waitIdle(page, 1800000);
  const { start, end } = await page.evaluate(() => window.benchTimes);
  return (end - start) / 1000;
}

const work = tempDir("sorvane-web-bench-");
const browser = await launch();
const server = await serveSite();
try {
  const context = await browser.newContext();
  const page = await openPage(context, server.url);
  const workers = await page.evaluate(() => navigator.hardwareConcurrency);
  console.log(`page: ${workers} workers (navigator.hardwareConcurrency)`);

  const large = [
    ["cws", "32 MiB CWS", ["--signature", "C", "--tags", 524288, "--tag-size", 62, "--shapes", 500, "--vary", 1]],
    ["fws", "64 MiB FWS", ["--tags", 1048576, "--tag-size", 62, "--shapes", 1000]],
  ];
  for (const [key, name, options] of large) {
    if (!wanted(key)) continue;
    const movie = makeMovie(join(work, `${key}.swf`), ...options);
    await compare(name, ["--jobs", "1", movie], page, [movie]);
  }

  if (wanted("small")) {
    const small = join(work, "small");
    mkdirSync(small);
    const files = [];
    for (let i = 0; i < 1000; i++) {
      files.push(makeMovie(join(small, `m${String(i).padStart(4, "0")}.swf`), "--signature", "C", "--tags", 200,
                           "--shapes", 3, "--vary", 1));
    }
    await compare("1000 small CWS movies", ["--jobs", String(workers), ...files], page, files);
  }

  if (wanted("corpus")) {
    const corpus = process.env.SORVANE_CORPUS;
    if (!corpus || !existsSync(corpus)) {
      console.log("1000 real movies: skipped, no corpus");
    } else {
      const widened = join(work, "widened");
      execFileSync(process.env.SORVANE_WIDEN_CORPUS, [widened, corpus], { stdio: "ignore" });
      const movies = [];
      const walk = (folder) => {
        for (const name of readdirSync(folder).sort()) {
          const path = join(folder, name);
          if (statSync(path).isDirectory()) walk(path);
          else movies.push(path);
        }
      };
      walk(join(widened, "movies"));
      const real = join(work, "real");
      mkdirSync(real);
      const files = [];
      for (let i = 0; i < 1000 && movies.length > 0; i++) {
        const path = join(real, `r${String(i).padStart(4, "0")}.swf`);
        copyFileSync(movies[i % movies.length], path);
        files.push(path);
      }
      const kib = files.reduce((sum, file) => sum + statSync(file).size, 0) / 1024;
      await compare(`1000 real movies (${movies.length} of the corpus widened, ${kib.toFixed(0)} KiB)`,
                    ["--jobs", String(workers), ...files], page, files);
    }
  }
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
