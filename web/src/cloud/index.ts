// The cloud client: requests, the envelope, the service functions and the host settings.
export * from "./envelope";
export * from "./hosts";
export * from "./request";
export * from "./services";

import { cloudRequest } from "./request";
import { cloudFetchMe } from "./services";

// Under automation the window tests make cloud calls the screens do not make yet.
if (typeof navigator !== "undefined" && navigator.webdriver) window.__KV_CLOUD__ = { request: cloudRequest, fetchMe: cloudFetchMe };
export * from "./upload";
