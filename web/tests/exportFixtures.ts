// Three confirmed candidates of two videos with their windows, as the export's pure tests use them.
import type { Json } from "../src/backend/records";
import type { Candidate } from "../src/screens/workspace/review/keys";

export const A = "events_D09_a.json";
export const B = "events_D10_b.json";
export const cands: Candidate[] = [
  { video: "D09_a.mp4", t_sec: 71.5, score: 0.9, _file: A, _i: 0 },
  { video: "D09_a.mp4", t_sec: 3725.4, _file: A, _i: 1 },
  { video: "D10_b.mp4", t_sec: 12, _file: B, _i: 3 },
];
export const K1 = "D09_a.mp4|t:71.500";
export const K2 = "D09_a.mp4|t:3725.400";
export const K3 = "D10_b.mp4|t:12.000";
export const win = (start: number, end: number, goalT: number, trimmed = true) => ({ start, end, goalT, trimmed });
export const windows = new Map<string, Json>([
  [K1, win(65, 80, 71.5)],
  [K2, win(3720, 3730, 3725.4)],
  [K3, win(2, 20, 12)],
]);
