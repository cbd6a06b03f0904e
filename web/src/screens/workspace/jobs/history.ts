// The workspace's job records: every state change of a plan goes to the project's job log and
// job history. Failures here are quiet on purpose: the plan itself reports what went wrong.
import { api } from "../../../backend/bridge";
import type { Json, JobHistoryEntry } from "../../../backend/records";
import { sessionOf } from "../project/session";
import type { PlanJobEntry } from "./model";

export async function loadJobHistory(projectId: string): Promise<void> {
  try {
    const answer = await api.listJobHistory(projectId);
    sessionOf(projectId).jobs.setHistory(Array.isArray(answer.items) ? answer.items : []);
  } catch {
    // the panel keeps the history it has
  }
}

export async function recordPlanJob(projectId: string, record: PlanJobEntry): Promise<void> {
  if (!record.jobId) return;
  const trace = String(record.traceId ?? record.jobId).trim();
  const level = record.status === "failed" ? "error" : record.status === "cancelled" ? "warn" : "info";
  try {
    await api.appendJobLog({
      id: projectId,
      jobId: record.jobId,
      entry: {
        level,
        event: record.status || "update",
        message: record.detail || record.label || "",
        error: record.error ?? null,
        progressPct: record.progressPct ?? null,
        traceId: trace,
        trace_id: trace,
      },
    });
  } catch {
    // the history below still gets the state
  }
  try {
    const entry = { source: "plan", command: record.command || "scan", traceId: trace, trace_id: trace, ...record } as unknown as Partial<JobHistoryEntry> &
      Record<string, Json>;
    const answer = await api.recordJobHistory({ id: projectId, entry });
    if (answer && Array.isArray(answer.items)) sessionOf(projectId).jobs.setHistory(answer.items);
    else await loadJobHistory(projectId);
  } catch {
    await loadJobHistory(projectId);
  }
}
