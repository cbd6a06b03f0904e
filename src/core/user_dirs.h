// The user's folders as the desktop names them.
#pragma once

#include <optional>
#include <string>

namespace kv {

// The download folder: the desktop's own (XDG_DOWNLOAD_DIR in user-dirs.dirs) when it is a
// folder other than the home folder, else $HOME/Downloads, whether or not it exists yet (who
// writes there creates it), else "." (HOME unset, empty or not valid UTF-8). Read afresh on
// every call from the environment; nothing is created.
std::string downloads_dir();

// The same rule with the desktop's download folder as given (the shell asks the desktop
// itself); a desktop folder that is the home folder itself counts as none.
std::string downloads_dir_given(const std::optional<std::string>& desktop_folder);

}  // namespace kv
