// Counts preview closes, so that results of preview calls started before a close
// can be recognised as stale.
let generation = 0;

export const previewGeneration = {
  bump(): number {
    generation += 1;
    return generation;
  },
  token(): number {
    return generation;
  },
  isCurrent(value: number): boolean {
    return value === generation;
  },
};
