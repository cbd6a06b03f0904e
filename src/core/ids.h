// Generated ids. None repeats inside the process, even within one clock reading: a second id
// in the same reading takes the next value.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// "<prefix><unix ms>_<nanoseconds within the second, lower-case hex>" (projects "p_", trash "t_").
std::string fine_id(std::string_view prefix);
// "<prefix><unix ms>" ("job_", "kit_", "h_").
std::string millis_id(std::string_view prefix);

}  // namespace kv
