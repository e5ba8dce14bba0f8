#include "cli/watcher.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "cli/file_watcher.hpp"
#include "session_log/parse_line.hpp"
#include "watcher_messages.hpp"

namespace orvik::cli {

namespace fs = std::filesystem;
using base::Sender;
using session_log::SessionEvent;

namespace {

// One diagnostic, in one write so that it is not torn apart by anything else writing to the terminal.
template <class... Args>
void report(fmt::format_string<const Args&...> format, const Args&... args) {
  std::string line = base::terminal_safe(fmt::format(format, args...));
  line += '\n';
  base::write_message(STDERR_FILENO, line);
}

void report_parse_error(const fs::path& path, std::string_view error) {
  report(watcher_msg::parse_error, std::string_view(path.native()), error);
}

// The largest read: big enough that a line rarely spans two, small enough to stay in cache.
constexpr std::size_t MAX_READ_SIZE = 1 << 20;

// Whole lines straight out of the buffer the file is read into. Only a line cut by the end of a read is
// moved, to the front, and a line larger than the buffer makes it grow, up to a limit: beyond it the line is
// handed out in parts, each let go of before more is read.
class LineReader {
 public:
  // `carried` is the start of the first line, read earlier; it holds no "\n". Without it, `at` is where in
  // its line the first byte read lies.
  LineReader(int fd, std::string carried, std::uint64_t at, std::size_t read_size)
      : fd_(fd), buffer_(std::move(carried)), searched_(buffer_.size()), at_(at), read_size_(read_size) {}

  struct Line {
    std::string_view bytes;  // valid until the next call; empty at the end of the file
    std::uint64_t at = 0;    // where `bytes` starts in its line: not 0 once the line's start was let go of
    bool complete = false;   // ended by "\n"
    bool part = false;  // more than the limit without "\n": more of it follows before the end of the file
  };

  // The bytes through the next "\n", or up to the end of the file when none follows, or what is read of the
  // line so far once that is more than the limit allows.
  Result<Line> next() {
    for (;;) {
      const char* data = buffer_.data();
      if (const void* lf = std::memchr(data + searched_, '\n', buffer_.size() - searched_)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
        const Line line{{data + begin_, end - begin_}, at_, true};
        begin_ = searched_ = end;
        at_ = 0;
        return line;
      }
      searched_ = buffer_.size();
      const std::size_t partial = buffer_.size() - begin_;
      if (at_end_) {
        const Line rest{{data + begin_, partial}, at_, false};
        rest_ = begin_;
        begin_ = buffer_.size();
        at_ = 0;
        return rest;
      }
      if (partial > 0 && partial + read_size_ > hold_)
        return Line{{data + begin_, partial}, at_, false, true};
      // Only the end of a line that is not held is looked for, and a hole in a sparse file holds none.
      if (hold_ == 0 && partial == 0 && skip_hole()) continue;
      make_room();
      const std::size_t had = buffer_.size();
      // Small reads while nothing is held, so that the buffer stays in cache.
      const std::size_t want = hold_ == 0 ? read_size_ : buffer_.capacity() - had;
      std::expected<std::size_t, int> n;
      buffer_.resize_and_overwrite(buffer_.capacity(), [&](char* p, std::size_t room) {
        n = base::read_some(fd_, p + had, std::min(want, room - had));
        return had + n.value_or(0);
      });
      if (!n) return std::unexpected(os_error(n.error()));
      at_end_ = *n == 0;
    }
  }

  // The most of one line held at once.
  void hold_at_most(std::size_t bytes) { hold_ = bytes; }

  // After a part: lets go of its first `n` bytes.
  void release(std::size_t n) {
    begin_ += n;
    at_ += n;
  }

  // After the end: the unfinished last line, with its buffer.
  std::string take_rest() && {
    buffer_.erase(0, rest_);
    // Kept until the line ends, so a short line does not hold on to a large buffer meanwhile.
    if (buffer_.size() < buffer_.capacity() / 4) buffer_.shrink_to_fit();
    return std::move(buffer_);
  }

 private:
  void make_room() {
    if (buffer_.capacity() - buffer_.size() >= read_size_) return;
    const std::size_t partial = buffer_.size() - begin_;
    if (partial + read_size_ <= buffer_.capacity()) {
      buffer_.erase(0, begin_);
    } else {
      std::string larger;
      larger.reserve(std::max(partial + read_size_, std::min(2 * buffer_.capacity(), hold_)));
      larger.append(buffer_, begin_, partial);
      buffer_.swap(larger);
    }
    searched_ -= begin_;
    begin_ = 0;
  }

  // Moves past a hole at the file's position, if there is one; true when it did, or reached the end.
  bool skip_hole() {
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return false;
    off_t data = ::lseek(fd_, here, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {  // a hole up to the end
      data = ::lseek(fd_, 0, SEEK_END);
      at_end_ = data >= here;
    }
    if (data < 0) return false;  // no telling: read it
    if (data == here) return at_end_;
    // Seeking for data may have gone past `here`, and seeking to the end may find the file shorter than that.
    if (data < here || ::lseek(fd_, data, SEEK_SET) != data) return false;
    at_ += static_cast<std::uint64_t>(data - here);
    return true;
  }

  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;     // where the next line starts
  std::size_t searched_ = 0;  // no "\n" in [begin_, searched_)
  std::uint64_t at_;          // where in its line the byte at begin_ lies
  std::size_t read_size_;
  std::size_t hold_ = MAX_HELD_LINE;
  bool at_end_ = false;
  std::size_t rest_ = 0;  // where the unfinished last line starts, once the end is reached
};

// Follows a JSON value at the start of a line of valid UTF-8, of which `bytes` holds the part from `at` on,
// from where the last call stopped, to learn whether it may have ended. Only a value that has ended can read;
// until then parsing it is wasted work.
void follow_value(std::string_view bytes, std::uint64_t at, Unfinished& u) {
  if (u.ended) return;
  auto i = static_cast<std::size_t>(u.scanned - at);
  if (!u.started) {
    // White space before it, as the trim takes it away.
    while (i < bytes.size()) {
      std::size_t next = i;
      const auto c = base::next_char(bytes, next);
      if (!c || !base::is_white_space(*c)) break;
      i = next;
    }
    if (i == bytes.size()) {
      u.scanned = at + i;
      return;
    }
    u.started = true;
    const char opener = bytes[i++];
    if (opener == '"') {
      u.in_string = true;
    } else if (opener == '{' || opener == '[') {
      u.depth = 1;
    } else {
      u.ended = true;  // no record, whatever follows; parse_line says why
    }
  }
  // In locals, which stores into the bytes' memory could otherwise be taken to change.
  bool in_string = u.in_string, escaped = u.escaped, ended = u.ended;
  int depth = u.depth;
  for (; i < bytes.size() && !ended; ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        ended = depth == 0;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      ended = --depth == 0;
    }
  }
  u.in_string = in_string;
  u.escaped = escaped;
  u.ended = ended;
  u.depth = depth;
  u.scanned = at + i;
}

// The set-up and the loop. Returns the text of a set-up failure, once everything made has been released.
std::optional<std::string> follow(Sender<SessionEvent> events) {
  const auto home = home_dir();
  if (!home) return std::string(watcher_msg::no_home);
  const fs::path claude = *home / ".claude";
  Offsets offsets;
  auto [notify_tx, notify_rx] = base::channel<NotifyMessage>();
  auto watcher = FileWatcher::create(
      [tx = std::move(notify_tx)](NotifyMessage message) mutable { (void)tx.send(std::move(message)); });
  if (!watcher) return watcher.error().message;
  for (const auto name : WATCHED_DIRS) {
    const fs::path dir = claude / name;
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    if (auto watched = watcher->watch(dir); !watched) return watched.error().message;
  }

  for (;;) {
    auto received = notify_rx.recv_timeout(RECV_TIMEOUT);
    if (std::holds_alternative<base::Disconnected>(received)) break;
    if (auto* message = std::get_if<NotifyMessage>(&received)) {
      if (auto* change = std::get_if<Notification>(message)) {
        if (change->kind == ChangeKind::Other) {
          // The kernel's queue overflowed; what changed meanwhile follows as Modify notifications.
          report(watcher_msg::notify_error, watcher_msg::lost_notifications);
        } else if (change->kind != ChangeKind::Create && change->kind != ChangeKind::Modify) {
          continue;
        }
        for (const auto& path : change->paths) {
          if (!is_log_path(path)) continue;
          auto tailed = tail_file(path, offsets, events);
          if (!tailed) report_parse_error(path, tailed.error().message);
        }
      } else {
        report(watcher_msg::notify_error, std::get<Error>(*message).message);
      }
    }
    if (!events.send(session_log::make_heartbeat())) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> password_home(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == EINTR) continue;
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    break;
  }
  if (found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0') return std::nullopt;
  return fs::path(entry.pw_dir);
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  return password_home(::getuid());
}

bool is_log_path(const fs::path& path) {
  std::string_view name = path.native();
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == LOG_EXTENSION;
}

namespace {

// Whatever `path` names now is neither a regular file nor a directory.
bool is_special(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The log opened for reading. A FIFO, a device or a socket named like a log is never read: opening does not
// block (O_NONBLOCK, harmless for a regular file), and what was opened is checked before anything is read. A
// directory keeps the system's own complaint.
struct OpenLog {
  base::Fd file;
  struct stat status;
};

Result<OpenLog> open_log(const fs::path& path) {
  auto file = base::open_file(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!file) {
    // A socket cannot be opened at all.
    if (file.error() == ENXIO && is_special(path))
      return std::unexpected(Error{std::string(watcher_msg::not_regular), {}});
    return std::unexpected(os_error(file.error()));
  }
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(Error{std::string(watcher_msg::not_regular), {}});
  return OpenLog{std::move(*file), st};
}

// `length` bytes of the log from `from`: a line too long to have been held while it was read, read again
// whole. Shorter when the file has shrunk meanwhile. Throws std::bad_alloc when it does not fit in memory.
Result<std::string> read_again(int fd, std::uint64_t from, std::uint64_t length) {
  if (length > std::string().max_size()) throw std::bad_alloc();
  std::string bytes;
  int error = 0;
  bytes.resize_and_overwrite(static_cast<std::size_t>(length), [&](char* p, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const auto n = base::read_some_at(fd, p + got, size - got, from + got);
      if (!n) error = n.error();
      if (!n || *n == 0) break;
      got += *n;
    }
    return got;
  });
  if (error != 0) return std::unexpected(os_error(error));
  return bytes;
}

// A NUL never reads, in a string or out of one, so the reader stops at the first NUL at the latest, having
// looked at most this much further.
constexpr std::size_t NUL_LOOKAHEAD = 8;

// The message of a line that holds a NUL, from the start of the line through it and a few bytes after:
// what parse_line says of the whole line. `whole` when that is the whole line, "\n" included.
std::string nul_line_message(std::string_view start, bool whole) {
  const std::string_view trimmed = base::trim_white_space(start);
  // Only the front is trimmed of a line that goes on.
  const std::string_view text =
      whole ? trimmed : start.substr(static_cast<std::size_t>(trimmed.data() - start.data()));
  auto parsed = session_log::parse_line(text);
  return parsed ? std::string() : session_log::display_parse_error(parsed.error());
}

// Reads like tail_file; may throw std::bad_alloc where it holds what is read.
Result<void> read_log(const fs::path& path, Offsets& offsets, Sender<SessionEvent>& events) {
  auto opened = open_log(path);
  if (!opened) return std::unexpected(opened.error());
  const auto& [file, st] = *opened;
  LogState& log = offsets.try_emplace(path.native()).first->second;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // What the line so far was read from must still be there; else it is read again.
  Unfinished line = std::exchange(log.unfinished, {});
  std::uint64_t resume = line.let_go ? line.resume : line.bytes.size();
  if (line.device != st.st_dev || line.inode != st.st_ino || size < log.offset + resume) {
    line = {};
    resume = 0;
  }
  if (::lseek(file.fd, static_cast<off_t>(log.offset + resume), SEEK_SET) < 0) return last_os_error();

  const std::uint64_t left = size > log.offset ? size - log.offset : 0;
  LineReader reader(
      file.fd, std::move(line.bytes), line.let_go ? resume : 0,
      static_cast<std::size_t>(std::clamp<std::uint64_t>(left, READ_BUFFER_SIZE, MAX_READ_SIZE)));
  // The line is done with: the offset moves past it.
  auto next_line = [&](std::uint64_t length) {
    log.offset += length;
    line = {};
  };
  for (;;) {
    reader.hold_at_most(line.fate == LineFate::Open ? MAX_HELD_LINE : 0);
    auto got = reader.next();
    if (!got) return std::unexpected(got.error());
    const std::string_view bytes = got->bytes;
    const std::uint64_t at = got->at;
    const std::uint64_t length = at + bytes.size();  // of the line so far
    if (length == 0) return {};
    // The first `n` bytes of the line: in `bytes` when they hold its start, else read again into `again`.
    // Throws std::bad_alloc when they do not fit in memory.
    std::string again;
    auto line_start = [&](std::uint64_t n) -> Result<std::string_view> {
      if (at == 0) return bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size())));
      auto read = read_again(file.fd, log.offset, n);
      if (!read) return std::unexpected(read.error());
      again = std::move(*read);
      return std::string_view(again);
    };

    if (line.fate == LineFate::Open) {
      std::size_t pos = static_cast<std::size_t>(line.checked - at);
      const auto utf8 = base::check_utf8(bytes, pos);
      line.checked = at + pos;
      const bool not_utf8 =
          utf8 == base::Utf8Check::Invalid || (utf8 == base::Utf8Check::Truncated && got->complete);
      // A line read whole at once is left to parse_line; one that is not, is looked through for a NUL as it
      // comes, and so is one that is not UTF-8, since whichever of the two comes first says what it is.
      if (!got->complete || at > 0 || not_utf8) {
        const auto from = static_cast<std::size_t>(line.clean - at);
        if (const void* nul = std::memchr(bytes.data() + from, '\0', pos - from)) {
          const std::size_t in_bytes = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
          const std::uint64_t through = at + in_bytes + 1 + NUL_LOOKAHEAD;
          if (through > length && !got->complete) {
            // What the reader says may depend on the bytes just after it: it is met again once they are here.
            line.clean = at + in_bytes;
            if (got->part) {
              line.let_go = true;
              reader.release(in_bytes);
              continue;
            }
            line.resume = line.clean;
            break;
          }
          const bool whole = through >= length && got->complete;
          try {
            auto start = line_start(std::min(through, length));
            if (!start) return std::unexpected(start.error());
            const std::string message = nul_line_message(*start, whole);
            if (!message.empty()) report(watcher_msg::unparseable, message);
          } catch (const std::bad_alloc&) {
            report(watcher_msg::too_long, std::min(through, length), std::string_view(path.native()));
          }
          line.fate = LineFate::Reported;
        } else {
          line.clean = line.checked;
        }
      }
      if (line.fate == LineFate::Open && not_utf8) line.fate = LineFate::NotUtf8;
    }

    if (line.fate != LineFate::Open) {
      if (got->complete) {
        if (line.fate == LineFate::NotUtf8) report_parse_error(path, watcher_msg::not_utf8);
        next_line(length);
        continue;
      }
      // Only its end is looked for now.
      line.let_go = true;
      line.resume = length;
      if (!got->part) break;
      reader.release(bytes.size());
      continue;
    }

    if (!got->complete) {
      follow_value(bytes.substr(0, static_cast<std::size_t>(line.checked - at)), at, line);
      if (got->part) {
        // Too long to hold: what is known of it is kept, and it is read whole again once it may read.
        line.let_go = true;
        reader.release(static_cast<std::size_t>(line.checked - at));
        continue;
      }
      line.resume = line.checked;
      // A last line without "\n" may still be being written; until it reads it is kept for the next call. One
      // cut inside a character waits for the rest of it.
      if (line.checked < length || !line.ended || line.tried) break;
      line.tried = true;
    }

    // The whole line, to parse.
    std::string_view whole;
    try {
      auto start = line_start(length);
      if (!start) return std::unexpected(start.error());
      whole = *start;
    } catch (const std::bad_alloc&) {
      report(watcher_msg::too_long, length, std::string_view(path.native()));
      line.fate = LineFate::Reported;
      if (!got->complete) break;
      next_line(length);
      continue;
    }
    // It shrank under the read: the next change reads it again.
    if (whole.size() < length) return {};
    const std::string_view trimmed = base::trim_white_space(whole);
    if (trimmed.empty()) {
      if (!got->complete) break;
      next_line(length);
      continue;
    }
    try {
      auto parsed = session_log::parse_line(trimmed);
      if (!parsed) {
        if (!got->complete) break;
        report(watcher_msg::unparseable, session_log::display_parse_error(parsed.error()));
        next_line(length);
        continue;
      }
      for (auto& event : *parsed) {
        if (!events.send(std::move(event))) return {};  // the dashboard is gone; this line stays unread
      }
    } catch (const std::bad_alloc&) {
      report(watcher_msg::too_long, length, std::string_view(path.native()));
      if (!got->complete) {
        line.fate = LineFate::Reported;
        line.let_go = true;
        line.resume = length;
        break;
      }
    }
    next_line(length);
  }
  if (!line.let_go) line.bytes = std::move(reader).take_rest();
  line.device = st.st_dev;
  line.inode = st.st_ino;
  log.unfinished = std::move(line);
  return {};
}

}  // namespace

Result<void> tail_file(const fs::path& path, Offsets& offsets, Sender<SessionEvent>& events) {
  try {
    return read_log(path, offsets, events);
  } catch (const std::bad_alloc&) {
    // Whatever else ran out: the offset stays, and the next change tries again.
    return std::unexpected(os_error(ENOMEM));
  }
}

void watch_sessions(Sender<SessionEvent> events) {
  if (auto failure = follow(std::move(events))) report(watcher_msg::watcher_error, *failure);
}

}  // namespace orvik::cli
