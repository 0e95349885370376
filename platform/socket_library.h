#pragma once
// POSIX sockets need no library start-up; these keep the callers' start/stop pairs honest.

namespace rv::platform {

bool socketLibraryStartup();
void socketLibraryCleanup();

}  // namespace rv::platform
