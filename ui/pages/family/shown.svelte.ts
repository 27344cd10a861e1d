// How many face cards the editor has drawn: a first screenful at once, then a few more every
// frame, so that a family of hundreds of faces never holds the page for long. Changing the
// mode or the layout draws again from the top.
export const FACES_AT_ONCE = 24;

class ShownFaces {
  count = $state(FACES_AT_ONCE);
  #frame = 0;

  restart(): void {
    this.count = FACES_AT_ONCE;
  }

  /** Draws more on the next frame while fewer than `total` are drawn; answers a stop function. */
  grow(total: number): () => void {
    if (this.count >= total) return () => {};
    this.#frame = requestAnimationFrame(() => {
      this.count += FACES_AT_ONCE;
    });
    const frame = this.#frame;
    return () => cancelAnimationFrame(frame);
  }
}

export const shownFaces = new ShownFaces();
