// What the family editor shows: the plan's faces, issues and collisions as its cards read them,
// the grouping evidence, and the way to a face's card.
import type { FamilyGroup, FamilyIssue, FamilyPairEvidence, FamilyPlan, PostScriptCollision } from '../../commands';
import { fileName } from '../../commands/values';
import { t } from '../../messages';
import { familyState } from '../../state/stores.svelte';
import { faceFacts } from './family';
import { storedPlanLookup } from './lookup.svelte';
import { scrollingArea } from '../window';

export const EVIDENCE_LINES = 8;
export const FACE_COLLISIONS = 3;

// The merge checkboxes go in blocks that each hold whole rows of their grid: as many columns as
// fit, at least 210 px each and 14 px apart (the style sheet's grid). The first size, 60, serves
// one to six columns.
export const MERGE_BLOCK = 60;
const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

const mergeColumns = (width: number): number => Math.max(1, Math.floor((width + 14) / (210 + 14)));

/** The block size that also holds whole rows at `width` (0: not laid out, no change). */
export function mergeBlockFor(block: number, width: number): number {
  if (!(width > 0)) return block;
  const columns = mergeColumns(width);
  return block % columns === 0 ? block : (block * columns) / gcd(block, columns);
}

/**
 * The height a block of `count` checkboxes stands in at while it is not laid out: a little under
 * its rows at `width` (one line and the gap each), so the groups below it are drawn where it
 * turns out to end. A block of two groups is one row, not the height of a full block.
 */
export function mergeBlockHeight(count: number, width: number): number {
  return Math.ceil(count / mergeColumns(width)) * 24;
}

export const planFace = (plan: FamilyPlan | null, faceId: string) => {
  const stored = storedPlanLookup(plan);
  return stored ? (stored.faces.get(faceId) ?? null) : (plan?.faces?.find((f) => f.face_id === faceId) ?? null);
};
export const blockingIssues = (plan: FamilyPlan | null): FamilyIssue[] => (plan?.issues ?? []).filter((i) => i.blocking === true);
export const issuesOf = (plan: FamilyPlan | null, faceId: string): FamilyIssue[] => {
  const stored = storedPlanLookup(plan);
  if (stored) return stored.issues.get(faceId) ?? [];
  return (plan?.issues ?? []).filter((issue) => (issue.face_ids ?? []).includes(faceId));
};
export const collisionsOf = (plan: FamilyPlan | null, faceId: string): PostScriptCollision[] => {
  const stored = storedPlanLookup(plan);
  if (stored) return stored.collisions.get(faceId) ?? [];
  return (plan?.collisions ?? []).filter((c) => c.proposed_face_id === faceId || c.conflicting_face_id === faceId);
};

/** Faces named by a blocking duplicate-style issue. */
export function duplicateFaces(plan: FamilyPlan | null): Set<string> {
  const stored = storedPlanLookup(plan);
  if (stored) return stored.duplicates;
  const faces = new Set<string>();
  for (const issue of blockingIssues(plan)) {
    if (issue.code === 'family_duplicate_style') for (const id of issue.face_ids ?? []) faces.add(id);
  }
  return faces;
}

export function groupCollisionCount(plan: FamilyPlan | null, group: FamilyGroup): number {
  const stored = storedPlanLookup(plan);
  if (stored) {
    const seen = new Set<PostScriptCollision>();
    for (const id of group.faceIds) for (const c of stored.collisions.get(id) ?? []) seen.add(c);
    return seen.size;
  }
  return (plan?.collisions ?? []).filter(
    (c) => group.faceIds.includes(c.proposed_face_id) || (c.conflicting_face_id !== null && group.faceIds.includes(c.conflicting_face_id))
  ).length;
}

/** The other side of a collision as the face card shows it. */
export function collisionOther(collision: PostScriptCollision, faceId: string): string {
  if (collision.conflicting_face_id === faceId) return collision.proposed_path;
  return collision.conflicting_display_label ?? collision.conflicting_path ?? collision.conflicting_face_id ?? '\u2014';
}

export const collisionNote = (collision: PostScriptCollision) =>
  collision.source_kind === 'batch' ? 'family_collision_batch' : 'family_collision_installed';

/** A path inside a "Repaired" folder or named "…-repaired" like an earlier output of this page. */
export function looksLikePreviousOutput(path: string): boolean {
  const segments = path.replaceAll('\\', '/').split('/');
  const name = segments.pop() ?? '';
  return segments.some((s) => /^repaired(-\d+)?$/i.test(s)) || /-repaired(-\d+)?\.(otf|ttf|woff|woff2)$/i.test(name);
}

/** Whether a blocking duplicate names both a likely earlier output and a face that is not one. */
export function possibleCopies(plan: FamilyPlan | null): boolean {
  return blockingIssues(plan).some((issue) => {
    if (issue.code !== 'family_duplicate_style') return false;
    const paths = (issue.face_ids ?? []).map((id) => faceFacts(id)?.path).filter((p): p is string => typeof p === 'string');
    return paths.some(looksLikePreviousOutput) && paths.some((p) => !looksLikePreviousOutput(p));
  });
}

const FORMATS = ['otf', 'ttf', 'woff', 'woff2'] as const;

/** The formats to choose between, when a group mixes them and holds a duplicate face. */
export function formatChoice(plan: FamilyPlan | null, group: FamilyGroup): { format: string; count: number; recommended: boolean }[] | null {
  const counts = new Map<string, number>();
  for (const id of group.faceIds) {
    const format = faceFacts(id)?.source_format;
    if (format && (FORMATS as readonly string[]).includes(format)) counts.set(format, (counts.get(format) ?? 0) + 1);
  }
  const duplicates = duplicateFaces(plan);
  if (counts.size < 2 || !group.faceIds.some((id) => duplicates.has(id))) return null;
  const present = FORMATS.filter((format) => counts.has(format));
  const recommended = present.find((format) => format === 'otf' || format === 'ttf') ?? present[0];
  return present.map((format) => ({ format, count: counts.get(format) ?? 0, recommended: format === recommended }));
}

const matchText = (value: boolean | null) => t(value === true ? 'family.match_yes' : value === false ? 'family.match_no' : 'family.match_unknown');

export function evidenceLine(evidence: FamilyPairEvidence): string {
  const name = (id: string) => {
    const facts = faceFacts(id);
    return facts ? fileName(facts.path) : id;
  };
  const prefix = evidence.name_prefix ?? [];
  return t('family.evidence_pair', {
    left: name(evidence.left_id),
    right: name(evidence.right_id),
    prefix: prefix.length > 0 ? prefix.join(' ') : '\u2014',
    overlap: `${Math.round((evidence.glyph_overlap ?? 0) * 100)}%`,
    vendor: matchText(evidence.vendor_match),
    upem: matchText(evidence.upem_match === true),
    vertical: matchText(evidence.vertical_match === true)
  });
}

/** Selects a face, scrolls its card into view and focuses one of its name fields. */
export function selectFace(faceId: string, field?: 'family_name' | 'style_name'): void {
  familyState.selectedFaceId = faceId;
  const escaped = typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(faceId) : faceId.replace(/["\\]/g, '\\$&');
  const cardOf = () => document.querySelector<HTMLElement>(`[data-face-slot="${escaped}"]`);
  requestAnimationFrame(() => {
    const card = cardOf();
    if (!card) return;
    const area = sightOf(card);
    const box = card.getBoundingClientRect();
    const reach = area.bottom - area.top;
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    // A card far away is jumped to: on the way, a long list would draw the entries passed and
    // move the card away from where a smooth scroll was heading. Once the entries around it are
    // drawn, it is centred again.
    const far = box.bottom < area.top - reach || box.top > area.bottom + reach;
    card.scrollIntoView?.({ block: 'center', behavior: reduced || far ? 'instant' : 'smooth' });
    if (far) recentre(cardOf, 4);
    if (!field) return;
    let target = card.querySelector<HTMLElement>(`[data-family-field="${field}"]`);
    if (!target && field === 'family_name') {
      target = card.closest('[data-group-id]')?.querySelector<HTMLElement>('[data-group-family-field]') ?? null;
    }
    if (!target) return;
    const details = target.closest('details');
    if (details) details.open = true;
    target.focus({ preventScroll: true });
  });
}

// The visible part of the scrolling area that holds `card`.
const sightOf = (card: Element) => scrollingArea(card)?.getBoundingClientRect() ?? { top: 0, bottom: innerHeight };

function recentre(cardOf: () => HTMLElement | null, tries: number): void {
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      const card = cardOf();
      if (!card || tries <= 0) return;
      const area = sightOf(card);
      const box = card.getBoundingClientRect();
      const off = (box.top + box.bottom) / 2 - (area.top + area.bottom) / 2;
      if (Math.abs(off) < 24) return;
      card.scrollIntoView?.({ block: 'center', behavior: 'instant' });
      recentre(cardOf, tries - 1);
    })
  );
}
