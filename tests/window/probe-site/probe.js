// Exercises the window shell from inside the page and reports what it saw.
const post = (message) =>
  window.webkit.messageHandlers.brelvane.postMessage(JSON.stringify(message)).then(JSON.parse);

// Quitting during a run: start one through the real commands, then close the window.
if ((await post({ kind: "command", name: "mode", args: {} })).ok === "quit") {
  const request = {
    paths: ["/probe/a.otf"], target: "otf", out_dir: "/probe/out", report: "/probe/out/r.json",
    compress_kerning: true, legacy_kern: false, relink_family: false, subset: null,
  };
  const started = await post({ kind: "command", name: "convert", args: { request } });
  await post({ kind: "command", name: "close_window", args: started });
  await new Promise(() => {});
}

const r = {};
r.inline = window.inlineRan === true;
try {
  eval("1");
  r.eval_blocked = false;
} catch (e) {
  r.eval_blocked = true;
}
const injected = document.createElement("script");
injected.textContent = "window.injected = true";
document.head.appendChild(injected);
r.injected_blocked = window.injected !== true;
r.styled = getComputedStyle(document.getElementById("styled")).color;
r.echo = await post({ kind: "command", name: "echo", args: { b: 1, a: [2], b: 3 } });
r.unknown = await post({ kind: "command", name: "nope", args: {} });
// Records sent once and then named: the second message carries only their names.
const naming = (kept, define) => ({
  message: { kind: "command", name: "echo", args: { faces: [null, null] } }, kept, define,
});
const both = { "/args/faces/0": "probe.1", "/args/faces/1": "probe.2" };
r.kept_first = await post(naming(both, { "probe.1": { id: 1 }, "probe.2": { id: 2 } }));
r.kept_again = await post(naming(both, {}));
r.kept_unknown = await post(naming({ "/args/faces/0": "probe.1", "/args/faces/1": "probe.9" }, {}));
r.bytes = await post({ kind: "command", name: "bytes", args: {} });
r.later = await post({ kind: "command", name: "later", args: {} });
r.save = await post({ kind: "service", service: "dialog", op: "save", args: {} });
r.file_url = await post({
  kind: "service", service: "opener", op: "open_url", args: { url: "file:///etc/passwd" },
});
r.geometry = await post({ kind: "service", service: "window", op: "geometry", args: {} });
const event = new Promise((resolve) => {
  window.__brelvane_event = (name, payload) => resolve({ name, payload });
});
await post({ kind: "command", name: "emit", args: {} });
r.event = await event;
// A payload written as text keeps its member order on the way to the page.
const text_event = new Promise((resolve) => {
  window.__brelvane_event = (name, payload) => resolve({ name, keys: Object.keys(payload) });
});
await post({ kind: "command", name: "emit_text", args: {} });
r.text_event = await text_event;
r.stored = localStorage.getItem("probe");
localStorage.setItem("probe", "kept");
r.favicon = (await fetch("/favicon.png")).headers.get("content-type");
r.fallback = (await fetch("/_app/immutable/missing.js")).headers.get("content-security-policy");
r.opened = await post({
  kind: "service", service: "opener", op: "open_url", args: { url: "https://example.org/opened" },
});
// Real clicks from the native side: a "_blank" link, a ctrl-click and a "_blank" link of
// another protocol, which stays with the page.
for (const [id, ctrl] of [["blank", false], ["ctrl", true], ["ftp", false]]) {
  const box = document.getElementById(id).getBoundingClientRect();
  await post({
    kind: "command", name: "click_at", args: { x: box.x + box.width / 2, y: box.y + box.height / 2, ctrl },
  });
}
for (let i = 0; i < 20; i++) await post({ kind: "command", name: "later", args: {} });
r.location = location.href;

// Open dialogs, answered by the native side as a user would.
const dialog = (args, answer) => {
  const pending = post({ kind: "service", service: "dialog", op: "open", args });
  return post({ kind: "command", name: "answer_dialog", args: answer }).then(() => pending);
};
const filters = [{ name: "Fonts", extensions: ["otf", "ttf"] }];
r.dialog_files = await dialog({ multiple: true, directory: false, filters }, { folder: "many", all: true });
r.dialog_file = await dialog({ multiple: false, directory: false, filters }, { pick: "b.ttf" });
r.dialog_folder = await dialog({ multiple: false, directory: true, filters: [] }, { folder: "fonts" });
r.dialog_cancel = await dialog({ multiple: true, directory: false, filters }, { cancel: true });
await post({ kind: "command", name: "print", args: {} });
r.print_dialog = await post({ kind: "command", name: "answer_print", args: {} });
r.dialog_bad = await post({ kind: "service", service: "dialog", op: "open", args: { multiple: 1 } });

// Native file drags from another window onto the page. The pointer lets go only once the page
// has seen the drag enter; a wait that sees nothing ends after 30 s and the check tells.
const watchDrags = (seen) => {
  let waiting = null;
  window.__brelvane_event = (name, payload) => {
    if (name !== "brelvane://drag") return;
    seen.push(payload);
    if (waiting && payload.type === waiting.type) waiting.resolve();
  };
  return (type) =>
    new Promise((resolve) => {
      if (seen.some((e) => e.type === type)) return resolve();
      waiting = { type, resolve };
      setTimeout(resolve, 30000);
    });
};
const settle = async (rounds) => {
  for (let i = 0; i < rounds; i++) await post({ kind: "command", name: "later", args: {} });
};

r.drags = [];
let until = watchDrags(r.drags);
await post({ kind: "command", name: "drag_files", args: { x: 300, y: 200 } });
await until("enter");
await post({ kind: "command", name: "release_drag", args: {} });
await until("drop");
r.drop_geometry = await post({ kind: "service", service: "window", op: "geometry", args: {} });
await settle(5);

// A drag that enters and leaves again without dropping.
r.passing = [];
until = watchDrags(r.passing);
await post({ kind: "command", name: "drag_files", args: { x: 300, y: 200 } });
await until("enter");
await post({ kind: "command", name: "release_drag", args: { away: true } });
await until("leave");
await settle(20);
await post({ kind: "command", name: "report", args: r });
