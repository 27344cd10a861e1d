// Helpers of the workflow pages.

/** A folder path for display: more than four pieces become "…" and the last three. */
export function shortPath(path: string): string {
  const separator = path.includes('\\') ? '\\' : '/';
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '');
  if (pieces.length <= 4) return path;
  return ['\u2026', ...pieces.slice(-3)].join(separator);
}

/** The first extraction folder that holds the path, or null. */
export function extractedFolderOf(path: string, folders: string[]): string | null {
  return folders.find((folder) => path === folder || path.startsWith(`${folder}/`)) ?? null;
}

/** Puts a run's details on the clipboard; nothing when empty, and a refusal is ignored. */
export function copyToClipboard(text: string): void {
  if (text) navigator.clipboard?.writeText(text).catch(() => {});
}
