// The number of files the process may hold open.
#pragma once

#include <cstdint>

namespace kv {

// Raises the soft limit on open descriptors to the hard limit, so that many connections, jobs
// and files at once do not run into the usual 1,024. Answers the soft limit in force afterwards.
std::uint64_t raise_open_files_limit();

// The soft limit in force.
std::uint64_t open_files_limit();

}  // namespace kv
