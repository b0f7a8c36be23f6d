// How the host writes its own files (the project settings, the report
// record): the new content goes to a temporary file beside the target, is
// flushed to disk and renamed over it (the folder synced), so a crash leaves
// the old file or the new one, never a torn one. A link or anything but a
// regular file in the target's place is refused, so a planted link never
// redirects the write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace CubeHost {

// False, with `error` naming the file and the cause, when the file could not
// be written; the old file then stays as it was.
bool ReplaceHostFile(const std::filesystem::path& path, std::string_view content, std::string& error);

}  // namespace CubeHost
