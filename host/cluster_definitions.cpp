/*
 * Keeps each report definition as a small text file named after its id, a header line and a name
 * line. Write leaves an existing file alone and otherwise makes the folder and hands the text to
 * ReplaceHostFile. Read checks size, header and final line break before it accepts the name. Both
 * go through FileOf and kHeader, so they agree on path and format.
 */
#include "host/cluster_definitions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_file_write.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace CubeHost {
namespace {

constexpr const char* kHeader = "# cubehost definition 1";
// A definition file holds a header and a name: anything longer is not one.
constexpr size_t kMaxFileBytes = 4096;

}  // namespace

std::filesystem::path ClusterDefinitions::FileOf(const GUID& id) const {
  return folder_ / (ZrBase::WideCharToUTF8(ZrBase::Guid2String(id)) + ".definition");
}

bool ClusterDefinitions::Write(const ReportDefinitionFields& fields, std::string& error) const {
  const std::filesystem::path file = FileOf(fields.info.id);
  std::error_code failure;
  // The link itself is examined, not its target, so even a dangling link counts as present and is
  // kept.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, failure))) return true;
  std::filesystem::create_directories(folder_, failure);
  if (failure) {
    error = "the cluster's definitions folder " + folder_.string() + " cannot be made: " + failure.message();
    return false;
  }
  std::u16string name = fields.info.name;
  // The name must stay on one line, so each line break in it becomes a space.
  for (char16_t& unit : name) {
    if (unit == u'\n' || unit == u'\r') unit = u' ';
  }
  return ReplaceHostFile(file, std::string(kHeader) + "\nname " + ZrBase::WideCharToUTF8Lossy(name) + "\n", error);
}

bool ClusterDefinitions::Read(const GUID& id, ReportDefinitionFields& fields) const {
  const int fd = ::open(FileOf(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  std::string content;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<size_t>(status.st_size) <= kMaxFileBytes) {
    // The extra byte lets the loop notice a file that grew past the limit after fstat.
    char buffer[kMaxFileBytes + 1];
    ssize_t got = 0;
    while (content.size() <= kMaxFileBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
  }
  ::close(fd);
  const std::string head = std::string(kHeader) + "\nname ";
  // Empty content fails the header test before back() is reached. Content equal to head ends in a
  // space and is refused, so the length below cannot wrap: for "Sales" it is 35 - 29 - 1 = 5.
  if (content.size() > kMaxFileBytes || content.rfind(head, 0) != 0 || content.back() != '\n') return false;
  try {
    fields.info.name = ZrBase::UTF8ToWideChar(content.substr(head.size(), content.size() - head.size() - 1));
  } catch (...) {
    return false;
  }
  fields.info.id = id;
  return true;
}

}  // namespace CubeHost
