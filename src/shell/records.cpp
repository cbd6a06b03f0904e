/*
 * Declares the fields that each command's "payload" argument may carry. The command table refers
 * to these records through payload(...), and read_args hands the record to read_value when it
 * reads the argument. Field names are the JSON keys the interface sends, so a renamed key or a
 * newly required field breaks existing callers. Several commands share one record, so a change
 * must suit every row that names it.
 */
#include "shell/records.h"

namespace kv::records {
namespace {
using F = Field;
// Any marks a value whose inner shape is not declared here, so what it must contain is up to the
// code that uses it. List is a list of such values, while Texts is a list of strings.
constexpr Kind Text = Kind::Text, Num = Kind::F64, U64 = Kind::U64, Bool = Kind::Bool, Texts = Kind::TextList,
               Any = Kind::Value, List = Kind::ValueList;
}  // namespace

// Only cameraType is required; a project can be created without a name or media.
const RecordDecl CreateProjectInput{"CreateProjectInput",
                                    {F::opt("name", Text), F::req("cameraType", Text), F::opt("goalSides", Text),
                                     F::opt("mediaPaths", Texts), F::opt("seedSample", Bool)}};
// Example for cmd_rename_project: {"payload": {"id": "p1", "name": "Final"}}. The id belongs
// inside the payload, unlike in commands that list text("id") as an argument of their own.
const RecordDecl RenameArg{"RenameArg", {F::req("id", Text), F::req("name", Text)}};
// The patch must be present, but nothing here limits which keys it holds.
const RecordDecl UpdateArg{"UpdateArg", {F::req("id", Text), F::req("patch", Any)}};
const RecordDecl SaveParamsArg{"SaveParamsArg", {F::req("id", Text), F::req("params", Any)}};
const RecordDecl SaveRoisArg{"SaveRoisArg", {F::req("id", Text), F::req("rois", Any)}};
const RecordDecl MaskArg{"MaskArg", {F::req("id", Text), F::req("pngBase64", Text)}};

// Shared by nine commands, from cmd_grab_frame and the subtitle commands to cmd_run_detect,
// cmd_save_confirmed and cmd_export_clips. Only id is required, because each command needs a
// different part of the rest: making another field required would refuse calls to the others. A
// handler that depends on an optional field has to deal with its absence itself.
const RecordDecl VideoArg{"VideoArg",
                          {F::req("id", Text),
                           F::def_strict("videoPath", Text, ""),
                           F::def_strict("startSec", Num, 0.0),
                           F::opt("maxSec", Num),
                           F::opt("t", Num),
                           F::opt("stem", Text),
                           F::opt("data", Any),
                           F::opt("eventsFile", Text),
                           F::opt("indices", Any),
                           F::opt("clips", Any),
                           F::opt("outDir", Text),
                           F::opt("exportMode", Text),
                           F::opt("transition", Text),
                           F::opt("transitionDur", Num),
                           F::opt("transitionBlur", Text),
                           F::opt("coverSec", Num),
                           F::opt("coverIntroSec", Num),
                           F::opt("watermarks", Any),
                           F::opt("coverTitle", Any),
                           F::opt("coverTitlePng", Text),
                           F::opt("audios", Any),
                           F::opt("muteOriginalAudio", Bool),
                           F::opt("originalAudioVolume", Num),
                           F::opt("mergedOutputName", Text),
                           F::opt("outputNames", Any)}};

// Here `command` is a field of the payload, separate from the name cmd_job_start that the
// dispatcher looks up. The fields overlap with VideoArg but are fewer: clips, audios, watermarks
// and the cover fields are not declared. videoPath has no default here, whereas VideoArg gives it
// an empty one.
const RecordDecl JobStartArg{"JobStartArg",
                             {F::req("id", Text), F::req("command", Text), F::opt("videoPath", Text),
                              F::def_strict("startSec", Num, 0.0), F::opt("maxSec", Num), F::opt("eventsFile", Text),
                              F::opt("outDir", Text), F::opt("exportMode", Text), F::opt("transition", Text),
                              F::opt("transitionDur", Num), F::opt("transitionBlur", Text)}};

// Global kits are addressed by kitId alone, while the records for a project's kits also require
// the project's id.
const RecordDecl GlobalKitIdArg{"GlobalKitIdArg", {F::req("kitId", Text)}};
// The default kind is "still", the same as in KitAssetArg; keep the two alike.
const RecordDecl GlobalKitAssetArg{"GlobalKitAssetArg", {F::req("kitId", Text), F::def("kind", Text, "still")}};
// Carries the kit itself as a value, where KitApplyArg names a stored one by kitId.
const RecordDecl ApplyKitPayloadArg{"ApplyKitPayloadArg",
                                    {F::req("id", Text), F::req("kit", Any), F::req("targetCameraId", Text)}};
// Used by both cmd_apply_global_kit and cmd_apply_kit, so the record does not show which set of
// kits kitId belongs to; the command does.
const RecordDecl KitApplyArg{"KitApplyArg", {F::req("id", Text), F::req("kitId", Text), F::req("targetCameraId", Text)}};
// Has no kitId field, and requires the camera.
const RecordDecl KitSaveArg{"KitSaveArg",
                            {F::req("id", Text), F::opt("name", Text), F::req("cameraId", Text),
                             F::opt("sourceMedia", Text), F::opt("summary", Text), F::opt("description", Text),
                             F::opt("stillDataUrl", Text), F::opt("contents", Any)}};
// Requires the kitId, and declares no cameraId, sourceMedia or contents: those can be given when
// saving a kit but not through this record.
const RecordDecl KitUpdateArg{"KitUpdateArg",
                              {F::req("id", Text), F::req("kitId", Text), F::opt("name", Text), F::opt("summary", Text),
                               F::opt("description", Text), F::opt("stillDataUrl", Text)}};
const RecordDecl KitIdArg{"KitIdArg", {F::req("id", Text), F::req("kitId", Text)}};
const RecordDecl KitAssetArg{"KitAssetArg", {F::req("id", Text), F::req("kitId", Text), F::def("kind", Text, "still")}};

// Has the same fields as JobHistoryArg but serves a different command, so either can change
// without the other.
const RecordDecl HistoryAppendArg{"HistoryAppendArg", {F::req("id", Text), F::req("entry", Any)}};
const RecordDecl JobHistoryArg{"JobHistoryArg", {F::req("id", Text), F::req("entry", Any)}};
// Serves both cmd_append_job_log and cmd_get_job_log. Neither entry nor limit can be required,
// since a call to one command may have no use for the other's field. limit is the only
// whole-number field in this file.
const RecordDecl JobLogArg{"JobLogArg",
                           {F::req("id", Text), F::req("jobId", Text), F::opt("entry", Any), F::opt("limit", U64)}};
const RecordDecl SaveCheckpointArg{"SaveCheckpointArg", {F::req("id", Text), F::def_strict("note", Text, "")}};
// items defaults to an empty list, so a call that gives only id and video is still accepted.
const RecordDecl MergeDetectEventsArg{"MergeDetectEventsArg",
                                      {F::req("id", Text), F::req("video", Text), F::def("items", List, json::array())}};
// replace is false unless the caller asks for it, and ranges may be missing altogether.
const RecordDecl ScanCoverageArg{"ScanCoverageArg",
                                 {F::req("id", Text), F::req("video", Text), F::opt("ranges", Any),
                                  F::def("replace", Bool, false)}};
// Any of the parts may be left out, so a call can carry confirmed without rejected or clips.
const RecordDecl ReviewStateArg{"ReviewStateArg",
                                {F::req("id", Text), F::opt("confirmed", Any), F::opt("rejected", Any), F::opt("clips", Any),
                                 F::added_later("changed", Texts)}};
// draft is optional, so a call with only the id passes the reader and reaches
// store::save_export_draft.
const RecordDecl ExportDraftArg{"ExportDraftArg", {F::req("id", Text), F::opt("draft", Any)}};
const RecordDecl ExportAssetArg{"ExportAssetArg", {F::req("id", Text), F::req("name", Text), F::req("dataUrl", Text)}};

const RecordDecl MediaPlayArg{"MediaPlayArg", {F::req("path", Text), F::opt("mode", Text), F::opt("transcode", Bool)}};
// Example: {"x": 10, "y": 20, "w": 640, "h": 360} is enough, with ignoreMouse defaulting to false
// and viewportH to 0.0.
const RecordDecl PreviewFrameArg{"PreviewFrameArg",
                                 {F::req("x", Num), F::req("y", Num), F::req("w", Num), F::req("h", Num),
                                  F::def("ignoreMouse", Bool, false), F::def("viewportH", Num, 0.0)}};
// PreviewFrameArg plus a required path. The shared fields and their defaults are written out
// twice, so change both together.
const RecordDecl PreviewOpenArg{"PreviewOpenArg",
                                {F::req("path", Text), F::req("x", Num), F::req("y", Num), F::req("w", Num),
                                 F::req("h", Num), F::def("ignoreMouse", Bool, false), F::def("viewportH", Num, 0.0)}};

// Describes one entry inside AddCloudMediaArg and is not the payload of any command itself. It
// stands above that record because objects in one file are constructed in the order they are
// defined, so it is complete by the time the record below refers to it.
const RecordDecl CloudMediaInput{"CloudMediaInput",
                                 {F::req("path", Text), F::opt("name", Text), F::opt("cloudMediaKey", Text),
                                  F::opt("coverStillPath", Text), F::def("videoDeferred", Bool, false),
                                  F::opt("cdnUrl", Text)}};
const RecordDecl AddCloudMediaArg{"AddCloudMediaArg", {F::req("id", Text), F::rec("entries", CloudMediaInput, true)}};
// cloudMediaKey is required here although it is optional in CloudMediaInput, so media added
// without a key gives the caller none to send in this call.
const RecordDecl PromoteDeferredArg{"PromoteDeferredArg",
                                    {F::req("id", Text), F::req("cloudMediaKey", Text), F::req("videoPath", Text)}};

}  // namespace kv::records
