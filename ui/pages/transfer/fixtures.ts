// Small transfer records for the tests of this folder.

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export const glyph = (glyph_index: number, name: string, unicode_points: number[] = []) => ({
  glyph_index,
  name,
  unicode_points,
  advance_width: 500,
  left_sidebearing: 10
});

export function face(role: 'source' | 'target', path: string, extra: Record<string, unknown> = {}) {
  return {
    role,
    face_id: `${role}-face`,
    path,
    face_index: 0,
    source_format: 'otf',
    outline_flavour: 'cff',
    units_per_em: 1000,
    family_name: role === 'source' ? 'Source Sans' : 'Target Serif',
    style_name: 'Regular',
    postscript_name: 'X-Regular',
    file_size: 1234,
    modified_ns: '1',
    source_sha256: `${role}-sha`,
    glyphs: [glyph(0, '.notdef'), glyph(1, 'A', [0x41]), glyph(2, 'V', [0x56]), glyph(3, 'f_i')],
    kerning_program: { lookups: [], legacy_subtables: [] },
    capabilities: [],
    advances_transferable: true,
    sidebearings_transferable: true,
    vertical: {},
    fs_selection: 0,
    gdef_glyph_classes: [],
    has_dsig: false,
    is_fixed_pitch: 0,
    panose_proportion: 0,
    ...extra
  };
}

export const summary = (counts: Partial<Record<string, number>> = {}) => ({
  name_unicode: 0,
  unicode: 0,
  name: 0,
  manual: 0,
  ambiguous: 0,
  unmatched: 0,
  excluded: 0,
  ...counts
});

export const match = (
  source_glyph_index: number,
  source_name: string,
  target: [number, string] | null,
  state: string,
  basis: string | null = null
) => ({
  source_glyph_index,
  source_name,
  target_glyph_index: target ? target[0] : null,
  target_name: target ? target[1] : null,
  state,
  basis,
  candidate_target_indices: [],
  shared_unicode_points: []
});

export const matchSet = (glyphs = [match(1, 'A', [1, 'A'], 'automatic', 'name_unicode')], overrides: unknown[] = []) => ({
  source_sha256: 'source-sha',
  target_sha256: 'target-sha',
  glyphs,
  overrides,
  summary: summary({ name_unicode: glyphs.length })
});

export const inspection = (source = '/f/src.otf', target = '/f/tgt.otf', extra: Record<string, unknown> = {}) => ({
  source: face('source', source),
  target: face('target', target),
  matches: matchSet(),
  ...extra
});

export function plan(extra: Record<string, unknown> = {}) {
  return {
    valid: true,
    choices: { explicit_kerning: true, class_kerning: false, advance_widths: false, sidebearings: false, line_metrics: false },
    scale: {
      numerator: 1,
      denominator: 1,
      decimal: '1',
      rounded_value_count: 0,
      maximum_error_numerator: 0,
      maximum_error_denominator: 1,
      maximum_error_decimal: '0'
    },
    matching: matchSet(),
    kerning_counts: {
      source_explicit_rules: 3,
      transferred_explicit_rules: 2,
      omitted_explicit_rules: 1,
      source_class_cells: 0,
      transferred_class_cells: 0,
      omitted_class_cells: 0,
      source_effective_pairs: 3,
      transferred_effective_pairs: 2,
      omitted_effective_pairs: 1,
      source_routes: 1,
      transferred_routes: 1,
      omitted_routes: 0
    },
    categories: [
      { category: 'explicit_kerning', selected: true, available: true, action: 'replace', source_count: 3, transferred_count: 2, omitted_count: 1, target_before_count: 5, expected_after_count: 2 },
      { category: 'class_kerning', selected: false, available: false, action: 'unavailable', source_count: 0, transferred_count: 0, omitted_count: 0, target_before_count: 0, expected_after_count: 0 },
      { category: 'advance_widths', selected: false, available: true, action: 'retain', source_count: 4, transferred_count: 0, omitted_count: 0, target_before_count: 4, expected_after_count: 4 }
    ],
    expected_metrics: [],
    expected_line_metrics: null,
    expected_spacing: null,
    issues: [],
    output_proposal: '/out/Target Serif-Regular.otf',
    review: [],
    omissions: [],
    ...extra
  };
}

export const preview = (tag = 'p1') => ({
  version: 1,
  plan_sha256: `${tag}-plan`,
  source_sha256: 'source-sha',
  target_sha256: 'target-sha',
  target_format: 'otf',
  directory: `/cache/${tag}`,
  now: { role: 'now', path: `/cache/${tag}/now.otf`, sha256: `${tag}-now` },
  after: { role: 'after', path: `/cache/${tag}/after.otf`, sha256: `${tag}-after` }
});
