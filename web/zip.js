// A zip archive of stored (not compressed) entries, made as a Blob from the
// entries' bytes or Blobs without copying them. Names are UTF-8 (general
// purpose flag bit 11), so Japanese names open as they are. Entries and the
// archive stay below 4 GiB and 65535 entries (no ZIP64).
import "./crc32.js";

const kLimit = 0xffffffff;

const crc32 = globalThis.sorvaneCrc32;

// DOS date and time of now, as zip headers hold them.
function dosTime(date) {
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// entries: [{ name: "folder/Fixed_a.swf", bytes, crc }], bytes a Uint8Array or
// a Blob, crc their CRC-32 (worked out here for a Uint8Array that comes
// without it; a Blob must bring it). Returns a Blob,
// or throws RangeError when the archive would pass what a zip without
// ZIP64 can hold.
export function makeZip(entries, now = new Date()) {
  if (entries.length > 0xffff) throw new RangeError("too many entries for a zip");
  const encoder = new TextEncoder();
  const { time, date } = dosTime(now);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const isBlob = entry.bytes instanceof Blob;
    const size = isBlob ? entry.bytes.size : entry.bytes.length;
    if (entry.crc === undefined && isBlob) throw new TypeError("a Blob entry without its CRC-32");
    const crc = entry.crc ?? crc32(entry.bytes);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 10, true); // version needed: stored entries
    local.setUint16(6, 0x0800, true); // UTF-8 names
    local.setUint16(8, 0, true); // stored
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, size, true);
    local.setUint32(22, size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    const head = new DataView(new ArrayBuffer(46));
    head.setUint32(0, 0x02014b50, true);
    head.setUint16(4, 0x031e, true); // made by: Unix, 3.0
    head.setUint16(6, 10, true);
    head.setUint16(8, 0x0800, true);
    head.setUint16(10, 0, true);
    head.setUint16(12, time, true);
    head.setUint16(14, date, true);
    head.setUint32(16, crc, true);
    head.setUint32(20, size, true);
    head.setUint32(24, size, true);
    head.setUint16(28, name.length, true);
    head.setUint32(38, (0o100644 << 16) >>> 0, true); // a regular file, rw-r--r--
    head.setUint32(42, offset, true);
    parts.push(local, name, entry.bytes);
    central.push(head, name);
    offset += 30 + name.length + size;
    if (offset > kLimit) throw new RangeError("too large for a zip");
  }
  const centralSize = central.reduce((sum, part) => sum + part.byteLength, 0);
  if (offset + centralSize > kLimit) throw new RangeError("too large for a zip");
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], { type: "application/zip" });
}
