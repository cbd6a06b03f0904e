// The user's folders as the desktop names them.
#pragma once

#include <string>

namespace kv {

// The download folder: the desktop's own (XDG_DOWNLOAD_DIR in user-dirs.dirs) when it is a
// folder, else $HOME/Downloads when that is a folder, else $HOME, else "." (HOME unset, empty or
// not valid UTF-8). Read afresh on every call from the environment; nothing is created.
std::string downloads_dir();

}  // namespace kv
