import { untrack } from 'svelte';
import { inQuietSteps } from '../shell/quiet';
import { viewState } from '../state/stores.svelte';

// Long enough that the switch the user made is drawn and seen first; well before the user can
// act on what the switch showed.
const CATCH_UP_AFTER = 200;

/**
 * The shell's mode and layout as a page draws them. A page kept hidden behind another view takes
 * a change made there a moment later while the window is quiet, or when it is shown again,
 * whichever comes first: a switch on the page in sight does not also redraw the page behind it.
 * A change that comes with hiding the page (Transfer is shown in Advanced) it takes at once.
 */
export function pageLook(shown: () => boolean): { readonly basic: boolean; readonly tiles: boolean } {
  const held = $state({ mode: viewState.mode, layout: viewState.layout });
  let wasShown = untrack(shown);
  $effect.pre(() => {
    const { mode, layout } = viewState;
    const now = shown();
    const hiding = wasShown;
    wasShown = now;
    if (now || hiding) {
      held.mode = mode;
      held.layout = layout;
      return;
    }
    if (untrack(() => held.mode === mode && held.layout === layout)) return;
    return inQuietSteps(
      () => {
        held.mode = mode;
        held.layout = layout;
        return false;
      },
      { wait: CATCH_UP_AFTER }
    );
  });
  return {
    get basic() {
      return (shown() ? viewState.mode : held.mode) === 'basic';
    },
    get tiles() {
      return (shown() ? viewState.layout : held.layout) === 'tiles';
    }
  };
}
