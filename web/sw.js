// Keeps the page's own files so that it opens with no network. The cache's
// name changes with every build (the build writes it in), and an older
// build's cache is removed once this one is active.
const cacheName = "@CACHE@";
const files = [
  "./", "index.html", "texts.js", "page.js", "worker.js", "zip.js", "crc32.js", "page.css", "manifest.webmanifest",
  "sorvane.js", "sorvane.wasm", "sorvane-32.png", "sorvane-48.png", "sorvane-256.png",
];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((key) => key !== cacheName).map((key) => caches.delete(key))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(
    caches.match(event.request, { ignoreSearch: true }).then((hit) => hit || fetch(event.request)),
  );
});
