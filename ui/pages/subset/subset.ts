// The subset store's actions: one font, a paged glyph collection, a debounced plan and the write.
import * as commands from '../../commands';
import { toErrorPayload } from '../../commands';
import { t } from '../../messages';
import {
  awaitingRightsConfirmation,
  initialSubsetState,
  recordRecentReport,
  requestRightsConfirmation,
  subsetState
} from '../../state/stores.svelte';
import { isObject, fileName } from '../../commands/values';
export { fileName };

export const PAGE_SIZE = 48;
export const PLAN_DELAY_MS = 250;
export const FONT_EXTENSIONS = ['otf', 'ttf', 'woff', 'woff2'];

export interface SubsetGlyph {
  gid: number;
  name: string;
  unicodes: number[];
}

export interface SubsetInventory {
  source: string;
  source_hash: string;
  family: string | null;
  style: string | null;
  glyphs: SubsetGlyph[];
  stylistic_sets: { tag: string; label: string | null }[];
  desktop_format: string | null;
}

export interface SubsetOutline {
  name: string;
  available: boolean;
  path: string;
  view_box: number[];
}

export interface SubsetPlan {
  additional_glyphs: string[];
  retained_glyphs: string[];
  removed_glyphs: string[];
  dropped_kerning_pairs: number;
  glyph_name_table_added: boolean;
}

export interface SubsetResult {
  output: string;
  report: string;
  verified: boolean;
  glyph_count: number;
}

/** What the screen keeps for itself; the screen actions clear parts of it. */
export interface SubsetScreen {
  sample: string;
  missing: number;
  dragActive: boolean;
  dropMessage: string | null;
}

export const initialScreen = (): SubsetScreen => ({ sample: '', missing: 0, dragActive: false, dropMessage: null });

type Obj = Record<string, unknown>;
const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export const inventory = () => subsetState.inventory as SubsetInventory | null;
export const plan = () => subsetState.plan as SubsetPlan | null;
export const outlines = () => subsetState.outlines as Record<string, SubsetOutline>;

/** The inventory's glyphs that carry a name; the engine's answer is read as it came. */
export function glyphsOf(inv: SubsetInventory | null): SubsetGlyph[] {
  if (!inv) return [];
  return list<SubsetGlyph>(inv.glyphs).filter((g) => isObject(g) && typeof g.name === 'string');
}

export const unicodesOf = (glyph: SubsetGlyph): number[] =>
  list<number>(glyph.unicodes).filter((cp) => Number.isInteger(cp) && cp >= 0);

export function stylisticSetsOf(inv: SubsetInventory | null): { tag: string; label: string | null }[] {
  if (!inv) return [];
  return list<{ tag: string; label: string | null }>(inv.stylistic_sets).filter(
    (s) => isObject(s) && typeof s.tag === 'string'
  );
}

const hex = (cp: number) => cp.toString(16).padStart(4, '0');

/** A code point as shown: "U+" and upper-case hexadecimal digits, at least four. */
export const codePointLabel = (cp: number) => `U+${hex(cp).toUpperCase()}`;

/** The file name of a path: the text after its last "/". */

// Only the newest answer of each kind counts.
let inspectGeneration = 0;
let planGeneration = 0;
let drawingGeneration = 0;
let planTimer: ReturnType<typeof setTimeout> | null = null;

function cancelPlanTimer(): void {
  if (planTimer !== null) clearTimeout(planTimer);
  planTimer = null;
}

// ---- Filtering and paging ----

export interface PageView {
  filtered: SubsetGlyph[];
  pageCount: number;
  current: number;
  glyphs: SubsetGlyph[];
}

export function matchesTerm(glyph: SubsetGlyph, term: string): boolean {
  if (term === '') return true;
  if (glyph.name.toLowerCase().includes(term)) return true;
  return unicodesOf(glyph).some((cp) => `u+${hex(cp)}`.includes(term));
}

/** The filtered glyphs, the page count and the glyphs of the page that is shown. */
export function pageView(state: {
  inventory: unknown;
  search: string;
  selectedOnly: boolean;
  selected: string[];
  page: number;
}): PageView {
  const term = state.search.trim().toLowerCase();
  const chosen = state.selectedOnly ? new Set(state.selected) : null;
  const filtered = glyphsOf(state.inventory as SubsetInventory | null).filter(
    (glyph) => matchesTerm(glyph, term) && (chosen === null || chosen.has(glyph.name))
  );
  const pageCount = Math.max(1, Math.ceil(filtered.length / PAGE_SIZE));
  const current = Math.max(0, Math.min(state.page, pageCount - 1));
  return { filtered, pageCount, current, glyphs: filtered.slice(current * PAGE_SIZE, (current + 1) * PAGE_SIZE) };
}

// ---- Store actions ----

export function resetSubset(): void {
  if (subsetState.writing) return;
  inspectGeneration += 1;
  planGeneration += 1;
  drawingGeneration += 1;
  cancelPlanTimer();
  const { outputDir, target, writing } = subsetState;
  Object.assign(subsetState, initialSubsetState(), { outputDir, target, writing });
}

export async function inspectSubsetSource(path: string): Promise<void> {
  if (subsetState.writing) return;
  resetSubset();
  const g = inspectGeneration;
  subsetState.loading = true;
  try {
    const answer = await commands.subsetRead('inspect', { source: path });
    if (g === inspectGeneration) subsetState.inventory = answer;
  } catch (error) {
    if (g === inspectGeneration) subsetState.error = toErrorPayload(error);
  } finally {
    if (g === inspectGeneration) subsetState.loading = false;
  }
}

export function setSubsetSelection(names: string[]): void {
  if (subsetState.writing) return;
  const known = new Set(glyphsOf(inventory()).map((g) => g.name));
  subsetState.selected = [...new Set(names)].filter((name) => known.has(name));
  scheduleSubsetPlan();
}

export function setStylisticSets(tags: string[] | null): void {
  if (subsetState.writing) return;
  subsetState.stylisticSets = tags === null ? null : [...new Set(tags)];
  scheduleSubsetPlan();
}

function selection() {
  return {
    glyphs: [...subsetState.selected],
    unicodes: [] as number[],
    stylistic_sets: subsetState.stylisticSets === null ? null : [...subsetState.stylisticSets]
  };
}

/** Drops the old plan at once and asks for a new one after a pause in changes. */
export function scheduleSubsetPlan(): void {
  subsetState.result = null;
  const g = ++planGeneration;
  cancelPlanTimer();
  subsetState.plan = null;
  subsetState.error = null;
  subsetState.planning = false;
  const inv = inventory();
  if (!inv || subsetState.selected.length === 0) return;
  const hash = inv.source_hash;
  const request = { source: inv.source, source_hash: hash, selection: selection() };
  subsetState.planning = true;
  planTimer = setTimeout(() => {
    planTimer = null;
    void requestPlan(g, request, hash);
  }, PLAN_DELAY_MS);
}

async function requestPlan(g: number, request: Obj, hash: string): Promise<void> {
  try {
    const answer = await commands.subsetRead('plan', request);
    if (g === planGeneration && isObject(answer) && answer.source_hash === hash) subsetState.plan = isObject(answer.plan) ? answer.plan : null;
  } catch (error) {
    if (g === planGeneration) subsetState.error = toErrorPayload(error);
  } finally {
    if (g === planGeneration) subsetState.planning = false;
  }
}

/** Asks the engine for the outlines of one page of glyphs. */
export async function drawGlyphPage(names: string[]): Promise<void> {
  const g = ++drawingGeneration;
  subsetState.outlines = {};
  subsetState.drawingError = null;
  const inv = inventory();
  if (!inv || names.length === 0) {
    subsetState.drawing = false;
    return;
  }
  subsetState.drawing = true;
  try {
    const answer = await commands.subsetRead('glyphs', {
      source: inv.source,
      source_hash: inv.source_hash,
      glyphs: names.slice(0, PAGE_SIZE)
    });
    if (g === drawingGeneration && isObject(answer) && answer.source_hash === inventory()?.source_hash) {
      const drawn: Record<string, SubsetOutline> = {};
      for (const entry of list<SubsetOutline>(answer.glyphs)) {
        if (isObject(entry) && typeof entry.name === 'string') drawn[entry.name] = entry;
      }
      subsetState.outlines = drawn;
    }
  } catch (error) {
    if (g === drawingGeneration) subsetState.drawingError = toErrorPayload(error);
  } finally {
    if (g === drawingGeneration) subsetState.drawing = false;
  }
}

export function canWrite(): boolean {
  const s = subsetState;
  return Boolean(inventory() && s.plan && !s.planning && !s.loading && !s.writing && s.outputDir);
}

export async function writeSubset(opener: HTMLElement | null = null): Promise<void> {
  if (!canWrite()) return;
  if (!requestRightsConfirmation(() => void writeSubset(opener), opener)) return;
  const inv = inventory()!;
  const request = {
    source: inv.source,
    source_hash: inv.source_hash,
    selection: selection(),
    output_dir: subsetState.outputDir,
    target: subsetState.target
  };
  subsetState.writing = true;
  subsetState.error = null;
  subsetState.result = null;
  try {
    const answer = (await commands.subsetWrite(request)) as unknown as SubsetResult;
    subsetState.result = answer;
    if (typeof answer.report === 'string') recordRecentReport(answer.report);
    if (answer.verified !== true) {
      subsetState.error = { code: 'subset_verification_failed', params: { output: answer.output } };
    }
  } catch (error) {
    subsetState.error = toErrorPayload(error);
  } finally {
    subsetState.writing = false;
  }
}

// ---- Selection rules ----

export function toggleGlyph(name: string): void {
  const selected = subsetState.selected;
  setSubsetSelection(selected.includes(name) ? selected.filter((n) => n !== name) : [...selected, name]);
}

/** Selects every glyph that encodes a character of the sample text; counts the characters left over. */
export function addCharactersFromText(screen: SubsetScreen): void {
  if (subsetState.writing) return;
  const wanted = new Set<number>();
  for (const character of screen.sample) wanted.add(character.codePointAt(0)!);
  const matched = glyphsOf(inventory()).filter((glyph) => unicodesOf(glyph).some((cp) => wanted.has(cp)));
  const covered = new Set(matched.flatMap(unicodesOf));
  screen.missing = [...wanted].filter((cp) => !covered.has(cp)).length;
  setSubsetSelection([...subsetState.selected, ...matched.map((glyph) => glyph.name)]);
}

export function toggleStylisticSet(tag: string): void {
  const current = subsetState.stylisticSets ?? stylisticSetsOf(inventory()).map((s) => s.tag);
  setStylisticSets(current.includes(tag) ? current.filter((t) => t !== tag) : [...current, tag]);
}

// ---- Screen actions ----

function clearText(screen: SubsetScreen): void {
  screen.sample = '';
  screen.missing = 0;
}

export async function chooseSubsetFont(screen: SubsetScreen): Promise<void> {
  if (subsetState.writing || subsetState.loading) return;
  let path: string | undefined;
  try {
    const answer = await commands.openDialog({
      multiple: false,
      directory: false,
      filters: [{ name: t('subset.font_files'), extensions: FONT_EXTENSIONS }]
    });
    path = commands.dialogPaths(answer)[0];
  } catch (error) {
    subsetState.error = toErrorPayload(error);
    return;
  }
  if (path === undefined) return;
  clearText(screen);
  screen.dropMessage = null;
  await inspectSubsetSource(path);
}

const FONT_NAME = /\.(otf|ttf|woff2?)$/i;

export async function dropSubsetPaths(screen: SubsetScreen, paths: string[]): Promise<void> {
  screen.dragActive = false;
  if (subsetState.writing || subsetState.loading || awaitingRightsConfirmation()) return;
  screen.dropMessage = null;
  if (paths.length !== 1 || typeof paths[0] !== 'string' || !FONT_NAME.test(paths[0])) {
    // the refusal replaces whatever an earlier drop left on screen
    subsetState.error = null;
    screen.dropMessage = 'subset.one_font_only';
    return;
  }
  clearText(screen);
  await inspectSubsetSource(paths[0]);
}

export async function chooseSubsetDestination(): Promise<void> {
  if (subsetState.writing) return;
  try {
    const answer = await commands.openDialog({
      multiple: false,
      directory: true,
      defaultPath: subsetState.outputDir || undefined
    });
    const path = commands.dialogPaths(answer)[0];
    if (path !== undefined && !subsetState.writing) subsetState.outputDir = path;
  } catch (error) {
    subsetState.error = toErrorPayload(error);
  }
}
