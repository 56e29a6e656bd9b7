/*
 * Reads a whole file through a raw descriptor in 16 KiB chunks and refuses content that is not
 * valid UTF-8. Errors name the action, the path and the errno text.
 */
#include "weft/file.h"

#include "file_descriptor.h"
#include "text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace weft {
namespace {

std::string describe_errno(std::string_view action, const std::string& path) {
  // std::error_code words errno without strerror's shared buffer.
  return std::string(action) + " " + path + ": " + std::error_code(errno, std::generic_category()).message();
}

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Error{describe_errno("cannot open", path)};

  std::string content;
  char chunk[16384];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return Error{describe_errno("cannot read", path)};
    }
    // A count of zero marks end of file.
    if (count == 0) break;
    content.append(chunk, static_cast<std::size_t>(count));
  }
  if (!text::is_valid_utf8(content)) return Error{path + " is not valid UTF-8 text"};
  return content;
}


}  // namespace weft
