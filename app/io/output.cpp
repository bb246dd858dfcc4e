#include "app/io/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace app {

Image ScaleFrame(const platform::Frame& frame, int width, int height) {
  Image out;
  ScaleFrame(frame, width, height, out);
  return out;
}

namespace {

// The 4:3 picture inside an output of width x height, centred.
struct Placement {
  int x0, y0, pw, ph;
};
Placement Place(int width, int height) {
  int pw = width, ph = height;
  if (std::int64_t(width) * 3 > std::int64_t(height) * 4) {
    pw = height * 4 / 3;
  } else {
    ph = width * 3 / 4;
  }
  return {(width - pw) / 2, (height - ph) / 2, pw, ph};
}

// The frame stretched to w x h, each colour index looked up in `lut`.
template <typename T>
void ScaleRows(const platform::Frame& frame, const T* lut, T* dst, std::size_t pitch, int w, int h,
               std::vector<int>& columns) {
  columns.resize(std::size_t(w));
  for (int x = 0; x < w; ++x) columns[x] = int((std::int64_t(2 * x + 1) * frame.width) / (2 * w));
  for (int y = 0, last_sy = -1; y < h; ++y) {
    int sy = int((std::int64_t(2 * y + 1) * frame.height) / (2 * h));
    T* row = dst + std::size_t(y) * pitch;
    if (sy == last_sy) {  // a repeated row
      std::copy_n(row - pitch, w, row);
      continue;
    }
    last_sy = sy;
    const std::uint8_t* src = &frame.pixels[std::size_t(sy) * frame.width];
    for (int x = 0; x < w; ++x) row[x] = lut[src[columns[x]]];
  }
}

}  // namespace

void ScaleFrame(const platform::Frame& frame, int width, int height, Image& out) {
  // The letterbox borders are never drawn: cleared once, when the size is new.
  std::size_t n = std::size_t(width) * height;
  if (out.width != width || out.height != height || out.rgb.size() != n) out.rgb.assign(n, 0);
  out.width = width;
  out.height = height;
  const Placement at = Place(width, height);
  std::vector<int> columns;
  ScaleInto(frame, frame.rgb.data(), &out.rgb[std::size_t(at.y0) * width + at.x0],
            std::size_t(width), at.pw, at.ph, columns);
}

void ScaleInto(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
               std::size_t pitch, int w, int h, std::vector<int>& columns) {
  ScaleRows(frame, palette, dst, pitch, w, h, columns);
}

bool IndexedFrame(const platform::Frame& frame, int width, int height, bool native,
                  IndexedImage& out) {
  if (native) width = frame.width, height = frame.height;
  const Placement at = native ? Placement{0, 0, width, height} : Place(width, height);
  const bool borders = at.pw != width || at.ph != height;
  // The DAC entries the frame shows, each colour given one index.
  std::array<bool, 256> used{};
  for (std::uint8_t p : frame.pixels) used[p] = true;
  std::array<std::uint8_t, 256> lut{};
  out.palette.clear();
  auto index_of = [&](std::uint32_t c) -> int {
    auto it = std::find(out.palette.begin(), out.palette.end(), c);
    if (it != out.palette.end()) return int(it - out.palette.begin());
    if (out.palette.size() == 256) return -1;
    out.palette.push_back(c);
    return int(out.palette.size()) - 1;
  };
  for (int i = 0; i < 256; ++i) {
    if (!used[std::size_t(i)]) continue;
    int k = index_of(frame.rgb[std::size_t(i)]);
    if (k < 0) return false;
    lut[std::size_t(i)] = std::uint8_t(k);
  }
  std::uint8_t black = 0;
  if (borders) {
    int k = index_of(0);
    if (k < 0) return false;
    black = std::uint8_t(k);
  }
  out.width = width;
  out.height = height;
  out.index.assign(std::size_t(width) * height, black);
  std::vector<int> columns;
  ScaleRows(frame, lut.data(), &out.index[std::size_t(at.y0) * width + at.x0], std::size_t(width),
            at.pw, at.ph, columns);
  return true;
}

Image NativeFrame(const platform::Frame& frame) {
  Image out;
  out.width = frame.width;
  out.height = frame.height;
  out.rgb.resize(frame.pixels.size());
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) out.rgb[i] = frame.rgb[frame.pixels[i]];
  return out;
}

namespace {

namespace fs = std::filesystem;

// The files pending now, for a signal handler: lock-free slots holding the
// temporary name (owned by its OutputFile) and the writer's process id.
struct PendingSlot {
  std::atomic<const char*> temp{nullptr};
  std::atomic<int> writer{0};
};
// A file that finds no free slot is refused rather than left untracked:
// more than the pictures written at once on any machine (one a core).
constexpr int kPendingSlots = 1024;
PendingSlot g_pending[kPendingSlots];

// The gate a signal handler closes before it removes the pending files: a
// thread making a temporary file or renaming one into place holds it open
// (g_in_step), and once it is closed (g_ending) no file is made or renamed
// any more, so that what the handler sees is what stays.
std::atomic<bool> g_ending{false};
std::atomic<int> g_in_step{0};

// Enters a step that makes or renames a file; false once the program is
// ending.
bool EnterStep() {
  g_in_step.fetch_add(1);
  if (!g_ending.load()) return true;
  g_in_step.fetch_sub(1);
  return false;
}
void LeaveStep() { g_in_step.fetch_sub(1); }

std::atomic<void (*)()> g_abandon_hook{nullptr};

int Claim(const char* temp) {
  for (int i = 0; i < kPendingSlots; ++i) {
    const char* expected = nullptr;
    if (g_pending[i].temp.compare_exchange_strong(expected, temp)) return i;
  }
  return -1;
}

void Release(int slot) {
  if (slot < 0) return;
  g_pending[slot].writer.store(0);
  g_pending[slot].temp.store(nullptr);
}

// The process's file creation mask, read once before any thread starts
// (reading it means setting it).
const mode_t g_umask = [] {
  mode_t m = umask(022);
  umask(m);
  return m;
}();

std::string Lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::size_t kBufferBytes = 64 * 1024;

// Whether standard output was closed when the process started
// (PrepareProcess put /dev/null there).
std::atomic<bool> g_stdout_closed{false};

// The longest name a folder takes, and the longest path.
std::size_t NameMax(const fs::path& dir) {
  long n = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? std::size_t(n) : 255;
}

// Where an output's bytes go: standard output, a special file written in
// place (a FIFO, a terminal, a device), or a file replaced by rename. The
// kind comes from the file's type, whatever its name; symbolic links are
// followed to the name at their end, also when that does not exist yet.
struct Destination {
  enum Kind { kStdout, kSpecial, kFile } kind = kFile;
  fs::path target;  // the name written, or replaced at the end
  bool exists = false;
  struct stat st {};
};

std::string Reason(int err) {
  if (err == ENAMETOOLONG) return "the name is too long";
  if (err == ELOOP) return "a loop of symbolic links";
  return std::strerror(err);
}

// Fills `d` for `path`; returns why it cannot be written, or "".
std::string Resolve(const fs::path& path, Destination& d) {
  d = Destination{};
  if (path == "-") {
    d.kind = Destination::kStdout;
    d.target = "/dev/stdout";
    d.exists = fstat(STDOUT_FILENO, &d.st) == 0;
    return {};
  }
  d.target = path;
  if (stat(path.c_str(), &d.st) == 0) {
    d.exists = true;
    if (S_ISFIFO(d.st.st_mode) || S_ISCHR(d.st.st_mode)) {
      d.kind = Destination::kSpecial;
    } else if (S_ISREG(d.st.st_mode)) {
      // A link to a file keeps the link: the file it names is replaced.
      struct stat ls {};
      std::error_code ec;
      if (lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
        fs::path real = fs::canonical(path, ec);
        if (!ec) d.target = real;
      }
    }
    return {};
  }
  if (errno != ENOENT) return Reason(errno);
  // A new file, or a link to a name that does not exist yet: the link stays
  // and the file appears where it points.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat ls {};
    if (lstat(d.target.c_str(), &ls) != 0) return errno == ENOENT ? "" : Reason(errno);
    if (!S_ISLNK(ls.st_mode)) return {};
    std::error_code ec;
    fs::path next = fs::read_symlink(d.target, ec);
    if (ec) return ec.message();
    d.target = next.is_absolute() ? next : d.target.parent_path() / next;
  }
  return Reason(ELOOP);
}

// The temporary name beside `target`: a hidden name with at most 32 bytes
// of the target's own (so that it fits wherever the target does), the
// writing process's id and a random part, `.NAME.PID.XXXXXX.partial`.
std::string TempPattern(const fs::path& target) {
  std::string base = target.filename().string();
  std::size_t keep = std::min<std::size_t>(base.size(), 32);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;  // not inside a UTF-8 character
  std::string name =
      "." + base.substr(0, keep) + "." + std::to_string(getpid()) + ".XXXXXX.partial";
  return (target.parent_path() / name).string();
}
// What TempPattern adds at most: the dot, 32 bytes of the name, a process
// id of up to 10 digits with its dot, and ".XXXXXX.partial".
constexpr std::size_t kTempExtra = 1 + 32 + 11 + 15;

// The process id in `name` when it is a temporary name that TempPattern
// makes (exactly: the random part six letters or digits, the id a plain
// decimal), else 0.
pid_t TempOwner(std::string_view name) {
  constexpr std::string_view kEnd = ".partial";
  if (name.empty() || name[0] != '.' || !name.ends_with(kEnd)) return 0;
  name.remove_suffix(kEnd.size());
  if (name.size() < 7 || name[name.size() - 7] != '.') return 0;
  for (char c : name.substr(name.size() - 6)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  name.remove_suffix(7);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot - 1 > 32) return 0;
  std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
  long long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid <= INT_MAX ? pid_t(pid) : 0;
}

// Removes from `dir` the temporary files of processes that no longer exist
// (a run that was killed leaves its own behind), once per folder and
// process. A temporary file is another's only by its exact name, its owner
// gone (kill(pid, 0) finds no such process) and its lock free: a writer
// holds a lock on its temporary file while it writes, which a process of
// another PID namespace or another machine sharing the folder holds too.
void RemoveStaleTemporaries(const fs::path& dir) {
  // Never destroyed: a thread may still write pictures while the program
  // ends.
  static auto* mutex = new std::mutex;
  static auto* done = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(*mutex);
  try {
    if (!done->insert(dir.empty() ? std::string(".") : dir.string()).second) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* folder = fdopendir(dfd);
  if (!folder) {
    close(dfd);
    return;
  }
  const pid_t self = getpid();
  while (dirent* entry = readdir(folder)) {
    pid_t owner = TempOwner(entry->d_name);
    if (owner <= 0 || owner == self || kill(owner, 0) == 0 || errno != ESRCH) continue;
    // Only a regular file is opened (never a device or a FIFO of that name).
    struct stat named {};
    if (fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
      continue;
    // Its lock is tried on a descriptor open for writing where it can be
    // (the lock of a network file system wants one).
    int fd = -1;
    for (int mode : {O_RDWR, O_WRONLY, O_RDONLY}) {
      fd = openat(dfd, entry->d_name, mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 || errno != EACCES) break;
    }
    if (fd < 0) continue;
    // Free, or no locks on this file system (then the process id alone
    // tells); held, or not known, it stays.
    bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == ENOTSUP ||
                    errno == ENOSYS || errno == EINVAL;
    struct stat opened {};
    if (unlocked && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      unlinkat(dfd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(folder);
}

// The ending signals blocked on this thread for as long as it lives: a
// file made and its entry in the table of pending files are one step that a
// signal handler on this thread does not come between.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    static const sigset_t ending = [] {
      sigset_t set;
      sigemptyset(&set);
      for (int sig : EndingSignals()) sigaddset(&set, sig);
      return set;
    }();
    pthread_sigmask(SIG_BLOCK, &ending, &old_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// The value of the extended attribute `name` of `path`; false when it has
// none or it cannot be read.
bool ReadAttribute(const char* path, const char* name, std::vector<char>& value) {
  for (int tries = 0; tries < 4; ++tries) {
    ssize_t n = getxattr(path, name, nullptr, 0);
    if (n < 0) return false;
    value.resize(std::size_t(n));
    n = getxattr(path, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(std::size_t(n));
      return true;
    }
    if (errno != ERANGE) return false;  // else it grew meanwhile
  }
  return false;
}

// Gives the new file `fd` the extended attributes of `old` that say who may
// use it and what it is: its access ACL (system.posix_acl_access; the new
// file has none where the old one has none, also where the folder's default
// ACL gave it one) and the user's attributes (user.*). Security labels come
// from the folder, as for any new file, and trusted.* attributes are not
// the program's. False when one cannot be read or set: then the new file
// would be more open, or poorer, than the old one.
bool CopyAttributes(const char* old, int fd) {
  std::vector<char> names;
  for (int tries = 0;; ++tries) {
    ssize_t n = listxattr(old, nullptr, 0);
    if (n < 0) return errno == ENOTSUP || errno == ENOSYS;  // a file system without them
    names.resize(std::size_t(n));
    n = n == 0 ? 0 : listxattr(old, names.data(), names.size());
    if (n >= 0) {
      names.resize(std::size_t(n));
      break;
    }
    if (errno != ERANGE || tries == 3) return false;
  }
  constexpr std::string_view kAcl = "system.posix_acl_access";
  bool acl = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    std::string_view n(name);
    at += n.size() + 1;
    if (n != kAcl && !n.starts_with("user.")) continue;
    if (!ReadAttribute(old, name, value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (fsetxattr(fd, name, value.data(), value.size(), 0) != 0) return false;
    acl = acl || n == kAcl;
  }
  if (!acl && fremovexattr(fd, kAcl.data()) != 0 && errno != ENODATA && errno != ENOTSUP)
    return false;
  return true;
}

// Whether `path` is where a file system, or a file bind-mounted over
// another, is mounted: a rename cannot replace it.
bool IsMountPoint(const char* path) {
  struct statx sx {};
  return statx(AT_FDCWD, path, 0, STATX_TYPE, &sx) == 0 &&
         (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Why no file can be replaced at `path` (a file), or none made, replaced or
// removed in it (a folder), although the user may write it: it is
// append-only or immutable (chattr +a, +i). Else "".
std::string Unchangeable(const char* path, bool folder) {
  struct statx sx {};
  if (statx(AT_FDCWD, path, 0, STATX_TYPE, &sx) != 0) return {};
  const auto attributes = sx.stx_attributes_mask & sx.stx_attributes;
  const char* what = (attributes & STATX_ATTR_IMMUTABLE) ? "immutable"
                     : (attributes & STATX_ATTR_APPEND)  ? "append-only"
                                                         : nullptr;
  if (!what) return {};
  return folder ? std::string("the folder ") + ShowName(path) + " is " + what +
                      ": no file in it can be replaced or removed"
                : std::string("the file is ") + what + ": it cannot be replaced";
}

}  // namespace

std::string ShowName(const std::filesystem::path& path) {
  const std::string& s = path.native();
  bool plain = std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "'";
}

void AbandonPendingFiles() {
  // Closes the gate and waits for the steps in progress (a little while at
  // most: the handler may have interrupted one of them on its own thread).
  g_ending.store(true);
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (g_in_step.load() > 0) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > 200000000L)
      break;
  }
  for (auto& s : g_pending) {
    if (int pid = s.writer.load(); pid > 0) kill(pid, SIGKILL);
  }
  for (auto& s : g_pending) {
    if (const char* temp = s.temp.load()) unlink(temp);
  }
  if (auto hook = g_abandon_hook.load()) hook();
}

void SetAbandonHook(void (*hook)()) { g_abandon_hook.store(hook); }

OutputFile::OutputFile(std::filesystem::path path) : path_(std::move(path)) {
  Destination d;
  if (std::string problem = Resolve(path_, d); !problem.empty()) {
    throw OutputError("cannot write " + name() + ": " + problem);
  }
  const struct stat& st = d.st;
  if (d.kind == Destination::kStdout) {
    if (g_stdout_closed.load()) {
      throw OutputError("cannot write standard output: it was closed when the program started");
    }
    fd_ = STDOUT_FILENO;
    in_place_ = true;
    temp_ = target_ = d.target;
  } else if (d.exists && S_ISDIR(st.st_mode)) {
    throw OutputError("cannot write " + name() + ": it is a folder");
  } else if (d.exists && !S_ISREG(st.st_mode) && d.kind != Destination::kSpecial) {
    throw OutputError("cannot write " + name() + ": not a file");
  } else if (d.kind == Destination::kSpecial) {
    // Written where it is: a pipe, a terminal, a device.
    in_place_ = true;
    temp_ = target_ = path_;
    while ((fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd_ < 0) Fail(errno);
  } else {
    // A regular file or a new one: a temporary file of its own beside it,
    // locked while it is written. What killed writers left there goes first.
    target_ = d.target;
    RemoveStaleTemporaries(target_.parent_path());
    std::string pattern = TempPattern(target_);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int err = 0;
    {
      EndingSignalsBlocked blocked;
      if (!EnterStep()) Fail(EINTR);
      fd_ = mkostemps(name.data(), 8, O_CLOEXEC);
      err = errno;
      if (fd_ >= 0) {
        temp_ = name.data();
        slot_ = Claim(temp_.c_str());
      }
      LeaveStep();
    }
    if (fd_ < 0) Fail(err);
    if (slot_ < 0) {
      throw OutputError("cannot write " + OutputFile::name() + ": more than " +
                        std::to_string(kPendingSlots) + " files are being written at once" +
                        Discard());
    }
    flock(fd_, LOCK_EX | LOCK_NB);
    if (d.exists) {
      // The file keeps its owner, its access ACL, its user attributes and
      // its mode, set in that order while the new file is still closed to
      // others. Where the new file cannot take them (another user's file, a
      // file system that refuses an attribute), where the file has other
      // names (hard links) that a rename would part from it, or where it is
      // mounted over (a rename cannot replace it), the finished bytes are
      // copied into the file itself instead.
      copy_back_ = st.st_nlink > 1 || IsMountPoint(target_.c_str()) ||
                   fchown(fd_, st.st_uid, st.st_gid) != 0 || !CopyAttributes(target_.c_str(), fd_);
      if (!copy_back_) fchmod(fd_, st.st_mode & 07777);
    } else {
      fchmod(fd_, 0666 & ~g_umask);
    }
  }
  struct stat fs_st {};
  seekable_ = fstat(fd_, &fs_st) == 0 && S_ISREG(fs_st.st_mode) && lseek(fd_, 0, SEEK_CUR) >= 0;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  if (!committed_ && !in_place_) unlink(temp_.c_str());
  Release(slot_);
}

std::string OutputFile::name() const {
  return path_ == "-" ? std::string("standard output") : ShowName(path_);
}

void OutputFile::Fail(int err, std::string_view note) {
  throw OutputError("cannot write " + name() + ": " + Reason(err) + std::string(note) + Discard());
}

std::string OutputFile::Discard() {
  if (in_place_ || committed_ || temp_.empty() || discarded_) return {};
  if (unlink(temp_.c_str()) == 0 || errno == ENOENT) {
    discarded_ = true;
    return {};
  }
  return "; its temporary file " + ShowName(temp_) + " is left: " + Reason(errno);
}

int OutputFile::fd() {
  Flush();
  return fd_;
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes) Flush();
  if (bytes.size() >= kBufferBytes) {
    buffer_.assign(bytes.begin(), bytes.end());
    Flush();
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::Write(std::string_view text) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void OutputFile::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int err = errno;
      buffer_.clear();
      Fail(err);
    }
    done += std::size_t(w);
  }
  buffer_.clear();
}

void OutputFile::SetWriter(int pid) {
  if (slot_ >= 0) g_pending[slot_].writer.store(pid);
}

namespace {

// Copies bytes [from, to) of `in` to the same place in `out`; 0 or the
// error.
int CopyRange(int in, int out, off_t from, off_t to) {
  if (lseek(out, from, SEEK_SET) < 0) return errno;
  off_t at = from;
  while (at < to) {
    ssize_t n = sendfile(out, in, &at, std::size_t(to - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the temporary file is shorter than it was
  }
  return 0;
}

}  // namespace

void OutputFile::CopyBack() {
  // The file is opened without truncating it: nothing in it changes before
  // its new size is known to fit.
  int out;
  while ((out = open(target_.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (out < 0) Fail(errno);
  struct stat in_st {
  }, out_st{};
  int err = fstat(fd_, &in_st) == 0 && fstat(out, &out_st) == 0 ? 0 : errno;
  const off_t size = in_st.st_size, old_size = out_st.st_size;
  off_t head = size;  // the bytes copied over the old ones
  if (err == 0 && size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS) {
      // A file system without fallocate: the part past the old end is
      // written first, which is what takes new space, and made sure of on
      // the disk; where it does not fit, the file is cut back to its old
      // length, its old bytes untouched.
      err = 0;
      if (size > old_size) {
        err = CopyRange(fd_, out, old_size, size);
        if (err == 0 && fdatasync(out) != 0) err = errno;
        if (err != 0) {
          int ignored = ftruncate(out, old_size);
          (void)ignored;
        }
        head = old_size;
      }
    } else {
      // What a reservation that did not fit took is given back (the file
      // keeps its length and bytes).
      struct stat now {};
      if (fstat(out, &now) == 0 && now.st_blocks > out_st.st_blocks) {
        int ignored = ftruncate(out, old_size);
        (void)ignored;
      }
    }
    if (err != 0) {
      close(out);
      Fail(err, "; the file is left as it was");
    }
  }
  if (err == 0) err = CopyRange(fd_, out, 0, head);
  if (err == 0 && ftruncate(out, size) != 0) err = errno;
  if (close(out) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) Fail(err);
}

void OutputFile::Commit() {
  if (committed_) return;
  Flush();
  if (copy_back_) CopyBack();
  if (fd_ != STDOUT_FILENO) {
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) Fail(errno);
  }
  if (copy_back_) {
    unlink(temp_.c_str());
  } else if (!in_place_) {
    // A rename refused at the end (the checks before the run passed, but
    // the file or its folder changed since) removes the temporary file
    // before the error is said.
    if (!EnterStep()) Fail(EINTR);
    int rc = rename(temp_.c_str(), target_.c_str());
    int err = errno;
    LeaveStep();
    if (rc != 0) Fail(err);
  }
  committed_ = true;
  Release(slot_);
  slot_ = -1;
}

std::string CheckOutputs(const std::vector<OutputName>& outputs) {
  struct Seen {
    std::string key;  // the file's identity: device and inode, or its full name
    fs::path full;    // the full name, for the outputs inside a folder
    const OutputName* o;
  };
  std::vector<Seen> seen;
  for (const OutputName& o : outputs) {
    const std::string shown =
        o.option.empty() ? ShowName(o.path) : o.option + " " + ShowName(o.path);
    if (o.path.empty()) return o.option + " wants a file name";
    Destination d;
    std::string key;
    std::error_code ec;
    if (o.path == "-" && !o.stdout_allowed) {
      return shown + ": this output cannot go to standard output";
    }
    if (std::string problem = Resolve(o.path, d); !problem.empty()) return shown + ": " + problem;
    if (d.kind == Destination::kStdout && g_stdout_closed.load()) {
      return shown + ": standard output was closed when the program started";
    }
    const struct stat& st = d.st;
    if (d.exists) {
      key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    } else {
      key = fs::weakly_canonical(fs::absolute(d.target, ec), ec).string();
    }
    fs::path full = d.kind == Destination::kStdout
                        ? fs::path()
                        : fs::weakly_canonical(fs::absolute(d.target, ec), ec);
    if (d.kind == Destination::kFile) {
      if (d.exists && S_ISDIR(st.st_mode) != (o.format == OutputFormat::kFolder)) {
        return o.format == OutputFormat::kFolder ? shown + ": not a folder"
                                                 : shown + ": that is a folder; give a file name";
      }
      if (d.exists && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return shown + ": not a file";
    }
    if (d.kind == Destination::kSpecial) {
      if (access(o.path.c_str(), W_OK) != 0) return shown + ": " + Reason(errno);
    } else if (d.kind == Destination::kFile) {
      const fs::path& target = d.target;
      // The names the run makes: the file, its temporary name, a folder's
      // frames (frame_NNNNNN.png).
      std::string base = target.filename().string();
      std::size_t longest = NameMax(target.parent_path());
      if (base.size() > longest) {
        return shown + ": the name is too long (" + std::to_string(base.size()) +
               " bytes; at most " + std::to_string(longest) + ")";
      }
      std::size_t extra = o.format == OutputFormat::kFolder ? 1 + 17 + kTempExtra : kTempExtra;
      std::size_t length = fs::absolute(target, ec).native().size() + extra;
      if (length >= PATH_MAX) {
        return shown + ": the path is too long (" + std::to_string(length - extra) +
               " bytes; at most " + std::to_string(PATH_MAX - 1 - extra) + " here)";
      }
      // The folder the temporary file and the rename go to.
      fs::path dir = target.parent_path();
      if (o.format == OutputFormat::kFolder && !d.exists) {
        // Made at the start of the run, with the folders above it.
        while (!dir.empty() && !fs::exists(dir, ec)) dir = dir.parent_path();
      }
      if (dir.empty()) dir = ".";
      if (o.format == OutputFormat::kFolder && d.exists) dir = target;
      struct stat ds {};
      if (stat(dir.c_str(), &ds) != 0) {
        if (errno != ENOENT) return shown + ": " + ShowName(dir) + ": " + Reason(errno);
        return shown + ": the folder " + ShowName(dir) + " does not exist";
      }
      if (!S_ISDIR(ds.st_mode)) return shown + ": " + ShowName(dir) + " is not a folder";
      // What the end of the run meets, which the permissions do not say: a
      // folder where no temporary file can be renamed or removed (nor a
      // folder made for frames removed again), a file that no rename or
      // copy can replace.
      if (std::string why = Unchangeable(dir.c_str(), true); !why.empty()) {
        return shown + ": " + why;
      }
      if (d.exists && S_ISREG(st.st_mode)) {
        if (std::string why = Unchangeable(target.c_str(), false); !why.empty()) {
          return shown + ": " + why;
        }
      }
      if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return shown + ": cannot write in " + ShowName(dir) + ": " + Reason(errno);
      }
      // What the end of the run meets: a file this user may not write is
      // not replaced either (a read-only file, another user's file).
      if (d.exists && S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0) {
        return shown + ": " + Reason(errno);
      }
      // The extension says what the file holds.
      std::string ext = Lower(o.path.extension().string());
      auto wants = [&](const char* name, const char* what) {
        return shown + ": " + what + " wants a " + name + " name";
      };
      switch (o.format) {
        case OutputFormat::kPng:
          if (ext != ".png") return wants(".png", "a PNG picture");
          break;
        case OutputFormat::kWav:
          if (ext == ".flac") return shown + ": that is a FLAC name; use --flac, or a .wav name";
          if (ext != ".wav") return wants(".wav", "WAV sound");
          break;
        case OutputFormat::kFlac:
          if (ext == ".wav") return shown + ": that is a WAV name; use --wav, or a .flac name";
          if (ext != ".flac") return wants(".flac", "FLAC sound");
          break;
        case OutputFormat::kVideo:
          if (ext != ".mkv" && ext != ".mp4") return wants(".mkv or .mp4", "a video");
          break;
        default: break;
      }
    }
    for (const Seen& other : seen) {
      if (other.key != key) continue;
      if (other.o->option == o.option) return o.option + " names " + ShowName(o.path) + " twice";
      return other.o->option + " and " + o.option + " both write " + ShowName(o.path);
    }
    seen.push_back({key, full, &o});
  }
  // A folder's names are its writer's: no other output goes inside it.
  for (const Seen& folder : seen) {
    if (folder.o->format != OutputFormat::kFolder || folder.full.empty()) continue;
    const std::string prefix = folder.full.native() + "/";
    for (const Seen& other : seen) {
      if (&other == &folder || !other.full.native().starts_with(prefix)) continue;
      return other.o->option + " " + ShowName(other.o->path) + " lies inside the " +
             folder.o->option + " folder " + ShowName(folder.o->path);
    }
  }
  return {};
}

bool IsStandardOutput(const std::filesystem::path& path) {
  if (path == "-") return true;
  struct stat a {
  }, b{};
  return !path.empty() && !g_stdout_closed.load() && fstat(STDOUT_FILENO, &a) == 0 &&
         stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StandardOutputClosedAtStart() { return g_stdout_closed.load(); }

void CheckWritable(const std::filesystem::path& path) {
  std::string problem = CheckOutputs({OutputName{"", path, OutputFormat::kAny, false}});
  if (!problem.empty()) throw OutputError("cannot write " + problem);
}

void WritePng(const std::filesystem::path& path, const Image& image, bool repeated_rows) {
  OutputFile file(path);
  WritePng(file, image, repeated_rows);
  file.Commit();
}

namespace {

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

}  // namespace

namespace {

// The PNG's rows, from `fill(y, row)`, which writes row y's bytes and says
// whether it is all one colour.
using RowFill = std::function<bool(int y, png_byte* row)>;
struct PngHeader {
  int width, height, color_type, bit_depth;
  std::size_t row_bytes;
  const std::vector<png_color>& palette;
};

// A PNG in memory. The rows are made before libpng's error handler is set:
// nothing it could leave half done lives across a long jump.
void EncodeRows(const PngHeader& h, bool repeated_rows, const RowFill& fill,
                std::vector<std::uint8_t>& out, std::vector<png_byte> (&rows)[2]) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoder failed");
  }
  png_set_write_fn(png, &out, &PngAppend, &PngFlush);
  png_set_IHDR(png, info, std::uint32_t(h.width), std::uint32_t(h.height), h.bit_depth,
               h.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!h.palette.empty()) png_set_PLTE(png, info, h.palette.data(), int(h.palette.size()));
  // Fixed settings and no time stamp: one picture, one file, byte for byte.
  // Measured on the intro's frames (every 40th frame of a run): a scaled
  // picture repeats each row five or six times, and a row equal to the one
  // above (unless it is all one colour) is written through the "up" filter,
  // as zeros; every other row unfiltered, which suits flat colours best. The
  // frames of a run at 1600x1200 take a third less room than unfiltered (no
  // file larger), at the same cost; the "up" filter on every row leaves a
  // sixth of the files larger, libpng's per-row filter search costs a third
  // more time. Level 6: levels 1 to 3 (zlib's greedy matcher) give files
  // twice the size in a third of the time, 9 saves 3 % in half as much
  // again. Default strategy: run-length only (Z_RLE) doubles the size.
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  // Both filters are announced before the first row, then one is set per
  // row.
  png_set_filter(png, 0, repeated_rows ? PNG_FILTER_NONE | PNG_FILTER_UP : PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < h.height; ++y) {
    png_byte* row = rows[y % 2].data();
    bool flat = fill(y, row);
    if (repeated_rows && y > 0) {
      // A row of one colour compresses as well either way, and the filter
      // bytes left alone keep runs of such rows one long match.
      bool same = std::equal(row, row + h.row_bytes, rows[(y + 1) % 2].data());
      png_set_filter(png, 0, same && !flat ? PNG_FILTER_UP : PNG_FILTER_NONE);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

std::vector<std::uint8_t> EncodeRows(const PngHeader& h, bool repeated_rows, const RowFill& fill) {
  std::vector<std::uint8_t> out;
  std::vector<png_byte> rows[2] = {std::vector<png_byte>(h.row_bytes),
                                   std::vector<png_byte>(h.row_bytes)};
  EncodeRows(h, repeated_rows, fill, out, rows);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Image& image, bool repeated_rows) {
  const int channels = image.alpha ? 4 : 3;
  const std::vector<png_color> none;
  return EncodeRows(
      {image.width, image.height, image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8,
       std::size_t(image.width) * channels, none},
      repeated_rows, [&](int y, png_byte* row) {
        const std::uint32_t* src = &image.rgb[std::size_t(y) * image.width];
        for (int x = 0; x < image.width; ++x) {
          png_byte* px = &row[std::size_t(channels) * x];
          px[0] = png_byte(src[x] >> 16);
          px[1] = png_byte(src[x] >> 8);
          px[2] = png_byte(src[x]);
          if (image.alpha) px[3] = png_byte(src[x] >> 24);
        }
        return std::all_of(src, src + image.width, [&](std::uint32_t c) { return c == src[0]; });
      });
}

std::vector<std::uint8_t> EncodePng(const IndexedImage& image, bool repeated_rows) {
  const std::size_t n = image.palette.size();
  const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  const int per_byte = 8 / depth;
  std::vector<png_color> palette(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = image.palette[i];
    palette[i] = {png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
  }
  return EncodeRows(
      {image.width, image.height, PNG_COLOR_TYPE_PALETTE, depth,
       (std::size_t(image.width) + per_byte - 1) / per_byte, palette},
      repeated_rows, [&](int y, png_byte* row) {
        const std::uint8_t* src = &image.index[std::size_t(y) * image.width];
        if (depth == 8) {
          std::copy_n(src, image.width, row);
        } else {
          // Packed, the leftmost pixel in the high bits.
          std::fill_n(row, (std::size_t(image.width) + per_byte - 1) / per_byte, png_byte(0));
          for (int x = 0; x < image.width; ++x) {
            row[x / per_byte] |= png_byte(src[x] << (8 - depth * (x % per_byte + 1)));
          }
        }
        return std::all_of(src, src + image.width, [&](std::uint8_t c) { return c == src[0]; });
      });
}

void WritePng(OutputFile& file, const Image& image, bool repeated_rows) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = EncodePng(image, repeated_rows);
  } catch (const std::runtime_error& e) {
    throw OutputError("cannot write " + file.name() + ": " + e.what());
  }
  file.Write(bytes);
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}

namespace {

// The frames of 16-bit stereo a WAV's 32-bit lengths hold (the RIFF length
// counts the 36 bytes of header after it).
constexpr std::uint64_t kWavFrames = (0xFFFFFFFFull - 36) / 4;

}  // namespace

bool WavFits(std::uint64_t frames) { return frames <= kWavFrames; }

std::string WavLimitText(int sample_rate) {
  std::string text = "a WAV stream holds at most 4 GiB of sound";
  {
    long long s = (long long)(kWavFrames / std::uint64_t(sample_rate));
    char when[64];
    std::snprintf(when, sizeof when, " (%lld h %02lld min at %d Hz)", s / 3600, s / 60 % 60,
                  sample_rate);
    text += when;
  }
  return text + "; write a file (RF64 past 4 GiB) or FLAC";
}

struct AudioFile::Impl {
  OutputFile file;
  SNDFILE* sf = nullptr;
  std::vector<std::uint8_t> bytes;  // the streamed WAV's samples, little-endian
  // Frames a plain WAV (32-bit lengths) still takes; none for FLAC, RF64 or
  // a stream whose lengths say "unknown".
  std::optional<std::uint64_t> room;
  explicit Impl(const std::filesystem::path& p) : file(p) {}
  // libsndfile's error: the system's reason where there is one.
  [[noreturn]] void Fail(int err) {
    if (err != 0) file.Fail(err);
    throw OutputError("cannot write " + file.name() + ": " + sf_strerror(sf));
  }
};

AudioFile::AudioFile(const std::filesystem::path& path, int sample_rate, Format format,
                     std::optional<std::uint64_t> frames) {
  std::string ext = Lower(path.extension().string());
  if (format == Format::kWav) ext = ".wav";
  if (format == Format::kFlac) ext = ".flac";
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 2;
  if (ext == ".flac") {
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  } else if (ext == ".wav") {
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  } else {
    throw OutputError("cannot write " + ShowName(path) + ": use a .wav or .flac name");
  }
  impl_ = std::make_unique<Impl>(path);
  const bool fits = !frames || WavFits(*frames);
  if (ext == ".wav" && impl_->file.seekable() && !fits) {
    // Past 4 GiB a WAV file's lengths would wrap: RF64, WAV's 64-bit form.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  } else if (ext == ".wav") {
    if (!fits) {
      throw OutputError("cannot write " + impl_->file.name() + ": " + WavLimitText(sample_rate));
    }
    if (impl_->file.seekable() || frames) impl_->room = kWavFrames;
  }
  if (ext == ".wav" && !impl_->file.seekable()) {
    // A stream: the canonical header, with the lengths when they are known,
    // else at their largest, which players read as "until the end".
    auto length = [&](std::uint64_t header_bytes) {
      if (!frames) return 0xFFFFFFFFu;
      return std::uint32_t(std::min<std::uint64_t>(header_bytes + *frames * 4, 0xFFFFFFFFu));
    };
    auto u32 = [](std::uint32_t v) {
      return std::array<std::uint8_t, 4>{std::uint8_t(v), std::uint8_t(v >> 8),
                                         std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    std::vector<std::uint8_t> h;
    auto put = [&](std::string_view tag, std::uint32_t v) {
      h.insert(h.end(), tag.begin(), tag.end());
      auto b = u32(v);
      h.insert(h.end(), b.begin(), b.end());
    };
    put("RIFF", length(36));
    h.insert(h.end(), {'W', 'A', 'V', 'E'});
    put("fmt ", 16);
    auto fmt = [&](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h.push_back(std::uint8_t(v >> (8 * i)));
    };
    fmt(1, 2);  // PCM
    fmt(2, 2);  // channels
    fmt(std::uint32_t(sample_rate), 4);
    fmt(std::uint32_t(sample_rate) * 4, 4);  // bytes per second
    fmt(4, 2);                               // bytes per frame
    fmt(16, 2);                              // bits per sample
    put("data", length(0));
    impl_->file.Write(h);
    return;
  }
  errno = 0;
  impl_->sf = sf_open_fd(impl_->file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!impl_->sf) impl_->Fail(errno);
}

AudioFile::~AudioFile() {
  if (impl_ && impl_->sf) sf_close(impl_->sf);
}

void AudioFile::Write(std::span<const std::int16_t> interleaved) {
  if (interleaved.empty()) return;
  if (auto& room = impl_->room) {
    if (interleaved.size() / 2 > *room) {
      throw OutputError("cannot write " + impl_->file.name() +
                        ": a WAV holds at most 4 GiB of sound; use FLAC");
    }
    *room -= interleaved.size() / 2;
  }
  if (!impl_->sf) {
    auto& b = impl_->bytes;
    b.resize(interleaved.size() * 2);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
      auto v = std::uint16_t(interleaved[i]);
      b[2 * i] = std::uint8_t(v);
      b[2 * i + 1] = std::uint8_t(v >> 8);
    }
    impl_->file.Write(b);
    return;
  }
  sf_count_t frames = sf_count_t(interleaved.size() / 2);
  errno = 0;
  if (sf_writef_short(impl_->sf, interleaved.data(), frames) != frames) impl_->Fail(errno);
}

void AudioFile::Commit() {
  if (impl_->sf) {
    errno = 0;
    int rc = sf_close(impl_->sf);
    int err = errno;
    impl_->sf = nullptr;
    if (rc != 0) {
      if (err != 0) impl_->file.Fail(err);
      throw OutputError("cannot write " + impl_->file.name() + ": " + sf_error_number(rc));
    }
  }
  impl_->file.Commit();
}

namespace {

// Ends the process on a signal outside a run: the files still pending are
// removed first.
void OnEndingSignal(int sig) {
  AbandonPendingFiles();
  std::_Exit(128 + sig);
}

}  // namespace

std::vector<int> EndingSignals() {
  // Every signal whose default action ends the process, but the program's
  // own faults (SIGSEGV, SIGABRT and the like: a sanitizer's or the
  // system's report matters more there) and the two that are ignored.
  std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                        SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGPWR,  SIGSTKFLT};
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) s.push_back(rt);
  return s;
}

void HandleEndingSignals(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler ? handler : &OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : EndingSignals()) sigaction(sig, &sa, nullptr);
}

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdout_closed.store(true);
    // The lowest free descriptor: this one.
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  HandleEndingSignals(nullptr);
}

int PrintStandardOutput(const char* program, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  int err = errno;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               err ? std::strerror(err) : "write error");
  std::clearerr(stdout);
  return 1;
}

namespace {
std::atomic<int> g_stdout_error{0};
}  // namespace

void WriteStream(std::FILE* stream, std::string_view text) {
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  ok = std::fflush(stream) == 0 && ok;
  if (!ok && stream == stdout) {
    int expected = 0;
    g_stdout_error.compare_exchange_strong(expected, errno ? errno : EIO);
  }
}

int FinishStandardOutput(const char* program, int code) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || g_stdout_error.load() != 0;
  if (!failed) return code;
  int err = g_stdout_error.load() ? g_stdout_error.load() : errno;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               err ? std::strerror(err) : "write error");
  return code != 0 ? code : 1;
}

}  // namespace app
