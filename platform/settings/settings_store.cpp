#include "platform/settings/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/posix/fault_injection.h"
#include "platform/posix/file.h"
#include "platform/settings/settings_text.h"
#include "platform/text/cp1252.h"
#include "platform/ui_hooks.h"

namespace plat {

namespace {

using settings::Key;
using settings::Value;

// A settings file larger than this is taken as unusable rather than read into memory; writes
// are then refused so that the file is not lost.
constexpr off_t kMaxFileSize = 64 << 20;
// How long a change waits for another process's change to finish.
constexpr int64_t kLockWaitMs = 10000;

// What identifies one version of a file: every change makes a new file by rename.
struct FileIdentity {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  static FileIdentity Of(const struct stat &st) {
    FileIdentity id;
    id.present = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return id;
  }
  bool operator==(const FileIdentity &) const = default;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

int64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// mkdir -p with mode 0700 for the folders it creates.
bool MakeFolders(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
    return false;
  }
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, size_t expected, std::string &text) {
  text.clear();
  text.reserve(expected);
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Holds an exclusive advisory lock on the side lock file for one change.
class FileLock {
 public:
  bool Acquire(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    fd_ = std::make_unique<Fd>(fd);
    int64_t deadline = MonotonicMs() + kLockWaitMs;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (MonotonicMs() >= deadline) return false;
      struct timespec pause = {0, 2 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // Closing the descriptor releases the lock.

 private:
  std::unique_ptr<Fd> fd_;
};

enum class Outcome { kFailed, kUnchanged, kChanged };

// Whether the file at path holds exactly these bytes.
bool HoldsBytes(const std::string &path, const std::string &bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) != bytes.size()) {
    return false;
  }
  std::string text;
  return ReadAll(fd.get(), bytes.size(), text) && text == bytes;
}

// What the user is told of a damaged file kept as copy.
std::string DamageNotice(const std::string &path, const settings::ParseReport &report,
                         const std::string &copy) {
  std::string what;
  if (report.skippedLines > 0) {
    what = std::to_string(report.skippedLines) + (report.skippedLines == 1 ? " line" : " lines") +
           " could not be read (the first is line " + std::to_string(report.firstSkippedLine) + ")";
  }
  if (report.cutInLine)
    what += what.empty() ? "it ends inside a line" : ", and it ends inside a line";
  std::string text = "The settings file '" + path + "' is damaged: " + what +
                     ". The settings that could be read are used and saved from now on.\r\n"
                     "The damaged file is kept as '" +
                     copy + "'.";
  std::string shown;
  return SystemBytesToCp1252(text, shown, false) == TextStatus::kOk ? shown : text;
}

}  // namespace

struct SettingsStore::Root {
  std::mutex mutex;
  std::string folder;
  std::string fileName;
  bool writable = false;

  Key tree;
  FileIdentity loaded;           // the file version the tree was read from
  bool valid = false;            // false: the tree must be read again before use
  settings::ParseReport report;  // what the reading of that version left out
  std::string damagedText;       // that version's bytes, while it was not read whole
  FileIdentity told;             // the damaged version whose kept copy the user was told of
  SettingsStore::NoticeHandler notice;

  std::string Path() const { return folder + "/" + fileName; }

  // Brings the tree up to date with the file. False when the file exists but cannot be used.
  // Called with the mutex held.
  bool Refresh() {
    if (folder.empty()) return false;
    std::string path = Path();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      if (!valid || loaded.present) Forget();
      return true;
    }
    if (valid && FileIdentity::Of(st) == loaded) return true;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno != ENOENT) return false;
      // Gone since the stat: removed by hand; nothing to read.
      Forget();
      return true;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
      return false;
    }
    std::string text;
    if (!ReadAll(fd.get(), static_cast<size_t>(st.st_size), text)) return false;
    Key fresh;
    const settings::ParseReport read = settings::ParseSettingsText(text, fresh);
    tree = std::move(fresh);
    loaded = FileIdentity::Of(st);
    valid = true;
    report = read;
    damagedText = read.Whole() ? std::string() : std::move(text);
    return true;
  }

  // No file: an empty tree, nothing left out.
  void Forget() {
    tree = Key();
    loaded = FileIdentity();
    valid = true;
    report = settings::ParseReport();
    damagedText.clear();
  }

  // Before a change replaces a file that was not read whole: its bytes are kept beside it, under
  // the first name of DamagedCopyName that is free or already holds them, and notice says where
  // (once for each damaged version). False when no copy could be kept: the change must not be
  // stored. Called under the file lock.
  bool KeepDamagedCopy(std::string &noticeText) {
    if (report.Whole()) return true;
    std::string kept;
    for (int n = 1; n <= kMostDamagedCopies && kept.empty(); ++n) {
      std::string name = DamagedCopyName(Path(), n);
      struct stat st;
      if (::lstat(name.c_str(), &st) == 0) {
        if (HoldsBytes(name, damagedText)) kept = std::move(name);
        continue;
      }
      if (errno != ENOENT || !WriteCopy(name)) return false;
      kept = std::move(name);
    }
    if (kept.empty()) return false;
    if (!(told == loaded)) {
      noticeText = DamageNotice(Path(), report, kept);
      told = loaded;
    }
    return true;
  }

  // Writes the damaged bytes to a new file of that name (never over another file).
  bool WriteCopy(const std::string &name) const {
    std::string temp;
    if (!WriteTemporary(damagedText, "bad-", temp)) return false;
    bool ok = ::link(temp.c_str(), name.c_str()) == 0;
    if (!ok) {
      // A file system without hard links: the name was free under the file lock.
      ok = (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) &&
           ::rename(temp.c_str(), name.c_str()) == 0;
    }
    ::unlink(temp.c_str());
    return ok;
  }

  // Writes text to a new file beside the settings file, flushed and closed, whose name (temp)
  // starts as a temporary's, so that RemoveStaleTemporaries takes it away should the writer die.
  // False, with nothing left behind, when a step fails.
  bool WriteTemporary(const std::string &text, const char *infix, std::string &temp) const {
    temp = Path() + ".tmp-" + infix + "XXXXXX";
    Fd fd(InjectedFault(FaultPoint::kCreateFile, temp.c_str())
              ? -1
              : ::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    bool ok = WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    const bool closeFails = ok && InjectedFault(FaultPoint::kClose, temp.c_str());
    ok = fd.Close() && ok && !closeFails;
    if (!ok) ::unlink(temp.c_str());
    return ok;
  }

  // Removes temporary files that a writer which died mid-change left behind. Only called under
  // the file lock, when no other writer can be using one.
  void RemoveStaleTemporaries() const {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::string prefix = fileName + ".tmp-";
    while (struct dirent *e = ::readdir(dir)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
        ::unlinkat(::dirfd(dir), e->d_name, 0);
      }
    }
    ::closedir(dir);
  }

  // Writes the tree to a new file that replaces the old one. Called under the file lock. True
  // when the file was replaced; false when it was not, and then the old file stays as it was.
  bool Store() {
    std::string temp;
    // Closed before the rename, so that nothing can fail once the file is in place.
    if (!WriteTemporary(settings::FormatSettingsText(tree), "", temp)) return false;
    const bool ok = !InjectedFault(FaultPoint::kRename, temp.c_str()) &&
                    ::rename(temp.c_str(), Path().c_str()) == 0;
    if (!ok) {
      ::unlink(temp.c_str());
      return false;
    }
    Fd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());  // makes the rename itself durable
    // The identity is taken after the rename, which may change the file's ctime; under the file
    // lock no other writer can have replaced it meanwhile.
    struct stat st;
    if (::stat(Path().c_str(), &st) == 0) {
      loaded = FileIdentity::Of(st);
    } else {
      valid = false;
    }
    // The file holds the whole tree now.
    report = settings::ParseReport();
    damagedText.clear();
    return true;
  }

  // Runs one change (ChangeLocked), then tells the user what it found, with no lock held.
  template <class Op>
  bool Change(Op op) {
    std::string noticeText;
    const bool done = ChangeLocked(op, noticeText);
    if (!noticeText.empty()) {
      if (notice) {
        notice(noticeText);
      } else {
        (void)ShowMessageBox(noticeText.c_str(), "Settings", MessageBoxIcon::kWarning,
                             MessageBoxButtons::kOk);
      }
    }
    return done;
  }

  // Under the file lock, re-reads the file so that other processes' changes are kept, applies op
  // to the tree and stores the result when op changed something.
  template <class Op>
  bool ChangeLocked(Op op, std::string &noticeText) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!writable || folder.empty() || !MakeFolders(folder)) return false;
    FileLock lock;
    if (!lock.Acquire(Path() + ".lock")) return false;
    try {
      if (!Refresh()) return false;
      Outcome outcome = op(tree);
      if (outcome != Outcome::kChanged) return outcome == Outcome::kUnchanged;
      RemoveStaleTemporaries();
      if (KeepDamagedCopy(noticeText) && Store()) return true;
    } catch (const std::bad_alloc &) {
    }
    // The tree may now hold a change the file does not; read the file again next time.
    valid = false;
    return false;
  }

  // Runs a read-only look at the up-to-date tree.
  template <class Op>
  bool Look(Op op) {
    std::lock_guard<std::mutex> guard(mutex);
    try {
      return Refresh() && op(tree);
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
};

SettingsFolders DefaultSettingsFolders() {
  SettingsFolders folders;
  const char *overrideDir = std::getenv("VEDIDOZ_REGISTRY_DIR");
  if (overrideDir && *overrideDir) {
    folders.user = overrideDir;
    folders.machine = overrideDir;
    return folders;
  }
  folders.machine = "/etc/Dizaviza";
  // The XDG base-directory rules ask to ignore relative paths.
  const char *config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    folders.user = std::string(config) + "/Dizaviza";
    return folders;
  }
  std::string home;
  const char *homeEnv = std::getenv("HOME");
  if (homeEnv && homeEnv[0] == '/') {
    home = homeEnv;
  } else {
    struct passwd pw;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (!home.empty()) folders.user = home + "/.config/Dizaviza";
  return folders;
}

SettingsStore::SettingsStore(const SettingsFolders &folders)
    : user_(std::make_unique<Root>()), machine_(std::make_unique<Root>()) {
  user_->folder = folders.user;
  user_->fileName = kUserFileName;
  user_->writable = true;
  machine_->folder = folders.machine;
  machine_->fileName = kMachineFileName;
  machine_->writable = false;
}

SettingsStore::~SettingsStore() = default;

SettingsStore &SettingsStore::Default() {
  // Never destroyed: settings may still be written while other statics are torn down.
  static SettingsStore *store = new SettingsStore(DefaultSettingsFolders());
  return *store;
}

SettingsStore::Root &SettingsStore::RootOf(SettingsRoot root) const {
  return root == SettingsRoot::kMachine ? *machine_ : *user_;
}

std::string SettingsStore::FilePath(SettingsRoot root) const {
  return RootOf(root).Path();
}

void SettingsStore::SetNoticeHandler(NoticeHandler handler) {
  user_->notice = handler;
  machine_->notice = std::move(handler);
}

bool SettingsStore::CreateKey(SettingsRoot root, std::string_view keyPath) {
  Root &r = RootOf(root);
  if (!r.writable) return KeyExists(root, keyPath);
  return r.Change([&](Key &tree) {
    if (settings::FindKey(tree, keyPath)) return Outcome::kUnchanged;
    return settings::CreateKey(tree, keyPath) ? Outcome::kChanged : Outcome::kFailed;
  });
}

bool SettingsStore::KeyExists(SettingsRoot root, std::string_view keyPath) {
  return RootOf(root).Look([&](Key &tree) { return settings::FindKey(tree, keyPath) != nullptr; });
}

bool SettingsStore::Read(SettingsRoot root, std::string_view keyPath, std::string_view valueName,
                         uint32_t &type, std::vector<uint8_t> &bytes) {
  return RootOf(root).Look([&](Key &tree) {
    Key *key = settings::FindKey(tree, keyPath);
    Value *value = key ? key->FindValue(valueName) : nullptr;
    if (!value) return false;
    bytes = value->data;  // may throw before type changes: out stays as it was
    type = value->type;
    return true;
  });
}

bool SettingsStore::Write(SettingsRoot root, std::string_view keyPath, std::string_view valueName,
                          uint32_t type, const void *data, size_t size) {
  if (size != 0 && !data) return false;
  const auto *bytes = static_cast<const uint8_t *>(data);
  return RootOf(root).Change([&](Key &tree) {
    Key *key = settings::CreateKey(tree, keyPath);
    if (!key) return Outcome::kFailed;
    Value *value = key->FindValue(valueName);
    if (value && value->type == type && value->data.size() == size &&
        (size == 0 || std::memcmp(value->data.data(), bytes, size) == 0)) {
      return Outcome::kUnchanged;
    }
    std::vector<uint8_t> copy(bytes, bytes + size);
    if (!value) value = &key->ValueOrNew(valueName);
    value->type = type;
    value->data = std::move(copy);
    return Outcome::kChanged;
  });
}

bool SettingsStore::DeleteValue(SettingsRoot root, std::string_view keyPath,
                                std::string_view valueName) {
  return RootOf(root).Change([&](Key &tree) {
    Key *key = settings::FindKey(tree, keyPath);
    return key && key->RemoveValue(valueName) ? Outcome::kChanged : Outcome::kFailed;
  });
}

bool SettingsStore::DeleteKey(SettingsRoot root, std::string_view keyPath) {
  std::vector<std::string_view> names = settings::SplitKeyPath(keyPath);
  if (names.empty()) return false;
  return RootOf(root).Change([&](Key &tree) {
    Key *parent = &tree;
    for (size_t i = 0; i + 1 < names.size() && parent; ++i) {
      parent = parent->FindSubkey(names[i]);
    }
    if (!parent || parent->subkeys.erase(settings::FoldName(names.back())) == 0) {
      return Outcome::kFailed;
    }
    return Outcome::kChanged;
  });
}

bool SettingsStore::EnumKeys(SettingsRoot root, std::string_view keyPath,
                             std::vector<std::string> &names) {
  return RootOf(root).Look([&](Key &tree) {
    Key *key = settings::FindKey(tree, keyPath);
    if (!key) return false;
    std::vector<std::string> found;
    for (const auto &[folded, sub] : key->subkeys) found.push_back(sub->name);
    names = std::move(found);
    return true;
  });
}

bool SettingsStore::EnumValues(SettingsRoot root, std::string_view keyPath,
                               std::vector<std::string> &names) {
  return RootOf(root).Look([&](Key &tree) {
    Key *key = settings::FindKey(tree, keyPath);
    if (!key) return false;
    std::vector<std::string> found;
    for (const Value &v : key->Values()) found.push_back(v.name);
    names = std::move(found);
    return true;
  });
}

}  // namespace plat
