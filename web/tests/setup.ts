// Keeps the log's console mirror out of the test output, also after a test
// restores its own mocks.
import { afterEach, beforeEach, vi } from "vitest";
import { disposeFakeWorkspaces } from "./fakeWorkspace";

beforeEach(() => {
  for (const channel of ["debug", "info", "warn", "error"] as const) {
    vi.spyOn(console, channel).mockImplementation(() => {});
  }
});

afterEach(() => {
  disposeFakeWorkspaces();
});
