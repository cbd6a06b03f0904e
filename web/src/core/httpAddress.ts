// Addresses handed to the page by a service are opened only when they are plain web addresses.

/** The address when it is an absolute http(s) address, else null: nothing else is opened. */
export function httpAddress(value: unknown): string | null {
  const text = typeof value === "string" ? value.trim() : "";
  if (!/^https?:\/\//i.test(text)) return null;
  try {
    const u = new URL(text);
    return (u.protocol === "http:" || u.protocol === "https:") && u.hostname ? text : null;
  } catch {
    return null;
  }
}
