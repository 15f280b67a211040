// The module under node with its memory held to 64 MiB: a movie whose copy
// cannot fit gets the too-large line, and the next file is repaired as
// before. The same code runs in the page's workers with a memory of 4 GiB.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { test } from "node:test";
import { cliCopies, makeMovie, tempDir, windowLog } from "./harness.mjs";

test("a movie beyond the module's memory gets the too-large line, and the next file is repaired", async () => {
  const createSorvane = createRequire(import.meta.url)(process.env.SORVANE_NODE_64M);
  let text = "";
  const module = await createSorvane({
    onLog: (event) => {
      if (event.kind === "append") text += "\r\n" + event.text;
      else text = text.slice(0, -4) + (event.kind === "finish" ? "100%" : String(event.percent).padStart(3, " ").slice(-3) + "%");
    },
  });
  const folder = tempDir();
  // 80 MiB of movie: more than the whole memory.
  const files = ["large.swf", "small.swf"];
  makeMovie(join(folder, "large.swf"), "--tags", 1310720, "--tag-size", 62, "--shapes", 10);
  makeMovie(join(folder, "small.swf"), "--tags", 20, "--shapes", 2);
  module.FS.mkdir("/w");
  for (const name of files) {
    module.FS.writeFile(`/w/${name}`, readFileSync(join(folder, name)));
    module.ccall("sorvane_fix", "number", ["string", "number", "string"], [`/w/${name}`, 0, ""]);
    module.FS.unlink(`/w/${name}`);
  }
  assert.equal(text.split("\r\n\r\n")[1], "読込：[large.swf]\r\n　ファイルが大きすぎます");
  // The next file's lines and copy are the window's and the batch command's.
  const windowLines = windowLog(folder, [["small.swf"]]).split("\r\n\r\n");
  assert.equal(text.split("\r\n\r\n")[2], windowLines[windowLines.length - 2]);
  const copy = module.FS.readFile("/w/Fixed_small.swf");
  assert.ok(Buffer.from(copy).equals(cliCopies(folder, ["small.swf"]).get("Fixed_small.swf")));
});
