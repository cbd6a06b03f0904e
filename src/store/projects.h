// The project store's services: the data roots, JSON files addressed relative to a project
// folder, the project tree, the project record, history appends and media links. The store's
// own commands, the jobs, the kit library, the trash and the relay build on these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kv::store {

namespace fs = std::filesystem;

// ---- Roots -------------------------------------------------------------------------------

// $XDG_DATA_HOME/Korvane, else $HOME/.local/share/Korvane (HOME used as it stands; "." when
// unset). Created with its parents on every call; a failure shows up at the first real use.
fs::path app_data_root();
// app_data_root()/projects, created the same way.
fs::path projects_root();
// projects_root()/<id>, not created. An id that is not one plain path component reads as
// "项目不存在".
Result<fs::path> project_dir(std::string_view id);
// project_dir(id) when that folder is there, else "项目不存在"; nothing is created.
Result<fs::path> existing_project_dir(std::string_view id);
// The engine folder and the sample folder settings.
fs::path engine_root();
fs::path sample_root();
// The desktop's download folder (see core/user_dirs.h); nothing is created.
std::string downloads_dir();
// The current UTC time as RFC 3339 text with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string now();

// ---- Project files -----------------------------------------------------------------------

// One JSON file relative to the folder of a project that exists ("项目不存在" otherwise). A
// missing file reads as null; an unreadable one gives the system's text, a malformed one the
// reader's text with line and column.
Result<json> read_json(std::string_view id, std::string_view rel);
// Writes pretty JSON (sorted keys) through atomic_write, creating the parent folders; answers
// the value written.
Result<json> write_json(std::string_view id, std::string_view rel, json value);
// Creates what is missing of the tree of a project whose folder exists ("项目不存在"
// otherwise): folders, then the default files (params.json is copied from the engine folder);
// answers the project folder. Existing files stay as they are.
Result<fs::path> ensure_project_tree(std::string_view id);

// ---- Damaged files -----------------------------------------------------------------------

// Renames a project file that cannot be used to "<name>.damaged-<ms>" beside it, a name no
// file has yet, and logs why; answers the new path.
Result<fs::path> set_aside_damaged(const fs::path& file, std::string_view what, const std::string& why);

// Where a damaged file went (relative to the project folder) and why it could not be used.
struct SetAside {
  fs::path rel;
  std::string why;
};
// A project's JSON object file as read for use: the object, or null when there is no file. A
// file that does not parse or holds no object is set aside first and reads as null; one that
// cannot be read at all fails with the system's text and stays. Callers that go on to rewrite
// the file hold lock_files().
struct ObjectFile {
  json value;
  std::optional<SetAside> set_aside;
};
Result<ObjectFile> read_object_file(std::string_view id, std::string_view rel);
// "<what> <rel> 无法使用（<why>），已另存为 <new rel>": what the user is told.
std::string set_aside_text(std::string_view what, std::string_view rel, const SetAside& s);

// The lock around every read-modify-write of the data root's files (project records, history,
// job history, kit lists, coverage, events, the trash index): a recursive lock inside the
// process, and for its outermost holder an exclusive flock on <data root>/.lock, so that other
// processes on the same data root (korvane-call beside the application) wait as well. Taken
// last: after the job registry and a job's own lock; never held across an engine run or a
// network call. Recursive, so a holder may call append_history.
class [[nodiscard]] FilesLock {
 public:
  FilesLock(FilesLock&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  FilesLock& operator=(FilesLock&&) = delete;
  ~FilesLock();

 private:
  friend FilesLock lock_files();
  FilesLock() = default;
  bool held_ = true;
};
FilesLock lock_files();

// ---- The project record ------------------------------------------------------------------

struct ProjectStatus {
  bool roi = false;
  bool mask = false;
  bool audio = false;
  bool subtitles = false;
  bool tested = false;
};

struct MediaItem {
  std::string name;    // file name inside the project's media/ folder; the item's key
  std::string path;    // the link (or copy) in media/
  std::string source;  // canonical path of the file the link leads to
  std::optional<std::string> cloudMediaKey;
  std::optional<std::string> coverStillPath;
  bool videoDeferred = false;  // written only when true
  std::optional<std::string> cdnUrl;
  std::optional<std::int64_t> venueComplexId;
  std::optional<std::string> unitId;
  std::optional<std::string> capturedAt;
  std::optional<std::string> capturedAtCamera;
  std::optional<std::string> capturedAtSource;
  // The video's length in seconds as ffprobe reads it when the item is linked; 0 when ffprobe
  // ran and told none, absent when it was never probed (an older project, no ffprobe).
  std::optional<double> durationSec;
};

struct Project {
  std::string id;
  std::string name;
  std::string cameraType;
  std::string goalSides;
  std::vector<MediaItem> media;
  std::string ballColor = "white";
  std::uint32_t frameStep = 2;
  std::string createdAt;
  std::string updatedAt;
  ProjectStatus status;
  std::optional<std::string> cloudProjectKey;
  std::optional<std::string> cloudLinkedAt;
  std::optional<std::string> note;
  std::optional<std::int64_t> venueComplexId;
  std::optional<std::string> unitId;
  std::optional<std::string> venueName;
  std::optional<std::string> notifyUrl;
  std::optional<std::string> capturedAt;
};

// The generic JSON form (sorted keys, absent options left out), used inside answers, trash
// entries and checkpoints.
json to_json(const Project& p);
json to_json(const MediaItem& m);
// The form of project.json: fields in their declared order.
ordered_json to_file_json(const Project& p);

// The reader with the JSON reader's texts ("missing field `name`", "invalid type: ..."); unknown
// keys are ignored, optional keys given as null are absent. A media item may also be an array
// of its values in declared order.
Result<MediaItem> media_item_from_json(const json& v);

// project.json of the project folder `id`, read with `id` as its id whatever the file says:
// "项目不存在" when it cannot be read, the reader's text with line and column when it cannot be
// parsed.
Result<Project> read_project(std::string_view id);
// "项目不存在" unless the folder `id` holds a project.json. For commands that would otherwise
// make a project tree (and so bring back a deleted project as an empty folder).
Status require_project(std::string_view id);
// The same for a project.json found by other means (the project list walks the folder), as
// the record or straight in its generic JSON form (there from the open folder `dir`, as
// read_file_at takes it); the id is the file's own.
Result<Project> read_project_file(const fs::path& file);
Result<json> read_project_json(const fs::path& file);
Result<json> read_project_json(int dir, const char* file);
// Ensures the tree of the folder named by p.id, then replaces project.json whole.
Result<Project> write_project(const Project& p);

// ---- Calibration ---------------------------------------------------------------------------

// The goal regions (config/rois.json), the ignore mask (config/ignore_mask.png; none removes
// it) and the project's roi and mask flags, changed as one: staged in config/.calibration/,
// marked ready, then moved into place. Answers the project as written.
struct CalibrationChange {
  json rois;
  std::optional<std::string> mask;
  bool roi = false;
};
Result<Project> write_calibration(std::string_view id, const CalibrationChange& change);
// Finishes a calibration change a kill cut short once it was marked ready, and drops one that
// was not, so that nobody reads one change's regions with another's mask. Every reader and
// writer of these files runs it first; a project without a change under way costs one stat.
Status settle_calibration(std::string_view id);

// ---- History -----------------------------------------------------------------------------

// Puts `entry` first in config/history.json (at most 200 entries), adding "at" and "id" to an
// object that lacks them. An unreadable or malformed file counts as empty; valid JSON that is
// not an array fails with "history 损坏" and stays. Safe to call from any thread.
Result<json> append_history(std::string_view id, json entry);

// ---- Media links -------------------------------------------------------------------------

// Links `source` into the project's media/ folder under its file name (a symbolic link to the
// canonical file, a copy where no link can be made) and probes it for a capture time and its
// length. Where an item of `items` holds that name for another file, or a file stands there that
// no item names (one the user put there), the link takes the next free name: "name (2).ext", ...
Result<MediaItem> link_media(std::string_view id, const std::string& source, const std::vector<MediaItem>& items = {});
// The first of `wanted`, "stem (2).ext", ... under which media/ may take a link to `source`:
// no item of `items` holds it for another file, and what stands there is nothing, a link, the
// source itself, or the file of an item of `items`.
std::string free_media_name(const fs::path& media, const std::string& wanted, const std::string& source,
                            const std::vector<MediaItem>& items);
// The paths that ffprobe reads as footage (a video stream that is not a picture, a length), in
// order, and for each other one a text naming its file; a path without a file name of its own
// fails the whole list with "无效文件名". Without ffprobe every file that exists counts.
struct VideoPaths {
  std::vector<std::string> videos;
  std::vector<std::string> refused;
};
Result<VideoPaths> sort_video_paths(const std::vector<std::string>& paths);
// The creation time in the file's metadata tags, read through ffprobe; absent when none.
std::optional<std::string> probe_camera_created_at(const fs::path& path);
// The video's length in seconds (the container's, else its video stream's); 0 when ffprobe
// tells none, absent when ffprobe is missing or cannot read the file at all.
std::optional<double> probe_media_length(const fs::path& path);
// Probes the length of every video item that has none recorded (projects made before lengths
// were kept) and saves the project once when any was found.
Result<Project> fill_media_lengths(std::string_view id);
// True when the path, followed through every link, is a regular file.
bool media_path_readable(std::string_view path);
// The item leads to a file: through its source, else through its path.
bool media_item_readable(const MediaItem& m);
// Re-links items whose path and source are both unreadable from the sample folder by name;
// saves the project when anything changed.
Result<Project> repair_broken_media_links(std::string_view id);

// Carries out a media rename that a kill cut short (its record config/.media_rename.json), so
// that the project stands wholly under the new name; nothing when none is under way. Every
// command that reads or changes the media list runs it first (the second form logs a failure
// and goes on).
Status settle_media_rename(std::string_view id);
void settle_media_rename_or_log(std::string_view id);

// ---- Sample folder -----------------------------------------------------------------------

// The .mp4 files (any letter case) directly inside the sample folder, as sorted path texts;
// empty when the folder is missing.
Result<std::vector<std::string>> list_sample_videos();
// Copies the sample calibration (goal_clip/config/rois.json, and params.json when there is
// one) into the project and sets status.roi; false when the sample folder has no calibration.
Result<bool> seed_sample_calibration(std::string_view id);

// ---- Detected events and scan coverage -----------------------------------------------

// The events file of a video, relative to the project folder's out/: "events_<stem>.json",
// the stem being the file name without its extension, every character outside ASCII letters,
// digits, "_" and "-" replaced by "_" ("media" when the text names no file).
std::string events_file_for(std::string_view video);
// "<video>|t:<key time with three decimals>", the identity of an event in a merge.
std::string event_dedupe_key(const json& event);
// Merges events into out/events_<stem>.json under the events lock (shared with the engine's
// processes) and records the merge in the history. A file that cannot be read or parsed stays
// as it is and fails the merge with the reader's text.
Result<json> merge_detect_events(std::string_view id, std::string_view video, json items);

// Copies the events file of the media name `from` to that of `to`, its events' "video" names
// rewritten, under the events locks; nothing when the stems agree, `from` has no file or `to`
// has one already.
Status copy_events_to_name(std::string_view id, std::string_view from, std::string_view to);

// Moves the events of the media name `from` (labelled with it, and with `unlabelled` those
// without a label too) from its events file to that of `to`, labelled `to`, under the events
// locks; the new file is written first and an event already there is not added again, so that a
// move cut short can be run again. An old file left without events goes.
Status move_events_to_name(std::string_view id, std::string_view from, std::string_view to, bool unlabelled);
// For each event that move_events_to_name would move, "events_<stem>.json|<index>" (the key the
// review gave an event without a time of its own) and the event's key under `to`.
Result<std::map<std::string, std::string>> renamed_event_keys(std::string_view id, std::string_view from,
                                                              std::string_view to, bool unlabelled);

// out/scan_coverage.json as {"videos": {...}, ...}; an unreadable file reads as empty.
Result<json> get_scan_coverage(std::string_view id);
// Moves the coverage of the media name `from` to `to`, replacing what stood under `to`.
Status move_coverage_to_name(std::string_view id, std::string_view from, std::string_view to);
// Adds ranges to one video's entry (or replaces them), sorted and merged. A file that does not
// parse, or is no object with an object "videos", is kept as scan_coverage.json.damaged-<ms>
// (and logged) before the new document is written; one that cannot be read fails with
// "scan_coverage 损坏" and stays.
Result<json> save_scan_coverage(std::string_view id, std::string_view video, const json& ranges, bool replace);

}  // namespace kv::store
