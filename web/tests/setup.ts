// Keeps the log's console mirror out of the test output, also after a test
// restores its own mocks.
import { beforeEach, vi } from "vitest";

beforeEach(() => {
  for (const channel of ["debug", "info", "warn", "error"] as const) {
    vi.spyOn(console, channel).mockImplementation(() => {});
  }
});
