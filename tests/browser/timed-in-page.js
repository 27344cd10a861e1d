// Runs in the page: calls `action` and answers how long until the page has drawn what it caused,
// the end of the last frame that shows a change of the page (entries drawn as they come near
// sight come a frame later). Shared by the browser tests and both page benchmarks.
async (action) => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let changed = false;
  const changes = new MutationObserver(() => (changed = true));
  changes.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const start = performance.now();
  action();
  await frame();
  let end = performance.now();
  changed = false;
  for (let i = 0; i < 30; i++) {
    await frame();
    if (!changed) break;
    changed = false;
    end = performance.now();
  }
  changes.disconnect();
  return end - start;
}
