// The page against the batch command: one large CWS movie and one large FWS
// movie with one worker's work against sorvane-cli --jobs 1, and 1,000 small
// movies with the whole worker pool against as many jobs. Prints the
// seconds of each and their ratio (page / batch command); asserts nothing.
//   bench/web.sh BUILD_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launch, makeMovie, openPage, serveSite, tempDir, waitIdle } from "../tests/web/harness.mjs";

const cli = process.env.SORVANE_CLI;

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

  const cws = makeMovie(join(work, "cws32.swf"), "--signature", "C", "--tags", 524288, "--tag-size", 62,
                        "--shapes", 500, "--vary", 1);
  const fws = makeMovie(join(work, "fws64.swf"), "--tags", 1048576, "--tag-size", 62, "--shapes", 1000);
  for (const [name, movie] of [["32 MiB CWS", cws], ["64 MiB FWS", fws]]) {
    const batch = timeCli(["--jobs", "1", movie]);
    const web = await timePage(page, [movie]);
    console.log(`${name}: page ${web.toFixed(2)} s, sorvane-cli --jobs 1 ${batch.toFixed(2)} s, ratio ${(web / batch).toFixed(2)}`);
  }

  const small = join(work, "small");
  mkdirSync(small);
  const files = [];
  for (let i = 0; i < 1000; i++) {
    files.push(makeMovie(join(small, `m${String(i).padStart(4, "0")}.swf`), "--signature", "C", "--tags", 200,
                         "--shapes", 3, "--vary", 1));
  }
  const batch = timeCli(["--jobs", String(workers), ...files]);
  const web = await timePage(page, files);
  console.log(`1000 small CWS movies: page ${web.toFixed(2)} s, sorvane-cli --jobs ${workers} ${batch.toFixed(2)} s, ` +
              `ratio ${(web / batch).toFixed(2)}`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
