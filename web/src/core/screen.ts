/** The router's navigate function, handed to every screen. */
export type Navigate = (screen: string, params?: Record<string, unknown>) => Promise<void>;
