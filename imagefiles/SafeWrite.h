// Replacing a file without ever damaging it: the new content goes into a temporary file in the
// same folder, which takes the target's place only once it is complete.
#pragma once

#include <functional>
#include <string>

// Runs write(tempPath) on a new, empty, owner-only file created exclusively in the folder of
// target (a symbolic link is followed to the file it names), then gives that file the target's
// permission bits (those of a new file when there is no target yet, created where a dangling
// link points) and renames it over the
// target. When write throws, or any step fails, the temporary file is removed, the target stays
// as it was and EImageFileError names target and the cause (write's own EImageFileError has the
// temporary name replaced by target). A target that exists but may not be written is refused.
void IEWriteFileSafely(const std::string& target, const std::function<void(const std::string& tempPath)>& write);

// Removes every temporary file IEWriteFileSafely is writing at this moment. Async-signal-safe
// (atomic loads and unlink only), for a handler of a signal that ends the program.
void IEUnlinkPendingFiles();
