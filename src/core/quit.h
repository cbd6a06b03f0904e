// Quitting the application. Work of the pools may wait for minutes on a transfer or a child
// process; on quit it is ended instead, so that the process exits about a second after its
// last window closed and leaves no child behind.
#pragma once

namespace kv {

// True once the quit has begun: transfers abort and no child process starts any more.
bool quitting();

// Begins the quit: sets the flag and kills every child process still running (the whole group
// of one that leads a group), so that the work waiting for them ends at once.
void begin_quit();

}  // namespace kv
