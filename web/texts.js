// The page's own captions in English and Japanese, the language the page
// shows, and its switch. The language is the one last picked with the
// switch (kept in this browser's storage), else the first of the browser's
// languages that the page has, else English; the log's lines follow it.
// A classic script, so that it also runs when index.html is opened from the
// disk: a file:// address runs no module script, no worker and no fetch of
// the engine, and the page then says how to serve its folder instead.
"use strict";
(() => {
  const texts = {
    en: {
      heading: "Sorvane",
      language: "Language",
      help: "Drop SWF movies or folders on the log, or pick them. Repaired copies are named Fixed_<name>. Nothing leaves this computer.",
      pick: "Pick files",
      pickFolder: "Pick a folder",
      writeFolder: "Pick a folder and write the copies beside its movies",
      deep: "Deep repair (the counts of every shape)",
      onlyFailed: "Show only the files that failed",
      log: "Log",
      progress: "Progress of the drop",
      downloads: "Downloads",
      saveOne: (name) => `Download ${name}`,
      saveAll: (name, n) => `Download ${name} (${n} copies)`,
      noCopies: "No copies were made.",
      zipFailed: "The copies could not be put into one zip; download them one by one:",
      written: (n) => `${n} copies were written beside their movies.`,
      // The zip of a drop of several items: after the first, and how many follow it.
      zipOfMany: (first, more) => `${first}_and_${more}_more`,
      unserved: "This page does not run when it is opened as a file from the disk: from a file:// address the browser starts no worker and loads no WebAssembly. Serve this folder with a static web server and open the page from there. With Python, for example, run:",
      unservedOpen: "and open http://127.0.0.1:8017/ in the browser. Any other static server does as well. In the source tree, scripts/serve-web.sh serves the built page the same way.",
    },
    ja: {
      heading: "Sorvane",
      language: "言語",
      help: "SWFファイルやフォルダーをログにドロップするか、ボタンで選んでください。修正したコピーは Fixed_<名前> になります。ファイルがこのコンピューターの外に出ることはありません。",
      pick: "ファイルを選ぶ",
      pickFolder: "フォルダーを選ぶ",
      writeFolder: "フォルダーを選び、ムービーの隣にコピーを書き出す",
      deep: "深部修正（すべての図形の個数を修正）",
      onlyFailed: "失敗したファイルだけを表示",
      log: "ログ",
      progress: "ドロップの進み具合",
      downloads: "ダウンロード",
      saveOne: (name) => `${name} をダウンロード`,
      saveAll: (name, n) => `${name} をダウンロード（コピー${n}個）`,
      noCopies: "コピーは作られませんでした。",
      zipFailed: "コピーを一つの zip にできませんでした。一つずつダウンロードしてください：",
      written: (n) => `${n} 個のコピーを元のムービーの隣に書き出しました。`,
      zipOfMany: (first, more) => `${first}_ほか${more}件`,
      unserved: "このページはディスク上のファイルとして開くと動きません。file:// のアドレスでは、ブラウザーがワーカーを起動せず、WebAssembly も読み込まないためです。このフォルダーを静的な Web サーバーで配信し、そこからページを開いてください。たとえば Python では次のコマンドを実行し、",
      unservedOpen: "ブラウザーで http://127.0.0.1:8017/ を開きます。ほかの静的サーバーでもかまいません。ソースツリーでは scripts/serve-web.sh がビルドしたページを同じように配信します。",
    },
  };
  const kLanguageSetting = "sorvane.language";

  function stored() {
    try {
      const language = localStorage.getItem(kLanguageSetting);
      return language in texts ? language : null;
    } catch (_) {
      return null; // no storage
    }
  }
  function ofBrowser() {
    for (const tag of navigator.languages || [navigator.language]) {
      const language = String(tag).toLowerCase().split("-")[0];
      if (language in texts) return language;
    }
    return "en";
  }
  let current = stored() || ofBrowser();

  function show() {
    const words = texts[current];
    document.documentElement.lang = current;
    for (const node of document.querySelectorAll("[data-text]")) node.textContent = words[node.dataset.text];
    for (const node of document.querySelectorAll("[data-label]")) node.setAttribute("aria-label", words[node.dataset.label]);
    document.getElementById("language").value = current;
  }

  // The folder of this page as a shell argument, for the command that serves
  // it: quoted for a POSIX shell, or for Windows when the path has a drive
  // letter or a server.
  function servedFolder() {
    let path = decodeURIComponent(location.pathname).replace(/\/[^/]*$/, "");
    const drive = /^\/[A-Za-z]:/.test(path);
    if (!drive && !location.host) return `'${(path || "/").replace(/'/g, "'\\''")}'`;
    if (drive) path = path.slice(1);
    if (location.host) path = `//${location.host}${path}`;
    path = path.replace(/\//g, "\\");
    return `"${path.endsWith(":") ? path + "\\" : path}"`;
  }

  globalThis.sorvaneTexts = {
    // "en" or "ja".
    get language() {
      return current;
    },
    // The captions in the page's language.
    get words() {
      return texts[current];
    },
  };

  show();
  document.getElementById("language").addEventListener("change", (event) => {
    current = event.target.value in texts ? event.target.value : current;
    try {
      localStorage.setItem(kLanguageSetting, current);
    } catch (_) {
      // kept for this visit only
    }
    show();
  });

  if (location.protocol === "file:") {
    document.getElementById("serve-command").textContent =
      `python3 -m http.server --bind 127.0.0.1 --directory ${servedFolder()} 8017`;
    document.getElementById("unserved").hidden = false;
    document.body.dataset.state = "unserved";
  }
})();
