// Lookups over the family store by face and group id, each built once per change of what it
// reads. Cards of a large family ask them hundreds of times; with these each asks one map, and
// the page keeps a few hundred dependencies instead of hundreds of thousands.
import type { FamilyEdit, FamilyFaceFacts, FamilyGroup, FamilyIssue, FamilyPlan, PostScriptCollision } from '../../commands';
import { isObject } from '../../commands/values';
import { t } from '../../messages';
import { familyState, type FamilyFileEntry } from '../../state/stores.svelte';

const isFace = (inspected: unknown): inspected is FamilyFaceFacts => isObject(inspected) && !Object.hasOwn(inspected, 'error');

function listsByFace<T>(items: T[], ids: (item: T) => (string | null | undefined)[]): Map<string, T[]> {
  const map = new Map<string, T[]>();
  for (const item of items) {
    for (const id of new Set(ids(item))) {
      if (typeof id !== 'string') continue;
      const list = map.get(id);
      if (list) list.push(item);
      else map.set(id, [item]);
    }
  }
  return map;
}

class FamilyLookup {
  readonly entries = $derived.by(() => {
    const map = new Map<string, FamilyFileEntry>();
    for (const entry of familyState.files) {
      const inspected = entry.inspected;
      if (isFace(inspected) && !map.has(inspected.face_id)) map.set(inspected.face_id, entry);
    }
    return map;
  });

  readonly edits = $derived.by(() => {
    const map = new Map<string, FamilyEdit>();
    for (const edit of familyState.edits) if (!map.has(edit.face_id)) map.set(edit.face_id, edit);
    return map;
  });

  readonly groups = $derived.by(() => {
    const byFace = new Map<string, FamilyGroup>();
    const byId = new Map<string, FamilyGroup>();
    for (const group of familyState.groups) {
      if (!byId.has(group.id)) byId.set(group.id, group);
      for (const id of group.faceIds) if (!byFace.has(id)) byFace.set(id, group);
    }
    return { byFace, byId };
  });

  readonly markers = $derived.by(() => {
    const map = new Map<string, string[]>();
    for (const group of familyState.groups) {
      for (const { face_id, marker } of group.releaseMarkers) {
        const list = map.get(face_id) ?? [];
        if (!list.includes(marker)) list.push(marker);
        map.set(face_id, list);
      }
    }
    return map;
  });

  // The move-to choices of every face card: one list for all of them.
  readonly groupChoices = $derived.by(() =>
    familyState.groups.map((group, i) => {
      const names = new Set(group.faceIds.map((id) => this.edits.get(id)?.family_name ?? ''));
      const common = names.size === 1 ? [...names][0] : '';
      return { id: group.id, label: common || t('family.group_number', { number: i + 1 }) };
    })
  );

  readonly plan = $derived.by(() => {
    const plan = familyState.plan;
    const faces = new Map<string, NonNullable<FamilyPlan['faces']>[number]>();
    for (const face of plan?.faces ?? []) if (!faces.has(face.face_id)) faces.set(face.face_id, face);
    const issues = listsByFace<FamilyIssue>(plan?.issues ?? [], (issue) => issue.face_ids ?? []);
    const collisions = listsByFace<PostScriptCollision>(plan?.collisions ?? [], (c) => [c.proposed_face_id, c.conflicting_face_id]);
    const duplicates = new Set<string>();
    for (const issue of plan?.issues ?? []) {
      if (issue.blocking === true && issue.code === 'family_duplicate_style') for (const id of issue.face_ids ?? []) duplicates.add(id);
    }
    return { source: plan, faces, issues, collisions, duplicates };
  });
}

export const familyLookup = new FamilyLookup();

/** The plan's lookups when `plan` is the stored plan, else null (the caller scans it). */
export function storedPlanLookup(plan: FamilyPlan | null) {
  const lookup = familyLookup.plan;
  return plan !== null && lookup.source === plan ? lookup : null;
}
