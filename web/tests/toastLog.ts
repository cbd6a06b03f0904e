// Every toast shown from now on, in order, also those a later one of their kind replaced.
export function toastLog(): () => string[] {
  const seen: string[] = [];
  const take = (records: MutationRecord[]) => {
    for (const r of records)
      for (const n of r.addedNodes) if (n instanceof HTMLElement && n.dataset.testid === "toast") seen.push(n.textContent ?? "");
  };
  const watch = new MutationObserver(take);
  watch.observe(document.body, { childList: true, subtree: true });
  return () => {
    take(watch.takeRecords());
    return [...seen];
  };
}
