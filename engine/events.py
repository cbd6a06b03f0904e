"""The events file of a video, `out/events_<stem>.json`, shared with the back
end and with other engine runs on the same video: every rewrite holds an
exclusive flock on `out/.lock_events_<stem>`, merges with what the file holds
at that moment and renames a complete temporary file into place."""

import fcntl
import json
import os

import project
from contract import EngineError, failure_text


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def key_time(event):
    for key in ("t_sec", "t"):
        if _number(event.get(key)):
            return float(event[key])
    return 0.0


def dedupe_key(event):
    if not isinstance(event, dict):
        return "|t:0.000"
    video = event.get("video") if isinstance(event.get("video"), str) else ""
    return f"{video}|t:{key_time(event):.3f}"


def _sort_time(event):
    return float(event["t_sec"]) if isinstance(event, dict) and _number(event.get("t_sec")) else 0.0


def read_events(path):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
    except FileNotFoundError:
        return []
    except OSError as e:
        raise EngineError(failure_text(f"事件文件无法读取，未改动: {path}", e)) from None
    except ValueError as e:
        raise EngineError(f"事件文件无法读取，未改动: {path}: {e}") from None
    if isinstance(value, list):
        return value
    if isinstance(value, dict):
        for key in ("items", "events"):
            if isinstance(value.get(key), list):
                return value[key]
    return []


def _near_duplicate(event, existing, window):
    """An event of the same video and goal already stands within `window`
    seconds (a range scanned again finds the same goal again)."""
    t = _sort_time(event)
    for other in existing:
        if (isinstance(other, dict) and other.get("video") == event.get("video")
                and other.get("goal", event.get("goal")) == event.get("goal")
                and _number(other.get("t_sec")) and abs(float(other["t_sec"]) - t) < window):
            return True
    return False


def write_atomic(path, text):
    folder, name = os.path.split(path)
    tmp = os.path.join(folder, f".{name}.{os.getpid()}.tmp")
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)


def merge_events(out_dir, stem, new_events, window=1.0):
    """Adds the new events to the video's events file; answers (added, total,
    file name). Events already there are never removed or changed. The
    folder above `out_dir` (the project) must be there."""
    project.folder_inside(*os.path.split(out_dir))
    name = f"events_{stem}.json"
    lock = os.open(os.path.join(out_dir, f".lock_events_{stem}"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        path = os.path.join(out_dir, name)
        items = list(read_events(path))
        seen = {dedupe_key(e) for e in items}
        added = 0
        for event in new_events:
            key = dedupe_key(event)
            if key in seen or _near_duplicate(event, items, window):
                continue
            seen.add(key)
            items.append(event)
            added += 1
        items.sort(key=_sort_time)
        write_atomic(path, json.dumps(items, ensure_ascii=False, indent=2, sort_keys=True))
        return added, len(items), name
    finally:
        os.close(lock)
