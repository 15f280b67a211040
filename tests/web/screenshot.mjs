// Photographs the page after two movies were picked, for the README
// (docs/web.png): node tests/web/screenshot.mjs OUT.png, with the same
// environment as the page's tests.
import { join } from "node:path";
import { launch, makeMovie, openPage, serveSite, tempDir, waitIdle } from "./harness.mjs";

const out = process.argv[2];
const browser = await launch();
const server = await serveSite();
try {
  const context = await browser.newContext({ viewport: { width: 900, height: 700 }, locale: "ja-JP" });
  const page = await openPage(context, server.url);
  const dir = tempDir();
  const movies = [
    makeMovie(join(dir, "ムービー.swf"), "--signature", "C", "--tags", 200, "--shapes", 3, "--vary", 1),
    makeMovie(join(dir, "title.swf"), "--tags", 40, "--shapes", 2),
  ];
  await page.setInputFiles("#pick", movies);
  await waitIdle(page);
  await page.waitForTimeout(200);
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  server.close();
}
