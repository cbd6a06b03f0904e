// The payload records of the command table, each with its fields in declaration order (the
// order of the array form).
#pragma once

#include "core/record.h"

namespace kv::records {

extern const RecordDecl CreateProjectInput, RenameArg, UpdateArg, SaveParamsArg, SaveRoisArg, MaskArg, VideoArg,
    JobStartArg, GlobalKitIdArg, GlobalKitAssetArg, ApplyKitPayloadArg, KitApplyArg, KitSaveArg, KitUpdateArg, KitIdArg,
    KitAssetArg, HistoryAppendArg, JobHistoryArg, JobLogArg, SaveCheckpointArg, MergeDetectEventsArg, ScanCoverageArg,
    ReviewStateArg, ExportDraftArg, ExportAssetArg, MediaPlayArg, PreviewOpenArg, PreviewFrameArg, CloudMediaInput,
    AddCloudMediaArg, PromoteDeferredArg;

}  // namespace kv::records
