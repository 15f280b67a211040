// A zip archive of stored (not compressed) entries, made as a Blob from the
// entries' bytes or Blobs without copying them. Names are UTF-8 (general
// purpose flag bit 11), so Japanese names open as they are. From 65,535
// entries or 4 GiB on the archive is ZIP64: the end record of ZIP64 and its
// locator in front of the classic end record, and for each entry whose size
// or offset passes 32 bits the ZIP64 extra field with exactly those values.
import "./crc32.js";

const kMax16 = 0xffff;
const kMax32 = 0xffffffff;
const kZip64Version = 45; // version needed to extract ZIP64 records
const kStoredVersion = 10;

const crc32 = globalThis.sorvaneCrc32;

// DOS date and time of now, as zip headers hold them.
function dosTime(date) {
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// The ZIP64 extra field (header 0x0001) holding values, 8 bytes each, in the
// order the format fixes: size, compressed size, local header's offset.
function zip64Extra(values) {
  const extra = new DataView(new ArrayBuffer(4 + 8 * values.length));
  extra.setUint16(0, 0x0001, true);
  extra.setUint16(2, 8 * values.length, true);
  values.forEach((value, i) => extra.setBigUint64(4 + 8 * i, BigInt(value), true));
  return extra;
}

// What a zip entry's name may not hold, each with the visible stand-in that
// takes its place: the name is relative, its parts are separated by "/",
// none is empty, "." or "..", none begins with a drive letter ("C:"), and
// none holds a backslash, which Windows and some extractors read as a
// separator. Control characters (C0, DEL, C1) and bidirectional controls
// (which show the name in another order) become "[U+XXXX]".
const kControls = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;
function cleanPart(part) {
  if (part === "") return "\uff3f"; // FULLWIDTH LOW LINE
  if (part === ".") return "\uff0e"; // FULLWIDTH FULL STOP
  if (part === "..") return "\uff0e\uff0e";
  let clean = part
    .replace(/\\/g, "\uff3c") // FULLWIDTH REVERSE SOLIDUS
    .replace(kControls, (c) => `[U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}]`);
  if (/^[A-Za-z]:/.test(clean)) clean = clean[0] + "\uff1a" + clean.slice(2); // FULLWIDTH COLON
  return clean;
}

// name ("folder/sub/Fixed_a.swf") as a zip entry may hold it.
export function cleanEntryName(name) {
  return name.split("/").map(cleanPart).join("/");
}

// The longest name cleanFileName leaves, in UTF-16 code units: file systems
// take 255 bytes or characters, and a browser adds " (1)" to a name taken.
const kMostNameUnits = 120;

// name as a file's name that Windows, macOS and Linux can all save: a
// separator, a character Windows refuses (: * ? " < > |) or a control
// character becomes "_", and so does a leading dot (a hidden name); spaces
// and dots at the end of the stem go (Windows drops them), and a long stem is
// cut, keeping the extension.
export function cleanFileName(name) {
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot) : "";
  let stem = (dot > 0 ? name.slice(0, dot) : name).replace(/[\\/:*?"<>|]/g, "_").replace(kControls, "_");
  stem = stem.replace(/^\./, "_").replace(/[. ]+$/, "");
  const room = kMostNameUnits - extension.length;
  if (stem.length > room) stem = stem.slice(0, room).replace(/[\ud800-\udbff]$/, "");
  return (stem || "_") + extension;
}

// entries: [{ name: "folder/Fixed_a.swf", bytes, crc }], bytes a Uint8Array or
// a Blob, crc their CRC-32 (worked out here for a Uint8Array that comes
// without it; a Blob must bring it). Names are taken as they are (see
// cleanEntryName). Returns a Blob.
export function makeZip(entries, now = new Date()) {
  return new Blob(zipParts(entries, now), { type: "application/zip" });
}

// The archive as the list of its parts in order: the records (DataViews and
// the names' bytes) with each entry's bytes between them as given. bytes may
// be anything with a size when crc comes with it.
export function zipParts(entries, now = new Date()) {
  const encoder = new TextEncoder();
  const { time, date } = dosTime(now);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    if (name.length > kMax16) throw new RangeError("a name too long for a zip");
    const isArray = entry.bytes instanceof Uint8Array;
    const size = isArray ? entry.bytes.length : entry.bytes.size;
    if (entry.crc === undefined && !isArray) throw new TypeError("a Blob entry without its CRC-32");
    const crc = entry.crc ?? crc32(entry.bytes);
    // The local header's extra field holds both sizes or none.
    const localExtra = size >= kMax32 ? zip64Extra([size, size]) : null;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, localExtra ? kZip64Version : kStoredVersion, true);
    local.setUint16(6, 0x0800, true); // UTF-8 names
    local.setUint16(8, 0, true); // stored
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, localExtra ? kMax32 : size, true);
    local.setUint32(22, localExtra ? kMax32 : size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, localExtra ? localExtra.byteLength : 0, true);
    // The central header's extra field holds only what its fields cannot.
    const wide = [];
    if (size >= kMax32) wide.push(size, size);
    if (offset >= kMax32) wide.push(offset);
    const centralExtra = wide.length > 0 ? zip64Extra(wide) : null;
    const head = new DataView(new ArrayBuffer(46));
    const version = centralExtra ? kZip64Version : kStoredVersion;
    head.setUint32(0, 0x02014b50, true);
    head.setUint16(4, 0x0300 | (centralExtra ? kZip64Version : 30), true); // made by: Unix
    head.setUint16(6, version, true);
    head.setUint16(8, 0x0800, true);
    head.setUint16(10, 0, true);
    head.setUint16(12, time, true);
    head.setUint16(14, date, true);
    head.setUint32(16, crc, true);
    head.setUint32(20, size >= kMax32 ? kMax32 : size, true);
    head.setUint32(24, size >= kMax32 ? kMax32 : size, true);
    head.setUint16(28, name.length, true);
    head.setUint16(30, centralExtra ? centralExtra.byteLength : 0, true);
    head.setUint32(38, (0o100644 << 16) >>> 0, true); // a regular file, rw-r--r--
    head.setUint32(42, offset >= kMax32 ? kMax32 : offset, true);
    parts.push(local, name, ...(localExtra ? [localExtra] : []), entry.bytes);
    central.push(head, name, ...(centralExtra ? [centralExtra] : []));
    offset += 30 + name.length + (localExtra ? localExtra.byteLength : 0) + size;
  }
  const centralSize = central.reduce((sum, part) => sum + part.byteLength, 0);
  const count = entries.length;
  const tail = [];
  // 0xFFFF and 0xFFFFFFFF themselves tell a reader to look for ZIP64 records.
  const large = count >= kMax16 || centralSize >= kMax32 || offset >= kMax32;
  if (large) {
    const record = new DataView(new ArrayBuffer(56));
    record.setUint32(0, 0x06064b50, true);
    record.setBigUint64(4, 44n, true); // the size of the rest of the record
    record.setUint16(12, 0x0300 | kZip64Version, true);
    record.setUint16(14, kZip64Version, true);
    record.setBigUint64(24, BigInt(count), true); // entries on this disk
    record.setBigUint64(32, BigInt(count), true);
    record.setBigUint64(40, BigInt(centralSize), true);
    record.setBigUint64(48, BigInt(offset), true);
    const locator = new DataView(new ArrayBuffer(20));
    locator.setUint32(0, 0x07064b50, true);
    locator.setBigUint64(8, BigInt(offset + centralSize), true);
    locator.setUint32(16, 1, true); // one disk
    tail.push(record, locator);
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, Math.min(count, kMax16), true);
  end.setUint16(10, Math.min(count, kMax16), true);
  end.setUint32(12, Math.min(centralSize, kMax32), true);
  end.setUint32(16, Math.min(offset, kMax32), true);
  tail.push(end);
  return [...parts, ...central, ...tail];
}
