// Idle work of the page (the font warm-up, drawing list entries the other way) goes in short
// steps, one a frame, and only while the user leaves the page alone: a step that ran just as
// the user clicked would hold the click's answer.

/** How long idle work waits after the user's last input. */
export const QUIET_AFTER_INPUT = 500;
const INPUTS = ['pointerdown', 'keydown', 'click', 'input', 'wheel', 'scroll'] as const;

/**
 * Runs `step` once a frame, each time the page has been left alone for QUIET_AFTER_INPUT,
 * until it answers false; answers a stop. `then` runs once the steps are through or stopped.
 * `wait`: how long the first step waits at least, for steps that follow what the user just did.
 */
export function inQuietSteps(
  step: () => boolean,
  { doc = document, then, wait = 0 }: { doc?: Document; then?: () => void; wait?: number } = {}
): () => void {
  let quietFrom = performance.now() + wait;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let over = false;
  const input = () => (quietFrom = performance.now() + QUIET_AFTER_INPUT);
  for (const type of INPUTS) doc.addEventListener(type, input, { capture: true, passive: true });
  const end = () => {
    if (over) return;
    over = true;
    clearTimeout(timer);
    for (const type of INPUTS) doc.removeEventListener(type, input, { capture: true });
    then?.();
  };
  const next = (ms: number) => (timer = setTimeout(() => requestAnimationFrame(run), ms));
  const run = () => {
    if (over) return;
    const left = quietFrom - performance.now();
    if (left > 0) next(left);
    else if (step()) next(0);
    else end();
  };
  next(0);
  return end;
}
