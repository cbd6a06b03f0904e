// The project's activity list the history panel shows: read when "history" is entered and after
// a checkpoint, and replaced by the answer of every line the review appends.
import { defineSlice } from "../context";

/** As the back end answered; the panel shows only the entries that are objects. */
export const historyOf = defineSlice<{ items: unknown[] }>("history", () => ({ items: [] }));
