// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as storage from '../state/storage';
import { requestRightsConfirmation, resetStoresForTests, rightsConfirmation } from '../state/stores.svelte';
import RightsConfirmationDialog from './RightsConfirmationDialog.svelte';

let component: ReturnType<typeof mount> | null = null;
let opener: HTMLButtonElement;

beforeEach(() => {
  localStorage.clear();
  storage.useStorageForTests(undefined);
  resetStoresForTests();
  document.body.innerHTML = '';
  opener = document.createElement('button');
  document.body.append(opener);
  component = mount(RightsConfirmationDialog, { target: document.body });
  flushSync();
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
});

const dialog = () => document.querySelector<HTMLDialogElement>('[data-testid="rights-confirmation"]')!;
const checkbox = () => document.querySelector<HTMLInputElement>('[data-testid="rights-confirmation-check"]')!;
const continueButton = () => document.querySelector<HTMLButtonElement>('[data-testid="rights-confirmation-continue"]')!;

function askToWrite(log: string[]) {
  const write = () => {
    if (requestRightsConfirmation(write, opener)) log.push('write');
  };
  write();
  flushSync();
}

describe('rights confirmation dialog', () => {
  it('opens for a pending write, needs the tick, stores the confirmation and runs the write once', () => {
    const log: string[] = [];
    askToWrite(log);
    expect(dialog().open).toBe(true);
    expect(document.activeElement).toBe(checkbox());
    expect(continueButton().disabled).toBe(true);
    checkbox().click();
    flushSync();
    expect(continueButton().disabled).toBe(false);
    continueButton().click();
    flushSync();
    expect(log).toEqual(['write']);
    expect(dialog().open).toBe(false);
    expect(document.activeElement).toBe(opener);
    expect(JSON.parse(localStorage.getItem(storage.RIGHTS_KEY)!).version).toBe(1);
    askToWrite(log);
    expect(log).toEqual(['write', 'write']);
    expect(dialog().open).toBe(false);
  });

  it('drops the write on cancel and resets the tick when asked again', () => {
    const log: string[] = [];
    askToWrite(log);
    checkbox().click();
    flushSync();
    dialog().querySelector<HTMLButtonElement>('.dialog-footer .button-secondary')!.click();
    flushSync();
    expect(rightsConfirmation.pending).toBeNull();
    expect(dialog().open).toBe(false);
    expect(log).toEqual([]);
    expect(localStorage.getItem(storage.RIGHTS_KEY)).toBeNull();
    askToWrite(log);
    expect(dialog().open).toBe(true);
    expect(checkbox().checked).toBe(false);
  });

  it('treats Escape like cancel', () => {
    const log: string[] = [];
    askToWrite(log);
    dialog().dispatchEvent(new Event('cancel', { cancelable: true }));
    flushSync();
    expect(rightsConfirmation.pending).toBeNull();
    expect(dialog().open).toBe(false);
    expect(log).toEqual([]);
  });
});

describe('settings dialog', () => {
  it('follows settingsOpen and returns the focus to the entry when its opener is gone', async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('offline')));
    const { appState } = await import('../state/stores.svelte');
    const SettingsDialog = (await import('./SettingsDialog.svelte')).default;
    const settings = mount(SettingsDialog, { target: document.body });
    try {
      flushSync();
      const transient = document.createElement('button');
      document.body.append(transient);
      appState.settingsReturnFocus = transient;
      appState.settingsOpen = true;
      flushSync();
      const panel = document.querySelector<HTMLDialogElement>('[data-testid="settings-dialog"]')!;
      expect(panel.open).toBe(true);
      transient.remove();
      panel.querySelector<HTMLButtonElement>('.dialog-close')!.click();
      flushSync();
      expect(panel.open).toBe(false);
      expect(appState.settingsOpen).toBe(false);
      expect(appState.settingsReturnFocus).toBeNull();
      expect(document.activeElement).toBe(document.querySelector('[data-testid="settings-entry"]'));
    } finally {
      unmount(settings);
      vi.unstubAllGlobals();
    }
  });
});
