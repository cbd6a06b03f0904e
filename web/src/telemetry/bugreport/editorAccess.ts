// How the rest of the page finds the bug-report editor and opens it from the keyboard; a module
// of its own so that the editor and the component need nothing of the report's wiring.
export const EDITOR_ID = "br-bug-shot-editor";

/** The key chord as this system writes it. */
export function bugReportShortcut(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): string {
  return /mac/i.test(platform) ? "Cmd+Shift+B" : "Ctrl+Shift+B";
}
