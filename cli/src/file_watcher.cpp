#include "cli/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "watcher_messages.hpp"

namespace orvik::cli {

namespace fs = std::filesystem;

namespace {

// A folder moving itself only matters for the roots, which have no watched parent to tell.
constexpr std::uint32_t WATCH_MASK = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr std::size_t EVENT_BUFFER_SIZE = 64 * 1024;

// The two ends of a rename are queued one after the other, but a read may come between them: a "moved from"
// without its "moved to" waits this long for it before it is reported alone.
constexpr std::chrono::milliseconds RENAME_WAIT{50};

// How often a root that is gone is looked for again.
constexpr std::chrono::milliseconds ROOT_RETRY{200};

struct RawEvent {
  int wd;
  std::uint32_t mask;
  std::uint32_t cookie;
  std::string_view name;
  std::size_t at;  // where it starts in the read buffer
};

// Folders that cannot be watched named one by one in a walk; the rest are counted in one line.
constexpr std::size_t UNWATCHED_NAMED = 5;

Error watch_error(const fs::path& path, int errnum) {
  const std::string reason = errnum == ENOSPC ? std::string(watcher_msg::watch_limit) : os_error_text(errnum);
  return Error{fmt::format(watcher_msg::cannot_watch, path.native(), reason), {}};
}

// The clock the kernel stamps files with: a change made after a reading of it is never stamped earlier.
timespec coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// What a walk reports of the files it finds.
enum class Report {
  Nothing,
  Everything,        // all of it, as created: a folder made inside the trees
  ChangedSinceStart  // the files changed since the watcher started, as modified: what went unseen
};

// Where each "moved to" among `events` stands, by the cookie that pairs it with its "moved from".
std::unordered_map<std::uint32_t, std::size_t> moved_to_index(std::span<const RawEvent> events) {
  std::unordered_map<std::uint32_t, std::size_t> moved_to;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].mask & IN_MOVED_TO) moved_to.emplace(events[i].cookie, i);
  }
  return moved_to;
}

bool is_under(std::string_view path, std::string_view root) {
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

struct FileWatcher::Impl {
  base::Fd inotify;
  base::Fd wake;
  std::atomic<bool> stopping{false};

  // Both the owner (watch) and the thread change the watches.
  std::mutex mutex;
  std::unordered_map<int, fs::path> path_of;
  std::map<std::string, int> wd_of;    // ordered, so that a tree is one range of keys
  std::vector<NotifyMessage> pending;  // problems met by watch(), for the thread to hand on

  struct Root {
    fs::path path;
    int wd = -1;  // -1 while it is gone
  };
  std::vector<Root> roots;

  // Folders that could not be watched, already reported with this error; tried again when their attributes
  // change, with the walk that first met them.
  struct Unwatched {
    int error = 0;
    Report report = Report::Nothing;
  };
  std::unordered_map<std::string, Unwatched> unwatched;

  const timespec started = coarse_now();
  std::thread thread;

  ~Impl() {
    stopping = true;
    wake_up();
    if (thread.joinable()) thread.join();
  }

  void wake_up() {
    const std::uint64_t one = 1;
    // The counter only has to become non-zero; a full counter is as good.
    [[maybe_unused]] auto n = ::write(wake.fd, &one, sizeof one);
  }

  // Watches `root` and the directories below it, reporting what `report` asks for; gives the watch of `root`,
  // -1 when it has none. A folder that cannot be watched is reported to `out`, once for as long as it stays
  // so for the same reason; a failure on `root` itself is returned instead when `root_required`.
  Result<int> add_tree(const fs::path& root, Report report, bool root_required,
                       std::vector<NotifyMessage>& out) {
    std::vector<fs::path> todo{root};
    std::unordered_set<int> visited;
    std::vector<Error> failures;
    std::vector<std::pair<timespec, fs::path>> changed;
    int root_wd = -1;
    for (bool is_root = true; !todo.empty(); is_root = false) {
      fs::path dir = std::move(todo.back());
      todo.pop_back();
      const std::uint32_t mask = is_root ? WATCH_MASK : WATCH_MASK | IN_ONLYDIR;
      const int wd = ::inotify_add_watch(inotify.fd, dir.c_str(), mask);
      if (wd < 0) {
        const int err = errno;
        if (is_root && root_required) return std::unexpected(watch_error(dir, err));
        // Gone again, or no longer a directory: nothing to watch.
        if (err == ENOENT || err == ENOTDIR) continue;
        auto [entry, added] = unwatched.try_emplace(dir.native(), Unwatched{err, report});
        if (added || entry->second.error != err) failures.push_back(watch_error(dir, err));
        entry->second = Unwatched{err, report};
        continue;
      }
      unwatched.erase(dir.native());
      if (is_root) root_wd = wd;
      // A directory reached a second way (a link loop) is walked once.
      if (!visited.insert(wd).second) continue;
      // One already watched keeps the name it was found under first, and is walked under it. What it holds
      // was reported in its time, so a walk that reports all does not go into it (a link to an older part of
      // the tree).
      const auto [known, added] = path_of.emplace(wd, dir);
      if (added) {
        wd_of[dir.native()] = wd;
      } else if (report == Report::Everything) {
        continue;
      }

      std::error_code ec;
      for (fs::directory_iterator it(known->second, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const bool is_dir = it->is_directory(type_ec);
        if (report == Report::Everything) {
          const auto detail = is_dir ? ChangeDetail::Folder : ChangeDetail::File;
          out.emplace_back(Notification{ChangeKind::Create, detail, {it->path()}});
        } else if (report == Report::ChangedSinceStart && !is_dir) {
          struct stat st {};
          if (::stat(it->path().c_str(), &st) != 0) continue;
          // A rename into place changes only the ctime.
          const timespec at = earlier(st.st_mtim, st.st_ctim) ? st.st_ctim : st.st_mtim;
          if (!earlier(at, started)) changed.emplace_back(at, it->path());
        }
        if (is_dir) todo.push_back(it->path());
      }
    }
    // The least recently changed first, as the changes came.
    std::stable_sort(changed.begin(), changed.end(),
                     [](const auto& a, const auto& b) { return earlier(a.first, b.first); });
    for (auto& [at, path] : changed)
      out.emplace_back(Notification{ChangeKind::Modify, ChangeDetail::Any, {std::move(path)}});
    // A large tree over the watch limit must not bury the screen.
    for (std::size_t i = 0; i < failures.size() && i < UNWATCHED_NAMED; ++i) out.emplace_back(failures[i]);
    if (const auto more = failures.size() > UNWATCHED_NAMED ? failures.size() - UNWATCHED_NAMED : 0) {
      out.emplace_back(Error{fmt::format(watcher_msg::more_unwatched, more, more == 1 ? "" : "s"), {}});
    }
    return root_wd;
  }

  void forget(int wd) {
    auto it = path_of.find(wd);
    if (it == path_of.end()) return;
    if (auto key = wd_of.find(it->second.native()); key != wd_of.end() && key->second == wd) wd_of.erase(key);
    path_of.erase(it);
  }

  std::vector<std::pair<std::string, int>> tree_of(const std::string& root) {
    std::vector<std::pair<std::string, int>> found;
    for (auto it = wd_of.lower_bound(root); it != wd_of.end() && it->first.starts_with(root); ++it) {
      if (is_under(it->first, root)) found.emplace_back(*it);
    }
    return found;
  }

  // A directory left the trees: stop watching it and everything below.
  void drop_tree(const fs::path& root) {
    for (const auto& [path, wd] : tree_of(root.native())) {
      ::inotify_rm_watch(inotify.fd, wd);
      forget(wd);
    }
  }

  // The attributes of `dir` changed: folders at or below it that could not be watched may be now.
  void retry_unwatched(const fs::path& dir, std::vector<NotifyMessage>& out) {
    std::vector<std::pair<std::string, Report>> retry;
    for (const auto& [path, entry] : unwatched) {
      if (is_under(path, dir.native())) retry.emplace_back(path, entry.report);
    }
    // Outer folders first: a walk from one takes in those below it.
    std::sort(retry.begin(), retry.end());
    for (const auto& [path, report] : retry) {
      // What changed in it while it could not be watched went unseen.
      const Report now = report == Report::Everything ? report : Report::ChangedSinceStart;
      if (unwatched.contains(path)) (void)add_tree(path, now, false, out);
    }
  }

  Root* root_of(int wd) {
    auto it = std::find_if(roots.begin(), roots.end(), [wd](const Root& r) { return r.wd == wd; });
    return it == roots.end() ? nullptr : &*it;
  }

  // A root was removed or moved away: said once; it is looked for again until it is back.
  void lose_root(Root& root, std::vector<NotifyMessage>& out) {
    drop_tree(root.path);
    root.wd = -1;
    out.emplace_back(Error{fmt::format(watcher_msg::root_gone, root.path.native()), {}});
  }

  bool roots_missing() const {
    return std::any_of(roots.begin(), roots.end(), [](const Root& r) { return r.wd < 0; });
  }

  // A root that exists again is watched again, and what changed in it meanwhile is reported.
  void rewatch_roots(std::vector<NotifyMessage>& out) {
    for (auto& root : roots) {
      if (root.wd >= 0) continue;
      root.wd = add_tree(root.path, Report::ChangedSinceStart, false, out).value_or(-1);
    }
  }

  // A directory moved inside the trees: its watches stay, their names change.
  void move_tree(const fs::path& from, const fs::path& to) {
    const std::string& old_root = from.native();
    for (const auto& [path, wd] : tree_of(old_root)) {
      std::string renamed = to.native() + path.substr(old_root.size());
      wd_of.erase(path);
      path_of[wd] = renamed;
      wd_of[std::move(renamed)] = wd;
    }
  }

  void translate(std::span<const RawEvent> events, std::vector<NotifyMessage>& out) {
    const auto moved_to = moved_to_index(events);
    std::vector<bool> paired(events.size(), false);

    auto path_for = [&](const RawEvent& e) -> std::optional<fs::path> {
      auto it = path_of.find(e.wd);
      if (it == path_of.end()) return std::nullopt;  // a watch already given up
      return e.name.empty() ? it->second : it->second / e.name;
    };
    auto emit = [&](ChangeKind kind, ChangeDetail detail, std::initializer_list<fs::path> paths) {
      out.emplace_back(Notification{kind, detail, std::vector<fs::path>(paths)});
    };

    for (std::size_t i = 0; i < events.size(); ++i) {
      const RawEvent& e = events[i];
      if (e.mask & IN_Q_OVERFLOW) {
        emit(ChangeKind::Other, ChangeDetail::Any, {});
        // Directories made meanwhile went unseen, and so did changes to files anywhere.
        for (const auto& root : roots) {
          if (root.wd >= 0) (void)add_tree(root.path, Report::ChangedSinceStart, false, out);
        }
        continue;
      }
      if (e.mask & IN_IGNORED) {
        if (Root* root = root_of(e.wd)) lose_root(*root, out);
        forget(e.wd);
        continue;
      }
      if (e.mask & IN_MOVE_SELF) {
        // Only a root is not followed by its parent's watch.
        if (Root* root = root_of(e.wd)) lose_root(*root, out);
        continue;
      }
      if (paired[i]) continue;
      auto path = path_for(e);
      if (!path) continue;
      const bool is_dir = e.mask & IN_ISDIR;

      if (e.mask & IN_CREATE) {
        emit(ChangeKind::Create, is_dir ? ChangeDetail::Folder : ChangeDetail::File, {*path});
        // Files may have been made in it before its watch was in place: report what is there.
        if (is_dir) (void)add_tree(*path, Report::Everything, false, out);
      } else if (e.mask & IN_MODIFY) {
        emit(ChangeKind::Modify, ChangeDetail::Data, {*path});
      } else if (e.mask & IN_ATTRIB) {
        emit(ChangeKind::Modify, ChangeDetail::Metadata, {*path});
        // A chmod may have made a folder watchable.
        if ((is_dir || e.name.empty()) && !unwatched.empty()) retry_unwatched(*path, out);
      } else if (e.mask & IN_CLOSE_WRITE) {
        emit(ChangeKind::Access, ChangeDetail::CloseWrite, {*path});
      } else if (e.mask & IN_MOVED_FROM) {
        auto to = moved_to.find(e.cookie);
        std::optional<fs::path> new_path;
        if (to != moved_to.end() && to->second > i) new_path = path_for(events[to->second]);
        if (new_path) {
          paired[to->second] = true;
          if (is_dir) move_tree(*path, *new_path);
          emit(ChangeKind::Modify, ChangeDetail::RenameBoth, {*path, *new_path});
        } else {
          if (is_dir) drop_tree(*path);
          emit(ChangeKind::Modify, ChangeDetail::RenameFrom, {*path});
        }
      } else if (e.mask & IN_MOVED_TO) {
        emit(ChangeKind::Modify, ChangeDetail::RenameTo, {*path});
        // What came in with it is old history, so it is watched but not reported.
        if (is_dir) (void)add_tree(*path, Report::Nothing, false, out);
      } else if (e.mask & IN_DELETE) {
        if (is_dir) unwatched.erase(path->native());  // a new folder of that name is a new case
        emit(ChangeKind::Remove, is_dir ? ChangeDetail::Folder : ChangeDetail::File, {*path});
      } else if (e.mask & IN_DELETE_SELF) {
        emit(ChangeKind::Remove, ChangeDetail::Any, {*path});
      }
    }
  }

  // How many of `events` can be handed on now: all but those from a "moved from" on whose "moved to" is
  // not among them yet, and may come with the next read. Every rename before that point has both ends in it.
  static std::size_t ready_part(std::span<const RawEvent> events) {
    const auto moved_to = moved_to_index(events);
    auto unpaired_before = [&](std::size_t stop) {
      for (std::size_t i = 0; i < stop; ++i) {
        if (!(events[i].mask & IN_MOVED_FROM)) continue;
        auto to = moved_to.find(events[i].cookie);
        if (to == moved_to.end() || to->second < i || to->second >= stop) return i;
      }
      return stop;
    };
    std::size_t stop = events.size();
    for (std::size_t next; (next = unpaired_before(stop)) != stop;) stop = next;
    return stop;
  }

  void run(NotifyHandler handler) {
    alignas(inotify_event) char buffer[EVENT_BUFFER_SIZE];
    pollfd fds[2] = {{inotify.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    std::vector<RawEvent> events;
    std::vector<NotifyMessage> out;
    std::size_t held = 0;  // bytes at the front of `buffer`: events from a "moved from" without its other end
    auto hold_until = std::chrono::steady_clock::now();
    bool look_for_roots = false;
    while (!stopping) {
      using std::chrono::ceil;
      using std::chrono::milliseconds;
      milliseconds wait{-1};
      if (held > 0)
        wait = std::max(milliseconds{0}, ceil<milliseconds>(hold_until - std::chrono::steady_clock::now()));
      if (look_for_roots) wait = wait.count() < 0 ? ROOT_RETRY : std::min(wait, ROOT_RETRY);
      if (::poll(fds, 2, static_cast<int>(wait.count())) < 0) {
        if (errno == EINTR) continue;
        handler(os_error(errno));
        return;
      }
      if (fds[1].revents) {
        std::uint64_t count;
        (void)base::read_some(wake.fd, &count, sizeof count);  // only clears the count
        if (stopping) return;
        std::lock_guard lock(mutex);
        out.swap(pending);
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        handler(Error{std::string(watcher_msg::inotify_failed), {}});
        return;
      }
      const bool waited_out = held > 0 && std::chrono::steady_clock::now() >= hold_until;
      if ((fds[0].revents & POLLIN) || waited_out) {
        std::size_t n = held;
        if (fds[0].revents & POLLIN) {
          const auto got = base::read_some(inotify.fd, buffer + held, sizeof buffer - held);
          if (!got && got.error() != EAGAIN) {
            handler(os_error(got.error()));
            return;
          }
          n += got.value_or(0);
        }
        events.clear();
        for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          events.push_back({e->wd, e->mask, e->cookie, {e->name, ::strnlen(e->name, e->len)}, at});
          at += sizeof(inotify_event) + e->len;
        }
        std::size_t ready = waited_out ? events.size() : ready_part(events);
        const std::size_t keep_from = ready < events.size() ? events[ready].at : n;
        // What waits must leave room for the read that may complete it.
        if (n - keep_from > sizeof buffer / 2) ready = events.size();
        std::lock_guard lock(mutex);
        translate(std::span(events).first(ready), out);
        const std::size_t was_held = held;
        held = ready < events.size() ? n - events[ready].at : 0;
        if (held > 0) {
          std::memmove(buffer, buffer + events[ready].at, held);
          // The wait is counted from the first read of the "moved from" that now waits.
          if (was_held == 0 || ready > 0) hold_until = std::chrono::steady_clock::now() + RENAME_WAIT;
        }
      }
      {
        std::lock_guard lock(mutex);
        if (roots_missing()) rewatch_roots(out);
        look_for_roots = roots_missing();
      }
      for (auto& message : out) handler(std::move(message));
      out.clear();
    }
  }
};

Result<FileWatcher> FileWatcher::create(NotifyHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->inotify = base::Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (impl->inotify.fd < 0) return std::unexpected(os_error(errno));
  impl->wake = base::Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (impl->wake.fd < 0) return std::unexpected(os_error(errno));
  auto thread = base::start_thread([self = impl.get(), h = std::move(handler)]() mutable { self->run(std::move(h)); });
  if (!thread) return std::unexpected(base::spawn_failed(thread.error()));
  impl->thread = std::move(*thread);
  return FileWatcher(std::move(impl));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
FileWatcher::~FileWatcher() = default;

Result<void> FileWatcher::watch(const fs::path& root) {
  std::lock_guard lock(impl_->mutex);
  const auto before = impl_->pending.size();
  auto wd = impl_->add_tree(root, Report::Nothing, true, impl_->pending);
  if (wd) impl_->roots.push_back({root, *wd});
  if (impl_->pending.size() != before) impl_->wake_up();
  if (!wd) return std::unexpected(std::move(wd.error()));
  return {};
}

}  // namespace orvik::cli
