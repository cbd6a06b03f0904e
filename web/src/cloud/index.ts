// The cloud client: requests, the envelope, the service functions and the host settings.
export * from "./envelope";
export * from "./hosts";
export * from "./request";
export * from "./services";

/** Drops what the home screen holds of the cloud (lists, counts); it holds nothing yet. */
export function invalidateCloud(): void {}
