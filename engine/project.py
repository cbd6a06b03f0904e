"""What the engine reads from a project folder: the media list of
project.json, the parameters, the goal calibration and the ignore mask."""

import copy
import json
import os
import re

from contract import EngineError, failure_text

ENGINE_DIR = os.path.dirname(os.path.abspath(__file__))


def read_json(path, missing=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return missing
    except OSError as e:
        raise EngineError(failure_text(f"无法读取 {path}", e)) from None
    except ValueError as e:
        raise EngineError(f"无法读取 {path}: {e}") from None


def folder_inside(project_dir, name):
    """The project's sub-folder `name`, made when missing. A project folder
    that is gone (moved to the trash while a scan ran) is not made again:
    that would leave a folder that blocks its restore."""
    path = os.path.join(project_dir, name)
    try:
        os.mkdir(path)
    except FileExistsError:
        pass
    except FileNotFoundError:
        raise EngineError("项目不存在") from None
    return path


def _stem(name):
    return name[:name.rfind(".")] if "." in name else name


def _tag(stem):
    """Six hex digits of the stem's 32-bit FNV-1a hash (over its UTF-8)."""
    h = 0x811C9DC5
    for b in stem.encode("utf-8"):
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return format(h & 0xFFFFFF, "06x")


def camera_id_of(name):
    """Camera id of a media name, the same rule as the back end's and the
    interface's (tests/fixtures/camera_ids.json): "D09_2024.mp4" gives
    "D09" (the files of one camera share it); otherwise the name without its
    extension, each run of ASCII characters other than letters and digits
    made one "_" and every other character kept, so that 东门 and 西门 are two
    cameras. A name with no letter or digit gets "CAM_" and a tag of its
    own, one of more than 32 characters its first 25 and the tag; an empty
    one "CAM"."""
    m = re.match(r"D[0-9]+_", name)
    if m:
        return m.group(0)[:-1]
    stem = _stem(name)
    if not stem:
        return "CAM"
    form = re.sub(r"[^A-Za-z0-9\x80-\U0010ffff]+", "_", stem)
    if not form.strip("_"):
        return "CAM_" + _tag(stem)
    if len(form) > 32:
        return form[:25] + "_" + _tag(stem)
    return form


def legacy_camera_id_of(name):
    """The camera id calibrations were saved under before: non-ASCII letters
    dropped as well, so that names apart only in them shared one."""
    m = re.match(r"D[0-9]+_", name)
    if m:
        return m.group(0)[:-1]
    return re.sub(r"[^A-Za-z0-9]+", "_", _stem(name))[:32] or "CAM"


def calibration_key(rois, name, names):
    """The key of `rois` that holds the calibration of the media name among
    the project's media names: its camera id, else the id it had before when
    no other name of the project shares that one (a calibration saved then
    under an id two videos shared cannot tell which of them it was drawn on).
    None when there is neither."""
    own = camera_id_of(name)
    if isinstance(rois.get(own), dict):
        return own
    old = legacy_camera_id_of(name)
    if old != own and isinstance(rois.get(old), dict) and not any(
            other != name and old in (camera_id_of(other), legacy_camera_id_of(other)) for other in names):
        return old
    return None


def safe_stem(video):
    """Stem of the events file of a video (its name or path)."""
    parts = [p for p in video.split("/") if p not in ("", ".")]
    if not parts or parts[-1] == "..":
        return "media"
    last = parts[-1]
    dot = last.rfind(".")
    stem = last[:dot] if dot > 0 else last
    return re.sub(r"[^A-Za-z0-9_-]", "_", stem)


def media_items(project_dir):
    record = read_json(os.path.join(project_dir, "project.json"), missing={})
    items = record.get("media") if isinstance(record, dict) else None
    return [m for m in items if isinstance(m, dict)] if isinstance(items, list) else []


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def find_media(project_dir, video):
    """The media item whose `source` or `path` is the video, or None."""
    items = media_items(project_dir)
    for item in items:
        if video in (item.get("source"), item.get("path")):
            return item
    for item in items:
        for key in ("source", "path"):
            if isinstance(item.get(key), str) and _same_file(item[key], video):
                return item
    return None


def media_file(items, name):
    """The file to read for a media name among the media items: its `source`
    when that exists, else its `path`; a name that is itself an existing file
    stands for itself."""
    for item in items:
        if item.get("name") == name:
            for key in ("source", "path"):
                if isinstance(item.get(key), str) and os.path.isfile(item[key]):
                    return item[key]
    if os.path.isabs(name) and os.path.isfile(name):
        return name
    raise EngineError(f"找不到视频: {name}")


def _merge(base, over):
    out = copy.deepcopy(base)
    for key, value in over.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = _merge(out[key], value)
        else:
            out[key] = value
    return out


def load_params(project_dir):
    """Project parameters over the engine defaults, key by key."""
    defaults = read_json(os.path.join(ENGINE_DIR, "config", "params.json"), missing={})
    own = read_json(os.path.join(project_dir, "config", "params.json"), missing={})
    return _merge(defaults, own if isinstance(own, dict) else {})


def goals_of(entry):
    """Enabled goals of a calibration entry as (id, points, approach pad)."""
    if isinstance(entry.get("roi"), dict):
        entry = entry["roi"]
    goals = []
    for g in entry.get("goals") or []:
        if not isinstance(g, dict) or g.get("enabled") is False:
            continue
        pts = _points(g.get("polygon"))
        if pts:
            pad = g.get("approach_pad_px")
            goals.append((str(g.get("id") or "near"), pts,
                          float(pad) if isinstance(pad, (int, float)) and not isinstance(pad, bool) else 80.0))
    if not goals:
        for key in ("near", "points"):
            pts = _points(entry.get(key))
            if pts:
                goals.append(("near", pts, 80.0))
                break
    return goals


def _points(value):
    if not isinstance(value, list):
        return None
    pts = []
    for p in value:
        if not (isinstance(p, (list, tuple)) and len(p) >= 2):
            return None
        x, y = p[0], p[1]
        if isinstance(x, bool) or isinstance(y, bool) or not all(isinstance(v, (int, float)) for v in (x, y)):
            return None
        pts.append((float(x), float(y)))
    return pts if len(pts) >= 3 else None


def calibration_for(project_dir, item_name, file_name):
    """(camera id, entry) of the goal calibration for a video: the camera of
    the media name, then of the file name, then "CAM", then the only entry,
    unless that one is another video's of the project."""
    rois = read_json(os.path.join(project_dir, "config", "rois.json"), missing={})
    if not isinstance(rois, dict):
        rois = {}
    names = [m["name"] for m in media_items(project_dir) if isinstance(m.get("name"), str)]
    tried = []
    for name in (item_name, file_name):
        if name:
            tried.append(calibration_key(rois, name, names) or camera_id_of(name))
    tried.append("CAM")
    for cam in tried:
        if isinstance(rois.get(cam), dict) and goals_of(rois[cam]):
            return cam, rois[cam]
    own = {n for n in (item_name, file_name) if n}
    others = {i for n in names if n not in own for i in (camera_id_of(n), legacy_camera_id_of(n))}
    usable = [k for k, v in rois.items() if isinstance(v, dict) and goals_of(v)]
    if len(usable) == 1 and usable[0] not in others:
        return usable[0], rois[usable[0]]
    raise EngineError(f"没有机位 {tried[0]} 的球门标定（config/rois.json），请先标定球门 ROI")


def calibrated_size(entry):
    """The picture size (width, height) a calibration entry was made at, or None."""
    if isinstance(entry.get("roi"), dict):
        entry = entry["roi"]
    res = entry.get("resolution")
    if isinstance(res, list) and len(res) == 2 and all(isinstance(v, (int, float)) and v > 0 for v in res):
        return float(res[0]), float(res[1])
    return None


def resolution_of(entry, width, height):
    return calibrated_size(entry) or (float(width), float(height))
