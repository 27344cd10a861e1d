// Records of the family commands as the page reads and sends them.
import type { ErrorPayload } from './errors';

export interface FamilyFaceFacts {
  rights?: unknown;
  face_id: string;
  path: string;
  face_index: number;
  source_format: string;
  name_1: string | null;
  name_2: string | null;
  name_4: string | null;
  name_6: string | null;
  name_16: string | null;
  name_17: string | null;
  name_21: string | null;
  name_22: string | null;
  slope_hint: string;
  [field: string]: unknown;
}

/** A path that could not be inspected (or was refused by the drop intake). */
export interface FamilyInspectedError {
  path: string;
  error: string;
  params: Record<string, unknown>;
}

export interface FamilyPairEvidence {
  left_id: string;
  right_id: string;
  name_prefix: string[];
  glyph_overlap: number;
  vendor_match: boolean | null;
  upem_match: boolean;
  vertical_match: boolean;
  automatic_edge: boolean;
}

export interface FamilyReleaseMarker {
  face_id: string;
  field: string;
  marker: string;
}

export interface FamilyCandidate {
  candidate_id: string;
  face_ids: string[];
  suggested_family: string;
  confidence: 'strong' | 'possible';
  evidence: FamilyPairEvidence[];
  release_markers: FamilyReleaseMarker[];
}

export interface FamilyEdit {
  face_id: string;
  family_name: string;
  style_name: string;
}

export interface InstalledFontScan {
  status: string;
  fonts: { postscript_name: string; path: string | null; display_label: string | null }[];
}

export interface FamilySession {
  faces: FamilyFaceFacts[];
  edits: FamilyEdit[];
  installed_scan: InstalledFontScan | null;
}

export interface FamilyWriteRequest {
  session: FamilySession;
  out_dir: string;
  report: string;
}

export interface FamilyDerivedNames {
  name_1: string;
  name_2: string;
  name_4: string;
  name_6: string;
  name_16: string;
  name_17: string;
  name_21: string | null;
  name_22: string | null;
}

export interface FamilyIssue {
  code: string;
  face_ids: string[];
  params: Record<string, unknown>;
  blocking: boolean;
}

export interface FamilyDerivedFace {
  face_id: string;
  path: string;
  family_name: string;
  style_name: string;
  names: FamilyDerivedNames;
  weight_class: number;
  width_class: number;
  slope: string;
  non_wws: string[];
  fs_selection: number;
  mac_style: number;
  issues: FamilyIssue[];
}

export interface FamilyMenuStyle {
  face_id: string;
  style: string;
  postscript_name: string;
  weight_class: number;
  width_class: number;
  slope: string;
}

export interface FamilyMenu {
  family: string;
  styles: FamilyMenuStyle[];
}

export interface PostScriptCollision {
  postscript_name: string;
  source_kind: string;
  proposed_face_id: string;
  proposed_path: string;
  conflicting_face_id: string | null;
  conflicting_path: string | null;
  conflicting_display_label: string | null;
}

export interface FamilyPlan {
  faces: FamilyDerivedFace[];
  typographic_menu: FamilyMenu[];
  legacy_menu: FamilyMenu[];
  issues: FamilyIssue[];
  collisions: PostScriptCollision[];
  installed_scan_status: string;
  valid: boolean;
}

/** The page's group of faces, from a detection or made by hand. */
export interface FamilyGroup {
  id: string;
  faceIds: string[];
  suggestedFamily: string;
  confidence: 'strong' | 'possible' | 'manual';
  evidence: FamilyPairEvidence[];
  releaseMarkers: FamilyReleaseMarker[];
  selected: boolean;
}

export interface FamilyMergeUndo {
  groups: FamilyGroup[];
  edits: FamilyEdit[];
  count: number;
  familyName: string;
}

export interface MarkerDecision {
  status: 'applied' | 'kept';
  before: FamilyEdit | null;
}

export type { ErrorPayload };
