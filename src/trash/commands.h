// The trash's command handlers, as the command table names them.
#pragma once

#include "core/clock.h"
#include "core/command.h"
#include "store/trash_index.h"

namespace kv::trash {

Result<json> trash_list(const Args&, Context&);
Result<json> trash_restore(const Args&, Context&);
Result<json> trash_purge(const Args&, Context&);
Result<json> trash_empty(const Args&, Context&);

// An entry's time is up when its expiresAt is not an RFC 3339 time later than `now`.
bool has_expired(const TrashItem& entry, SysTime now);

}  // namespace kv::trash
