"""The interface under load, in the real window under Xvfb: a project of 2,000 candidates over 4
videos (500 a video), opened from home. Measured in the page, each beside a reference of the
same run:

  - the workspace's redraw in the review when the filter changes (待办 and 确认 by turns: the
    list, centre and detail drawn anew), against setting the workspace's whole markup once into
    the page with no binding; target p95 under 50 ms;
  - a review decision (confirm, saved to disk) as a person feels it: from the press to the saved
    and drawn state, wall time; target p95 under 50 ms. Beside it what the span costs: the CPU
    time of the web view's main thread (where the page's script, style, layout and paint run),
    against the same span with nothing pressed; the fresh pages that thread faulted in over the
    press, against what one fresh page costs this machine; the application's GTK main thread
    over the same span (the window, the native preview, the commands); and, in rounds of their
    own, the same span seen from inside the page by a busy probe (whose gaps also count the time
    other processes take the CPU);
  - the boot to an interactive home (its project cards drawn), against the bare boot page
    (its DOMContentLoaded);
  - beside the decision, a review step that saves nothing (下一条, the next candidate made
    current): the redraw, the seek and the preview's sync that every step of the review costs;
  - main-thread stalls: frames more than 100 ms apart while the project is in use; target none;
  - idle stalls: the same count over 5 s of the workspace left alone once the review list was
    last scrolled (as a reader's wheel leaves it); target none. Beside it the CPU time the page's
    compositor spent over those 5 s, all of it work done while nothing happens; target under a
    tenth of the span.

    build/bench/interface        (KV_ROUNDS: redraw and decision rounds, default 40 and 20)
"""

import mmap
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import wait_for  # noqa: E402

VIDEOS = 4
PER_VIDEO = 500
REDRAW_TARGET_MS = 50.0
DECISION_TARGET_MS = 50.0
STALL_MS = 100.0


def testid(name):
    return f'[data-testid="{name}"]'


def make_project(home):
    """The sample project with two more videos (links to the sample's files under other names)
    and 500 detected candidates on each of the four."""
    call = harness.korvane_call
    sample = call(home, "cmd_create_sample_project")
    folder = os.path.join(home, "more-videos")
    os.makedirs(folder, exist_ok=True)
    extra = []
    for i, m in enumerate(sample["media"][:VIDEOS - len(sample["media"])]):
        link = os.path.join(folder, f"D{3 + i:02d}_2024060{2 + i}120000.mp4")
        os.symlink(m["source"], link)
        extra.append(link)
    project = call(home, "cmd_add_media_paths", {"id": sample["id"], "paths": extra})
    names = [m["name"] for m in project["media"]]
    assert len(names) == VIDEOS, names
    for v, name in enumerate(names):
        items = [{"t_sec": round(0.5 + i * 0.35, 3), "score": round(0.5 + (i % 50) / 100, 2),
                  "reason": f"net_z={2 + (i + v) % 7}.{i % 10} crossed"} for i in range(PER_VIDEO)]
        call(home, "cmd_merge_detect_events", {"payload": {"id": sample["id"], "video": name, "items": items}})
    return sample["id"]


# A frame-gap counter on requestAnimationFrame; paused while a reference is measured. Each gap
# is also counted under the phase the bench is in (set_phase), to tell where it happened.
STALLS = """
if (!window.__kvStalls) {
  const st = window.__kvStalls = {count: 0, longest: 0, paused: false, last: 0, phase: "", phases: {}};
  const tick = (t) => {
    if (st.paused) st.last = 0;
    else {
      if (st.last && t - st.last > %(stall)s) {
        st.count++;
        st.longest = Math.max(st.longest, t - st.last);
        const p = st.phases[st.phase] = st.phases[st.phase] || {count: 0, longest: 0};
        p.count++;
        p.longest = Math.max(p.longest, t - st.last);
      }
      st.last = t;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
""" % {"stall": STALL_MS}

PHASES = ("open", "review mode", "redraws", "decisions")


def set_phase(session, name):
    session.execute("if (window.__kvStalls) window.__kvStalls.phase = arguments[0];", name)

FRAMES = "const frames = (n) => new Promise(r => { const f = () => --n <= 0 ? r() : requestAnimationFrame(f); requestAnimationFrame(f); });"

# Main-thread work as a message ping-pong sees it: the sum of its gaps over 1 ms from the start
# (after 50 ms to settle) to stop().
PROBE = """
const startProbe = async () => {
  const gaps = [];
  let last = performance.now(), probing = true;
  const ch = new MessageChannel();
  ch.port1.onmessage = () => { const t = performance.now(); if (t - last > 1) gaps.push(t - last); last = t; if (probing) ch.port2.postMessage(0); };
  ch.port2.postMessage(0);
  await new Promise(r => setTimeout(r, 50));
  gaps.length = 0;
  last = performance.now();
  return { stop() { probing = false; return gaps.reduce((a, b) => a + b, 0); } };
};
"""

# One redraw that changes what the user sees: the other filter chip pressed (待办 and 确认 by
# turns), so the list, the centre and the detail are drawn anew; the panels it does not change
# stay as they are drawn. The time includes the style and layout it forces.
REDRAW = FRAMES + """
const done = arguments[arguments.length - 1];
(async () => {
  await frames(2);
  const on = document.querySelector('[data-testid^="review-filter-"].on');
  const other = on && on.dataset.filter === "active" ? "confirmed" : "active";
  const chip = document.querySelector(`[data-testid="review-filter-${other}"]`);
  const t0 = performance.now();
  chip.click();
  document.body.getBoundingClientRect();
  void document.body.offsetHeight;
  const t1 = performance.now();
  if (!document.querySelector(`[data-testid="review-filter-${other}"]`).classList.contains("on")) throw new Error("the filter did not change");
  done(t1 - t0);
})().catch(e => done({error: String(e)}));
"""

# What the workspace's markup holds: elements in all, and in each panel.
ELEMENTS = """
const shell = document.querySelector('[data-testid="screen-workspace"]');
const panels = {};
for (const p of shell.querySelectorAll('[data-panel]')) panels[p.dataset.panel] = p.querySelectorAll('*').length;
return {total: shell.querySelectorAll('*').length, panels};
"""

# The reference: the workspace's markup set once into a fresh element in its place, no binding.
MARKUP = FRAMES + """
const done = arguments[arguments.length - 1];
(async () => {
  await frames(2);
  window.__kvStalls.paused = true;
  const shell = document.querySelector('[data-testid="screen-workspace"]');
  const markup = shell.innerHTML;
  shell.style.display = "none";
  void document.body.offsetHeight;
  const box = document.createElement("div");
  box.className = shell.className;
  box.setAttribute("data-mode", shell.getAttribute("data-mode"));
  const t0 = performance.now();
  box.innerHTML = markup;
  shell.parentElement.insertBefore(box, shell);
  void document.body.offsetHeight;
  const t1 = performance.now();
  box.remove();
  shell.style.display = "";
  void document.body.offsetHeight;
  await frames(1);
  window.__kvStalls.paused = false;
  done(t1 - t0);
})().catch(e => done({error: String(e)}));
"""

# Before a decision: the first open candidate made current (not measured).
CHOOSE = FRAMES + """
const done = arguments[arguments.length - 1];
const q = (s) => document.querySelector(s);
const until = (pred) => new Promise((r, j) => { const t = Date.now(); const f = () => pred() ? r() : Date.now() - t > 20000 ? j(new Error("timed out")) : setTimeout(f, 5); f(); });
(async () => {
  const chip = q('[data-testid="review-filter-active"]');
  if (!chip.classList.contains("on")) chip.click();
  const row = q('[data-testid="review-row"][data-row="1"]') || q('[data-testid="review-row"]');
  const key = row.dataset.key;
  row.click();
  await until(() => q('.rv-row.on')?.dataset.key === key);
  await frames(3);
  done(key);
})().catch(e => done({error: String(e)}));
"""

# One decision: 确认进球 pressed on the current candidate, until it is saved as confirmed and
# drawn, and two frames more. With the probe (arguments[0]), main-thread work is also the sum of
# the probe's gaps over 1 ms over that span; the probe is a message ping-pong that runs whenever
# the thread is free, so it is left out of the rounds whose CPU time is read.
DECISION = FRAMES + PROBE + """
const done = arguments[arguments.length - 1];
const probing = arguments[0];
const q = (s) => document.querySelector(s);
const until = (pred) => new Promise((r, j) => { const t = Date.now(); const f = () => pred() ? r() : Date.now() - t > 20000 ? j(new Error("timed out")) : setTimeout(f, 5); f(); });
(async () => {
  const key = q('.rv-row.on').dataset.key;
  const probe = probing ? await startProbe() : null;
  const t0 = performance.now();
  q('[data-testid="btn-review-confirm"]').click();
  // the list shows the candidate confirmed only once the review state is saved
  await until(() => q('.rv-row.on')?.dataset.key === key && q('.rv-row.on')?.dataset.status === "confirmed");
  await frames(2);
  const work = probe ? probe.stop() : 0;
  done({work, wall: performance.now() - t0});
})().catch(e => done({error: String(e)}));
"""

# A step that saves nothing: 下一条 pressed, until the next candidate is current and drawn, and two
# frames more (the decision's redraw, seek and preview sync without its save, history and toast).
STEP = FRAMES + """
const done = arguments[arguments.length - 1];
const q = (s) => document.querySelector(s);
const until = (pred) => new Promise((r, j) => { const t = Date.now(); const f = () => pred() ? r() : Date.now() - t > 20000 ? j(new Error("timed out")) : setTimeout(f, 5); f(); });
(async () => {
  const key = q('.rv-row.on').dataset.key;
  const t0 = performance.now();
  q('[data-testid="btn-review-next"]').click();
  await until(() => q('.rv-row.on') && q('.rv-row.on').dataset.key !== key);
  await frames(2);
  done({wall: performance.now() - t0});
})().catch(e => done({error: String(e)}));
"""

# As long a span with nothing pressed, the same frames awaited: what the thread spends anyway
# (the call from the bench, the frames), and what the probe counts as work when the page does
# nothing (other processes' load shows there).
QUIET = FRAMES + PROBE + """
const done = arguments[arguments.length - 1];
const span = arguments[0], probing = arguments[1];
(async () => {
  const probe = probing ? await startProbe() : null;
  await new Promise(r => setTimeout(r, span));
  await frames(2);
  done(probe ? probe.stop() : 0);
})().catch(e => done({error: String(e)}));
"""


def cpu_ms(tid):
    """The thread's time on a CPU so far (schedstat, in nanoseconds), in ms."""
    with open(f"/proc/{tid}/task/{tid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e6


def compositor_thread(pid):
    """The page process's compositing thread (WebKit's ThreadedCompositor), or None."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if "Compositor" in f.read():
                    return int(tid)
        except OSError:
            pass
    return None


def minor_faults(tid):
    """The thread's minor page faults so far: each is a fresh page of memory made real."""
    with open(f"/proc/{tid}/task/{tid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def page_fault_us(mb=32):
    """What one fresh page costs this machine to fault in, in µs: a write to every page of new
    memory, less the same writes once the pages are there."""
    size = mb << 20
    pages = range(0, size, mmap.PAGESIZE)
    m = mmap.mmap(-1, size)
    try:
        t0 = time.perf_counter()
        for off in pages:
            m[off] = 1
        t1 = time.perf_counter()
        for off in pages:
            m[off] = 2
        t2 = time.perf_counter()
    finally:
        m.close()
    return ((t1 - t0) - (t2 - t1)) * 1e6 / len(pages)


def cpu_of(tids, session, script, *args):
    """What running `script` costs each of the threads `tids`, and its answer."""
    before = [cpu_ms(t) for t in tids]
    out = run_page(session, script, *args)
    return [cpu_ms(t) - b for t, b in zip(tids, before)], out

# After a reload: the moment home shows its project cards, and the bare boot page's DOMContentLoaded.
BOOT = """
const done = arguments[arguments.length - 1];
const ready = () => document.querySelector('[data-testid="home-project-card"]');
const answer = (t) => {
  const dom = (window.__KV_BOOT__.marks.find(m => m.event === "domReady") || {}).t;
  done({home: t, page: dom});
};
if (ready()) answer(performance.now());
else new MutationObserver((_, o) => { if (ready()) { o.disconnect(); answer(performance.now()); } })
  .observe(document.body, {childList: true, subtree: true});
"""


# Frame gaps over the stall bound while nothing is done, the workspace open: the review list is
# scrolled by a screen and back, as a reader leaves it, and the frames of the next seconds are
# counted.
IDLE_MS = 5000
IDLE_COMPOSITOR_SHARE = 0.1
IDLE = """
const done = arguments[arguments.length - 1];
const list = document.querySelector('[data-testid="review-list"]');
list.scrollBy(0, list.clientHeight);
list.scrollBy(0, -list.clientHeight);
const st = window.__kvStalls;
const count = st.count, longest = st.longest;
st.longest = 0;
setTimeout(() => {
  const out = {count: st.count - count, longest: st.longest};
  st.longest = Math.max(st.longest, longest);
  done(out);
}, %(ms)s);
""" % {"ms": IDLE_MS}


def progress(text):
    print(text, file=sys.stderr, flush=True)


def run_page(session, script, *args):
    out = session.execute_async(script, *args)
    if isinstance(out, dict) and "error" in out:
        raise RuntimeError(out["error"])
    return out


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def line(label, values):
    return f"{label:<46} p50 {statistics.median(values):8.2f} ms  p95 {pct(values, 95):8.2f} ms"


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    rounds = int(os.environ.get("KV_ROUNDS", "40"))
    home = harness.new_home("bench-interface")
    pid = make_project(home)
    try:
        app = harness.launch(home, {"KORVANE_PYTHON": os.environ.get("KORVANE_PYTHON", "/usr/bin/python3")})
        s = app.session
        s.set_script_timeout(120000)
        wait_for(s, f"return !!document.querySelector('{testid('btn-skip-login')}')", "the login screen", 60)
        s.click(s.find(testid("btn-skip-login")))
        card = f'{testid("home-project-card")}[data-project-id="{pid}"]'
        wait_for(s, f"return !!document.querySelector('{card}')", "the project's card", 60)
        s.execute(STALLS)
        set_phase(s, "open")
        s.click(s.find(f'{card} {testid("btn-home-project-open")}'))
        wait_for(s, f"const b = document.querySelector('{testid('btn-mode-review')}'); return !!b && !b.disabled",
                 "the workspace", 120)
        set_phase(s, "review mode")
        s.click(s.find(testid("btn-mode-review")))
        wait_for(s, f"return document.querySelector('{testid('review-heading')}')?.textContent.trim() === '候选 {VIDEOS * PER_VIDEO}'",
                 "every candidate in the list", 120)

        # a long list scrolls in place, the preview and the buttons stay in the window
        in_place = s.execute(f"""const l = document.querySelector('{testid('review-list')}');
            return l.clientHeight < window.innerHeight && l.scrollHeight > l.clientHeight""")
        if not in_place:
            sys.exit("the review list does not scroll in place")
        elements = s.execute(ELEMENTS)
        redraw, markup = [], []
        set_phase(s, "redraws")
        for i in range(rounds):
            redraw.append(run_page(s, REDRAW))
            markup.append(run_page(s, MARKUP))
            progress(f"redraw {i + 1}/{rounds}: {redraw[-1]:.1f} ms, reference {markup[-1]:.1f} ms")
        # the page's main thread, and the application's (GTK: the window, the preview, the commands)
        threads = [harness.page_process(app), app.proc.pid]
        decisions, quiet, cpu, cpu_quiet, gtk, gtk_quiet, faults, steps = [], [], [], [], [], [], [], []
        set_phase(s, "decisions")
        for i in range(max(5, rounds // 2)):
            run_page(s, CHOOSE)
            f0 = minor_faults(threads[0])
            (spent, spent_gtk), d = cpu_of(threads, s, DECISION, False)
            faults.append(minor_faults(threads[0]) - f0)
            cpu.append(spent)
            gtk.append(spent_gtk)
            (spent, spent_gtk), _ = cpu_of(threads, s, QUIET, d["wall"], False)
            cpu_quiet.append(spent)
            gtk_quiet.append(spent_gtk)
            progress(f"decision {i + 1}: {cpu[-1]:.1f} ms of main-thread CPU, {cpu_quiet[-1]:.1f} ms with nothing pressed")
            run_page(s, CHOOSE)
            decisions.append(run_page(s, DECISION, True))
            quiet.append(run_page(s, QUIET, decisions[-1]["wall"], True))
            progress(f"  probe: {decisions[-1]['work']:.1f} ms of work, {decisions[-1]['wall']:.1f} ms wall; nothing pressed {quiet[-1]:.1f} ms")
            run_page(s, CHOOSE)
            (spent, _), st = cpu_of(threads, s, STEP)
            (spent_quiet, _), _ = cpu_of(threads, s, QUIET, st["wall"], False)
            steps.append(spent - spent_quiet)
            progress(f"  下一条: {steps[-1]:.1f} ms of main-thread CPU less its reference")
        stalls = s.execute("return {count: window.__kvStalls.count, longest: window.__kvStalls.longest, phases: window.__kvStalls.phases}")
        set_phase(s, "left alone")
        # the same counter over the workspace left alone a while, and what the page's compositor
        # spends meanwhile
        compositor = compositor_thread(threads[0])
        before = cpu_ms(compositor) if compositor else 0
        idle = s.execute_async(IDLE)
        idle["compositor"] = cpu_ms(compositor) - before if compositor else None

        boots = []
        for _ in range(5):
            s.refresh()
            boots.append(run_page(s, BOOT))
        app.close()
    finally:
        harness.stop_all()
        harness.close_desktop()

    work = [d["work"] for d in decisions]
    wall = [d["wall"] for d in decisions]
    print(f"project: {VIDEOS * PER_VIDEO} candidates over {VIDEOS} videos, {len(redraw)} redraws, {len(work)} decisions")
    print(f"markup: {elements['total']} elements in the workspace; by panel: "
          + ", ".join(f"{k} {v}" for k, v in sorted(elements["panels"].items(), key=lambda kv: -kv[1])))
    print(line("workspace redraw (filter 待办 <-> 确认)", redraw))
    print(line("reference: same markup set once, no binding", markup))
    print(f"{'ratio redraw / reference':<46} p50 {statistics.median(redraw) / statistics.median(markup):8.2f}     "
          f"p95 {pct(redraw, 95) / pct(markup, 95):8.2f}")
    spent = [c - q for c, q in zip(cpu, cpu_quiet)]
    print(line("decision (confirm + save), main-thread CPU", cpu))
    print(line("reference: as long, nothing pressed", cpu_quiet))
    print(line("decision work: CPU less its reference", spent))
    print(f"{'ratio decision work / markup reference':<46} p50 {statistics.median(spent) / statistics.median(markup):8.2f}")
    print(line("reference: 下一条 (saves nothing), less its own", steps))
    print(f"{'ratio decision work / 下一条':<46} p50 {statistics.median(spent) / statistics.median(steps):8.2f}")
    fault_us = page_fault_us()
    print(f"{'decision, fresh pages of that thread':<46} p50 {statistics.median(faults):8.0f}     p95 {pct(faults, 95):8.0f}")
    print(f"{'reference: one fresh page on this machine':<46}     {fault_us:8.2f} us (so {statistics.median(faults) * fault_us / 1000:.1f} ms at the p50)")
    print(line("the application's GTK main thread, decision", gtk))
    print(line("  as long, nothing pressed", gtk_quiet))
    print(line("decision, press to saved and drawn (wall)", wall))
    print(line("decision, probe's count of work", work))
    print(line("reference: the probe as long, nothing pressed", quiet))
    print(line("probe's count less its reference, per round", [w - q for w, q in zip(work, quiet)]))
    home_ms = [b["home"] for b in boots]
    page_ms = [b["page"] for b in boots]
    print(f"{'boot to interactive home':<46} median {statistics.median(home_ms):8.1f} ms")
    print(f"{'reference: bare boot page (DOMContentLoaded)':<46} median {statistics.median(page_ms):8.1f} ms")
    print(f"{'ratio boot home / bare page':<46} {statistics.median(home_ms) / statistics.median(page_ms):8.2f}")
    ok_redraw = pct(redraw, 95) < REDRAW_TARGET_MS
    ok_decision = pct(wall, 95) < DECISION_TARGET_MS
    ok_stalls = stalls["count"] == 0
    ok_idle = idle["count"] == 0
    print(f"redraw p95 {pct(redraw, 95):.1f} ms (target under {REDRAW_TARGET_MS:.0f} ms): {verdict(ok_redraw)}")
    print(f"decision p95 {pct(wall, 95):.1f} ms from the press to saved and drawn (target under {DECISION_TARGET_MS:.0f} ms): "
          f"{verdict(ok_decision)}")
    print(f"main-thread stalls over {STALL_MS:.0f} ms: {stalls['count']} (longest frame gap {stalls['longest']:.0f} ms; "
          f"target none): {verdict(ok_stalls)}")
    for phase in PHASES:
        p = stalls["phases"].get(phase, {"count": 0, "longest": 0})
        print(f"  stalls while {phase + ':':<12} {p['count']} (longest {p['longest']:.0f} ms)")
    print(f"idle stalls over {STALL_MS:.0f} ms in {IDLE_MS / 1000:.0f} s of the workspace left alone: {idle['count']} "
          f"(longest frame gap {idle['longest']:.0f} ms; target none): {verdict(ok_idle)}")
    ok_compositor = idle["compositor"] is None or idle["compositor"] < IDLE_COMPOSITOR_SHARE * IDLE_MS
    if idle["compositor"] is not None:
        print(f"  the page's compositor meanwhile: {idle['compositor']:.0f} ms of CPU (target under "
              f"{IDLE_COMPOSITOR_SHARE * IDLE_MS:.0f} ms, a tenth of the span): {verdict(ok_compositor)}")
    if not (ok_redraw and ok_decision and ok_stalls and ok_idle and ok_compositor):
        sys.exit(1)


if __name__ == "__main__":
    main()
