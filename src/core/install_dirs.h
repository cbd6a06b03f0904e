// Where an installed program finds what the install laid beside it: the engine, the sample
// folder and the native scan kernel below its prefix (the folder above the bin/ that holds the
// binary), whatever the prefix or DESTDIR was. A binary in the build tree has none of them and
// keeps the build's own folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kv {

namespace fs = std::filesystem;

// `relative` below the prefix of the binary `exe` installed in `bindir` ("bin"), when that
// folder exists; nullopt when `exe` does not sit in such a `bindir`.
std::optional<fs::path> installed_folder(const fs::path& exe, std::string_view bindir, std::string_view relative);

// This program's: share/korvane/engine (with its job.py), share/korvane/sample,
// lib/korvane/engine-native, as the build names those folders.
std::optional<fs::path> installed_engine_dir();
std::optional<fs::path> installed_sample_dir();
std::optional<fs::path> installed_engine_native_dir();

}  // namespace kv
