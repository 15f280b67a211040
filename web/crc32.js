// CRC-32 (the one zip and PNG use: reflected, polynomial 0xEDB88320) as
// globalThis.sorvaneCrc32(bytes). A script with no imports or exports, so
// that the workers load it with importScripts and the zip module imports
// it: the workers work out their copies' sums, off the page's thread.
"use strict";
(() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  globalThis.sorvaneCrc32 = (bytes) => {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
})();
