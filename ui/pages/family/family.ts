// The family store's actions: adding, detection, naming, grouping, planning, writing and run events.
import * as commands from '../../commands';
import {
  refusalToInspectedError,
  toErrorPayload,
  type FamilyCandidate,
  type FamilyEdit,
  type FamilyFaceFacts,
  type FamilyGroup,
  type FamilyInspectedError,
  type FamilyPlan,
  type FamilySession,
  type FamilyWriteRequest,
  type RunFinished,
  type RunProgress
} from '../../commands';
import { t } from '../../messages';
import { familyRouter, setRunHandlers } from '../../state/runs';
import {
  awaitingRightsConfirmation,
  familyGroupConfirmations,
  familyState,
  initialFamilyState,
  recordRecentReport,
  replanIfStale,
  requestRightsConfirmation,
  setFamilyReplan,
  viewState,
  type FamilyFileEntry
} from '../../state/stores.svelte';
import { asReceived, fileName, isObject } from '../../commands/values';
import { keepWhole } from '../../commands/json';
import { familyLookup } from './lookup.svelte';
import { copyToClipboard, extractedFolderOf } from '../shared';
export { fileName };

export const FONT_EXTENSIONS = ['otf', 'ttf', 'ttc', 'otc', 'woff', 'woff2', 'pfb', 'pfa', 'suit', 'dfont', 'lwfn', 'zip'];
export const REPLAN_DELAY_MS = 120;
// Members of a face's facts that only go back to the native side: the page holds faces without them.
const SENT_BACK_ONLY = ['glyph_names', 'unicode_points'];

type Obj = Record<string, unknown>;

// Stops a write start whose fresh plan is not valid.
const NOT_WRITABLE = Symbol('not writable');

// Page-wide values that clearing never resets.
let manualCounter = 1;
let planGeneration = 0;
let scanGeneration = 0;
let replanTimer: ReturnType<typeof setTimeout> | null = null;

export function isFace(inspected: unknown): inspected is FamilyFaceFacts {
  return isObject(inspected) && !Object.hasOwn(inspected, 'error');
}

export function isFailure(inspected: unknown): inspected is FamilyInspectedError {
  return isObject(inspected) && Object.hasOwn(inspected, 'error');
}


export const running = () => familyState.starting || familyState.runId !== null;

/** The session's faces: the good faces in file order, as received. */
export function goodFaces(): FamilyFaceFacts[] {
  const faces: FamilyFaceFacts[] = [];
  for (const entry of familyState.files) if (isFace(entry.inspected)) faces.push(entry.inspected);
  return faces;
}

export function faceFacts(faceId: string): FamilyFaceFacts | null {
  const inspected = familyLookup.entries.get(faceId)?.inspected;
  return isFace(inspected) ? inspected : null;
}

export const entryOfFace = (faceId: string): FamilyFileEntry | null => familyLookup.entries.get(faceId) ?? null;
export const editOf = (faceId: string) => familyLookup.edits.get(faceId) ?? null;
export const groupOf = (faceId: string) => familyLookup.groups.byFace.get(faceId) ?? null;
const groupById = (id: string) => familyLookup.groups.byId.get(id) ?? null;

export function session(): FamilySession {
  return {
    faces: goodFaces(),
    edits: familyState.edits.map((edit) => ({ ...edit })),
    installed_scan: familyState.installedScan
  };
}

export function writeRequest(): FamilyWriteRequest {
  return {
    session: session(),
    out_dir: familyState.outputDir,
    report: commands.reportPathIn(familyState.outputDir, 'family')
  };
}

const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

// Group confirmations.

export const confirmationKey = (group: FamilyGroup) => JSON.stringify([...group.faceIds].sort());

export const isConfirmed = (group: FamilyGroup) => familyGroupConfirmations[group.id] === confirmationKey(group);

export function setGroupConfirmed(group: FamilyGroup, confirmed: boolean): void {
  if (confirmed) familyGroupConfirmations[group.id] = confirmationKey(group);
  else delete familyGroupConfirmations[group.id];
}

export function clearGroupConfirmations(): void {
  for (const key of Object.keys(familyGroupConfirmations)) delete familyGroupConfirmations[key];
}

// Names.

/** The family name all faces of the group share (no edit counts as ""), else "". */
export function commonFamilyName(group: FamilyGroup): string {
  const names = new Set(group.faceIds.map((id) => editOf(id)?.family_name ?? ''));
  return names.size === 1 ? [...names][0] : '';
}

/** Whether the group's faces carry more than one family name. */
export const namesDiffer = (group: FamilyGroup) =>
  new Set(group.faceIds.map((id) => editOf(id)?.family_name ?? '')).size > 1;

/** Whether a name says anything: blanks, control characters and signs alone are no name. */
const saysSomething = (name: string | undefined) => /[\p{L}\p{N}]/u.test(name ?? '');

export function displayName(group: FamilyGroup): string {
  return [commonFamilyName(group), group.suggestedFamily].find(saysSomething) ?? t('family.mixed_family_names');
}

const STYLE_WORDS = new Set([
  'thin', 'extralight', 'ultralight', 'light', 'regular', 'book', 'medium', 'semibold', 'demibold', 'bold',
  'extrabold', 'ultrabold', 'black', 'heavy', 'condensed', 'semicondensed', 'expanded', 'semiexpanded',
  'italic', 'oblique', 'display', 'text', 'caption'
]);
const SEPARATOR = '[\\s._-]';

/** Splits a name into words: no extension, CamelCase apart, "Semi Bold" as one word. */
export function nameWords(text: string): string[] {
  return text
    .replace(/\.[^.]+$/, '')
    .replace(/([a-z0-9])(?=[A-Z])/g, '$1 ')
    .replace(
      /(?<![^\s._-])(extra|ultra|semi|demi) (light|bold|condensed|expanded)(?![^\s._-])/gi,
      '$1$2'
    )
    .split(/[\s._-]+/)
    .filter((word) => word !== '');
}

const firstText = (...values: (string | null | undefined)[]) => values.find((v) => typeof v === 'string' && v !== '') ?? '';
const isSlopeWord = (word: string) => ['italic', 'oblique'].includes(word.toLowerCase());

const markersFor = (candidate: FamilyCandidate, faceId: string) =>
  (candidate.release_markers ?? []).filter((m) => m.face_id === faceId).map((m) => m.marker);

export function defaultFamilyName(face: FamilyFaceFacts, candidate: FamilyCandidate): string {
  if (markersFor(candidate, face.face_id).length > 0) {
    const own = firstText(face.name_16, face.name_1);
    if (own) return own;
  }
  return candidate.suggested_family;
}

export function defaultStyleName(face: FamilyFaceFacts, candidate: FamilyCandidate): string {
  const n = firstText(face.name_17, face.name_2);
  const slope = face.slope_hint === 'upright' ? null : face.slope_hint === 'oblique' ? 'Oblique' : 'Italic';
  if (n && n.toLowerCase() !== 'regular') {
    return slope && !nameWords(n).some(isSlopeWord) ? `${n} ${slope}` : n;
  }
  const lower = (words: string[]) => new Set(words.map((w) => w.toLowerCase()));
  const family = lower(nameWords(candidate.suggested_family ?? ''));
  const markers = lower(markersFor(candidate, face.face_id).flatMap(nameWords));
  for (const source of [face.name_4, face.name_6, fileName(face.path ?? '')]) {
    if (!source) continue;
    const kept = nameWords(source).filter((word) => {
      const w = word.toLowerCase();
      return STYLE_WORDS.has(w) && !family.has(w) && !markers.has(w);
    });
    if (kept.length > 0 && kept.some((w) => w.toLowerCase() !== 'regular')) {
      if (slope && !kept.some(isSlopeWord)) kept.push(slope);
      return kept.join(' ');
    }
  }
  if (slope) return `Regular ${slope}`;
  return n || 'Regular';
}

// Adding files and detection.


export async function addFamilyPaths(paths: string[]): Promise<void> {
  if (familyState.adding || running() || paths.length === 0 || awaitingRightsConfirmation()) return;
  familyState.adding = true;
  familyState.dropError = null;
  try {
    let resolution: commands.DropResolution;
    try {
      resolution = await commands.resolve(paths);
    } catch (error) {
      familyState.dropError = toErrorPayload(error);
      return;
    }
    const known = new Set(familyState.files.map((entry) => entry.path));
    const fonts: FamilyFileEntry[] = [];
    for (const path of resolution.fonts ?? []) {
      if (known.has(path)) continue;
      known.add(path);
      fonts.push({ path, inspected: null, status: 'reading', extractedFrom: extractedFolderOf(path, resolution.extracted ?? []) });
    }
    const refusals: FamilyFileEntry[] = [];
    for (const refusal of resolution.refused ?? []) {
      if (known.has(refusal.path)) continue;
      known.add(refusal.path);
      refusals.push({ path: refusal.path, inspected: refusalToInspectedError(refusal), status: 'failed', extractedFrom: null });
    }
    if (fonts.length > 0) clearGroupConfirmations();
    familyState.files.push(...fonts, ...refusals);
    if (fonts.length === 0) return;

    familyState.phase = 'reading';
    for (const [index, font] of fonts.entries()) {
      familyState.progress = { index, total: fonts.length };
      familyState.currentPath = font.path;
      if (!familyState.files.some((entry) => entry.path === font.path)) continue;
      let inspected: FamilyFaceFacts | FamilyInspectedError;
      try {
        const answer = await commands.familyInspect(font.path);
        const first = Array.isArray(answer) ? answer[0] : undefined;
        inspected = isObject(first) ? keepWhole(asReceived(first), SENT_BACK_ONLY) : { path: font.path, error: 'unreadable_payload', params: {} };
      } catch (error) {
        const { code, params } = toErrorPayload(error);
        inspected = { path: font.path, error: code, params };
      }
      const entry = familyState.files.find((e) => e.path === font.path);
      if (entry) {
        entry.inspected = inspected;
        entry.status = isFace(inspected) ? 'ready' : 'failed';
      }
    }
    familyState.currentPath = null;

    let candidates: FamilyCandidate[];
    try {
      candidates = await commands.familyDetect(goodFaces());
    } catch (error) {
      familyState.dropError = toErrorPayload(error);
      familyState.phase = 'idle';
      return;
    }
    applyFamilyCandidates(Array.isArray(candidates) ? candidates : []);
    familyState.phase = 'idle';
    await planFamilyNow();
    if (goodFaces().length > 0 && familyState.installedScan === null) void refreshInstalledScan();
  } finally {
    familyState.adding = false;
  }
}

export function applyFamilyCandidates(candidates: FamilyCandidate[]): void {
  clearGroupConfirmations();
  familyState.mergeUndo = null;
  const faces = new Map(goodFaces().map((face) => [face.face_id, face]));
  const edits: FamilyEdit[] = [];
  const named = new Set<string>();
  for (const candidate of candidates) {
    for (const faceId of candidate.face_ids ?? []) {
      const face = faces.get(faceId);
      if (!face || named.has(faceId)) continue;
      named.add(faceId);
      const existing = editOf(faceId);
      edits.push(
        existing
          ? { ...existing }
          : { face_id: faceId, family_name: defaultFamilyName(face, candidate), style_name: defaultStyleName(face, candidate) }
      );
    }
  }
  familyState.edits = edits;
  familyState.groups = candidates.map((candidate) => ({
    id: candidate.candidate_id,
    faceIds: [...(candidate.face_ids ?? [])],
    suggestedFamily: candidate.suggested_family ?? '',
    confidence: candidate.confidence,
    evidence: copy(candidate.evidence ?? []),
    releaseMarkers: copy(candidate.release_markers ?? []),
    selected: false
  }));
  if (familyState.selectedFaceId !== null && !named.has(familyState.selectedFaceId)) familyState.selectedFaceId = null;
}

// Planning and the installed-font scan.

function cancelReplanTimer(): void {
  if (replanTimer !== null) clearTimeout(replanTimer);
  replanTimer = null;
}

export function scheduleFamilyReplan(): void {
  if (running()) return;
  familyState.mergeUndo = null;
  planGeneration += 1;
  cancelReplanTimer();
  replanTimer = setTimeout(() => {
    replanTimer = null;
    void planFamilyNow();
  }, REPLAN_DELAY_MS);
}

export async function planFamilyNow(): Promise<FamilyPlan | null> {
  cancelReplanTimer();
  const generation = ++planGeneration;
  const scan = familyState.installedScan;
  if (goodFaces().length === 0) {
    familyState.plan = null;
    familyState.planError = null;
    familyState.planStale = false;
    return null;
  }
  familyState.phase = 'planning';
  familyState.planError = null;
  try {
    const plan = await commands.familyPlan(session());
    if (generation !== planGeneration) return null;
    familyState.plan = asReceived(plan);
    familyState.planStale = familyState.installedScan !== scan;
    return plan;
  } catch (error) {
    if (generation === planGeneration) familyState.planError = toErrorPayload(error);
    return null;
  } finally {
    if (generation === planGeneration) familyState.phase = 'idle';
  }
}

export async function refreshInstalledScan(): Promise<void> {
  if (familyState.scanInProgress) return;
  const generation = ++scanGeneration;
  familyState.scanInProgress = true;
  familyState.scanError = null;
  try {
    const scan = await commands.installedFonts();
    if (generation !== scanGeneration) return;
    familyState.installedScan = scan;
    familyState.planStale = true;
    if (!running() && familyState.phase !== 'done') await planFamilyNow();
  } catch (error) {
    if (generation === scanGeneration) familyState.scanError = toErrorPayload(error);
  } finally {
    if (generation === scanGeneration) familyState.scanInProgress = false;
  }
}

// Naming and grouping.

export function setGroupFamilyName(groupId: string, name: string): void {
  if (running()) return;
  const group = groupById(groupId);
  if (!group) return;
  for (const faceId of group.faceIds) {
    const edit = editOf(faceId);
    if (edit) edit.family_name = name;
  }
  scheduleFamilyReplan();
}

export function setFaceName(faceId: string, field: 'family_name' | 'style_name', value: string): void {
  if (running()) return;
  const edit = editOf(faceId);
  if (!edit) return;
  edit[field] = value;
  scheduleFamilyReplan();
}

const nextManualId = () => `manual-${manualCounter++}`;

function makeManual(group: FamilyGroup): void {
  clearGroupConfirmations();
  group.confidence = 'manual';
  group.selected = false;
}

/** The merge-name field's text while untouched: the first ticked group's name. */
export function defaultMergeName(): string {
  const first = familyState.groups.find((group) => group.selected);
  return first ? commonFamilyName(first) || first.suggestedFamily : '';
}

export function combineSelectedGroups(name: string): void {
  if (running() || familyState.adding) return;
  const selected = familyState.groups.filter((group) => group.selected);
  if (selected.length < 2) return;
  const shared = (name || commonFamilyName(selected[0]) || selected[0].suggestedFamily).trim();
  if (!shared) return;
  clearGroupConfirmations();
  const undo = { groups: copy(familyState.groups), edits: copy(familyState.edits), count: selected.length, familyName: shared };
  const combined: FamilyGroup = {
    id: nextManualId(),
    faceIds: selected.flatMap((group) => group.faceIds),
    suggestedFamily: shared,
    confidence: 'manual',
    evidence: copy(selected.flatMap((group) => group.evidence)),
    releaseMarkers: copy(selected.flatMap((group) => group.releaseMarkers)),
    selected: false
  };
  familyState.groups = [...familyState.groups.filter((group) => !group.selected), combined];
  setGroupFamilyName(combined.id, shared);
  familyState.mergeUndo = undo;
}

export function undoCombine(): void {
  const undo = familyState.mergeUndo;
  if (running() || familyState.adding || !undo) return;
  clearGroupConfirmations();
  familyState.groups = copy(undo.groups);
  familyState.edits = copy(undo.edits);
  scheduleFamilyReplan();
}

export function separateFace(faceId: string): void {
  if (running()) return;
  const group = groupOf(faceId);
  if (!group || group.faceIds.length < 2) return;
  group.faceIds = group.faceIds.filter((id) => id !== faceId);
  const moved = group.releaseMarkers.filter((m) => m.face_id === faceId);
  group.releaseMarkers = group.releaseMarkers.filter((m) => m.face_id !== faceId);
  makeManual(group);
  familyState.groups.push({
    id: nextManualId(),
    faceIds: [faceId],
    suggestedFamily: editOf(faceId)?.family_name ?? '',
    confidence: 'manual',
    evidence: [],
    releaseMarkers: copy(moved),
    selected: false
  });
  scheduleFamilyReplan();
}

export function moveFace(faceId: string, groupId: string): void {
  if (running()) return;
  const from = groupOf(faceId);
  const to = groupById(groupId);
  if (!from || !to || from.id === to.id) return;
  const name = commonFamilyName(to);
  const moved = from.releaseMarkers.filter((m) => m.face_id === faceId);
  from.releaseMarkers = from.releaseMarkers.filter((m) => m.face_id !== faceId);
  to.releaseMarkers.push(...copy(moved));
  from.faceIds = from.faceIds.filter((id) => id !== faceId);
  to.faceIds.push(faceId);
  makeManual(from);
  makeManual(to);
  familyState.groups = familyState.groups.filter((group) => group.faceIds.length > 0);
  if (name && editOf(faceId)) setFaceName(faceId, 'family_name', name);
  else scheduleFamilyReplan();
}

export function removeFaces(faceIds: Set<string>): void {
  if (running() || faceIds.size === 0) return;
  clearGroupConfirmations();
  familyState.files = familyState.files.filter((entry) => !(isFace(entry.inspected) && faceIds.has(entry.inspected.face_id)));
  familyState.edits = familyState.edits.filter((edit) => !faceIds.has(edit.face_id));
  for (const group of familyState.groups) {
    group.faceIds = group.faceIds.filter((id) => !faceIds.has(id));
    group.releaseMarkers = group.releaseMarkers.filter((m) => !faceIds.has(m.face_id));
  }
  familyState.groups = familyState.groups.filter((group) => group.faceIds.length > 0);
  for (const id of faceIds) delete familyState.markerDecisions[id];
  if (familyState.selectedFaceId !== null && faceIds.has(familyState.selectedFaceId)) familyState.selectedFaceId = null;
  scheduleFamilyReplan();
}

export function removeFace(faceId: string): void {
  if (faceFacts(faceId)) removeFaces(new Set([faceId]));
}

export function keepFormat(groupId: string, format: string): void {
  const group = groupById(groupId);
  if (!group || !group.faceIds.some((id) => faceFacts(id)?.source_format === format)) return;
  removeFaces(new Set(group.faceIds.filter((id) => faceFacts(id)?.source_format !== format)));
}

export function removeFile(path: string): void {
  if (running()) return;
  familyState.files = familyState.files.filter((entry) => entry.path !== path);
  if (familyState.files.length === 0) resetFamily();
}

export function resetFamily(): void {
  if (running()) return;
  clearGroupConfirmations();
  planGeneration += 1;
  scanGeneration += 1;
  cancelReplanTimer();
  const { outputDir, outputMode } = familyState;
  Object.assign(familyState, initialFamilyState(), { outputDir, outputMode });
}

// Release markers.

/** The distinct markers of a face over all groups, in order. */
export function markersOf(faceId: string): string[] {
  return [...(familyLookup.markers.get(faceId) ?? [])];
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Removes whole-word markers (any case) and tidies the separators. */
export function stripMarkers(text: string, markers: string[]): string {
  let result = text;
  for (const marker of markers) {
    if (!marker) continue;
    result = result.replace(new RegExp(`(^|${SEPARATOR}+)${escapeRegExp(marker)}(?=$|${SEPARATOR})`, 'gi'), ' ');
  }
  return result.replace(/[\s._-]+/g, ' ').trim();
}

export function proposeMarkerRemoval(faceId: string): FamilyEdit | null {
  const edit = editOf(faceId);
  const markers = markersOf(faceId);
  if (Object.hasOwn(familyState.markerDecisions, faceId) || !edit || markers.length === 0) return null;
  const proposal = {
    face_id: faceId,
    family_name: stripMarkers(edit.family_name, markers),
    style_name: stripMarkers(edit.style_name, markers)
  };
  return proposal.family_name !== edit.family_name || proposal.style_name !== edit.style_name ? proposal : null;
}

export function applyMarkerRemoval(faceId: string): void {
  if (running()) return;
  const edit = editOf(faceId);
  const proposal = proposeMarkerRemoval(faceId);
  if (!edit || !proposal) return;
  familyState.markerDecisions[faceId] = { status: 'applied', before: { ...edit } };
  edit.family_name = proposal.family_name;
  edit.style_name = proposal.style_name;
  scheduleFamilyReplan();
}

export function keepMarker(faceId: string): void {
  if (running()) return;
  familyState.mergeUndo = null;
  familyState.markerDecisions[faceId] = { status: 'kept', before: null };
}

export function undoMarkerRemoval(faceId: string): void {
  if (running()) return;
  const decision = familyState.markerDecisions[faceId];
  const edit = editOf(faceId);
  if (!decision?.before || !edit) return;
  edit.family_name = decision.before.family_name;
  edit.style_name = decision.before.style_name;
  familyState.markerDecisions[faceId] = { status: 'kept', before: null };
  scheduleFamilyReplan();
}

// Writing.

/** The first step of a write: every condition for starting it. */
export function canWrite(): boolean {
  return familyState.phase !== 'planning' && canStartWrite();
}

// Every condition but a plan in flight, which the start replaces with a fresh plan of its own.
function canStartWrite(): boolean {
  return (
    (viewState.mode === 'advanced' || familyState.groups.every(isConfirmed)) &&
    goodFaces().length > 0 &&
    !familyState.adding &&
    familyState.plan?.valid === true &&
    !running() &&
    familyState.outputDir !== ''
  );
}

export async function writeFamily(opener: HTMLElement | null = null): Promise<void> {
  if (!canWrite()) return;
  if (!requestRightsConfirmation(() => void startFamilyWrite(), opener)) return;
  await startFamilyWrite();
}

// A replan that began while the rights dialog was open (the installed-font scan ending) must not
// drop the confirmed write.
async function startFamilyWrite(): Promise<void> {
  if (!canStartWrite()) return;
  Object.assign(familyState, {
    starting: true,
    cancelled: false,
    cancelSummary: null,
    runCounts: { written: 0, failed: 0 },
    writeStage: 'preflight',
    result: null,
    crash: null,
    startError: null,
    reportPath: null
  });
  try {
    await familyRouter.start(
      () => commands.familyWrite(writeRequest()),
      async () => {
        const plan = await planFamilyNow();
        // no write without a valid plan: stops the start here, with nothing to report
        if (!plan || plan.valid !== true) throw NOT_WRITABLE;
        familyState.phase = 'writing';
        familyState.progress = { index: 0, total: goodFaces().length };
        familyState.writeStage = 'preflight';
        for (const entry of familyState.files) if (isFace(entry.inspected)) entry.status = 'writing';
      }
    );
  } catch (error) {
    if (error === NOT_WRITABLE) return;
    familyState.phase = 'idle';
    familyState.startError = toErrorPayload(error);
    for (const entry of familyState.files) if (entry.status === 'writing') entry.status = 'ready';
  } finally {
    familyState.starting = false;
  }
}

export function cancelFamilyWrite(): void {
  const runId = familyState.runId;
  if (runId === null) return;
  familyState.cancelled = true;
  commands.cancel(runId).catch(() => {});
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const entryAt = (path: unknown) => familyState.files.find((entry) => entry.path === path);

export function onFamilyProgress(event: RunProgress): void {
  switch (event.event) {
    case 'read': {
      familyState.writeStage = 'preflight';
      familyState.phase = 'writing';
      familyState.progress = { index: count(event.index), total: count(event.total) };
      familyState.currentPath = typeof event.path === 'string' ? event.path : null;
      const entry = entryAt(event.path);
      if (entry) {
        if (event.status === 'error') {
          if (entry.status !== 'failed') familyState.runCounts.failed += 1;
          entry.status = 'failed';
        } else {
          entry.status = 'writing';
        }
      }
      break;
    }
    case 'planned':
      familyState.writeStage = 'write';
      familyState.phase = 'writing';
      familyState.progress = { index: 0, total: count(event.total) };
      familyState.currentPath = null;
      break;
    case 'written': {
      familyState.writeStage = 'write';
      familyState.progress = { index: count(event.index), total: count(event.total) };
      familyState.currentPath = typeof event.path === 'string' ? event.path : null;
      const entry = entryAt(event.path);
      if (event.status === 'error') {
        if (entry?.status !== 'failed') familyState.runCounts.failed += 1;
        if (entry) entry.status = 'failed';
      } else {
        familyState.runCounts.written += 1;
        if (entry) entry.status = 'done';
      }
      break;
    }
    case 'report_failed':
      familyState.startError = {
        code: typeof event.code === 'string' ? event.code : 'sidecar_unavailable',
        params: isObject(event.params) ? event.params : {}
      };
      familyState.phase = 'idle';
      break;
    case 'done':
      if (typeof event.report !== 'string') break;
      familyState.phase = 'done';
      familyState.reportPath = event.report;
      familyState.result = { written: count(event.written), failed: count(event.failed) };
      familyState.currentPath = null;
      recordRecentReport(event.report);
      break;
  }
}

export function onFamilyFinished(event: RunFinished): void {
  if (familyState.reportPath === null) {
    if (familyState.cancelled || event.cancelled === true) {
      const { written, failed } = familyState.runCounts;
      familyState.cancelSummary = { written, failed, skipped: Math.max(0, goodFaces().length - (written + failed)) };
    } else if (familyState.startError === null) {
      familyState.crash = { stderr: typeof event.stderr === 'string' ? event.stderr : '' };
    }
    familyState.phase = 'idle';
  }
  for (const entry of familyState.files) {
    if (entry.status === 'reading' || entry.status === 'writing') entry.status = 'ready';
  }
  familyState.runId = null;
  familyState.starting = false;
  familyState.currentPath = null;
  replanIfStale();
}

/** The text of Copy details: the crash's standard error, else the start error as JSON. */
export function detailsText(): string {
  if (familyState.crash) return familyState.crash.stderr;
  if (familyState.startError) return JSON.stringify(familyState.startError, null, 2);
  return '';
}

export function copyDetails(): void {
  copyToClipboard(detailsText());
}

setRunHandlers('family', { progress: onFamilyProgress, finished: onFamilyFinished });
setFamilyReplan(() => void planFamilyNow());
