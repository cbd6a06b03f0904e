// What stands at a path, asked without throwing (every failure of the query counts as "no"),
// and the names built from outside text before they become a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv::store {

// Something is there, links followed.
bool exists_followed(const std::filesystem::path& p);
// Something is there, a dangling link included.
bool exists_entry(const std::filesystem::path& p);
bool is_regular_followed(const std::filesystem::path& p);
bool is_dir_followed(const std::filesystem::path& p);

// The canonical path as text; `path` itself when it cannot be resolved.
std::string canonical_text(const std::string& path);

// The entry at `link` is the very file `source` names (not a link to it): a copy chosen from
// inside media/ that clearing the link path would destroy.
bool is_the_source_itself(const std::filesystem::path& link, const std::filesystem::path& source);

// Makes `link` lead to `source`: whatever file or link stands there goes (never a folder, and
// never the source itself, which may be a copy inside media/), then a symbolic link, or a copy
// where no link can be made.
Status link_or_copy(const std::filesystem::path& link, const std::filesystem::path& source);

// Gives the media entry at `current` (a link or a file) the further name `target` in the same
// folder, so that a rename can record the new name before the old one goes: a link leading to
// the same place, or a hard link. An entry at `target` that is already the same one counts as
// done (a rename cut short); another one is refused as "目标文件已存在". Where no hard link can be
// made, the file is renamed.
Status second_media_name(const std::filesystem::path& current, const std::filesystem::path& target);

// The last plain name of a "/"-separated path; trailing "/" and inner "." do not count. None
// for "", "/", "." or a path ending in "..".
std::optional<std::string> last_component(std::string_view path);

// Every character (not byte) of valid UTF-8 text that `keep` refuses becomes one "_"; `keep`
// sees ASCII characters only, anything else is replaced.
std::string underscore_others(std::string_view text, bool (*keep)(char));

// ASCII letters, digits, "_" and "-": what an events-file stem or a job log name keeps.
bool stem_char(char c);

}  // namespace kv::store
