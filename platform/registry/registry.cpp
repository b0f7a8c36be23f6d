/*
 * Offers registry-style keys and values on a Store that lives in memory or in a text file. Key
 * operations run as callbacks on the store's tree under its mutex, after a file store has re-read
 * a file whose stamp differs. Modify changes a copy, replaces the file and only then adopts the
 * copy, so a throwing change leaves the tree as it was. A Key holds just a root and a path and
 * looks its node up on each call. Callbacks must not call the same store again, since its mutex is
 * not recursive.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/base/utf.h"
#include "platform/registry/registry_file.h"
#include "platform/registry/registry_tree.h"

namespace ZrRegistry {
namespace {

// Refuses files that cannot be a registry store, before reading them whole.
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;

// Tells whether the file changed since it was last read or written.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  // ReplaceFile renames a new file into place, so the inode can reveal a change that left size and
  // time equal.
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  // Two stamps of an absent file compare equal, so a store whose file does not exist yet is not
  // loaded again on each access.
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp StampOf(const struct stat& info) {
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// The error number comes in as an argument because the conversions below may change errno. A
// denied read of "a.reg" gives: Registry file "a.reg" could not be read: Permission denied.
[[noreturn]] void ThrowIOError(const std::string& path, std::u16string_view action, int error) {
  std::u16string text = u"Registry file \"";
  try {
    text += ZrBase::UTF8ToWideChar(path);
  } catch (...) {
    // A path that cannot be converted must not hide the I/O error being reported.
    text += u"?";
  }
  text += u"\" could not be " + std::u16string(action) + u": " + ZrBase::UTF8ToWideChar(std::strerror(error));
  ThrowError(kErrorIOFailed, std::move(text));
}

FileStamp StatPath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing file is a normal state, an empty registry; other failures throw.
    if (errno == ENOENT) return {};
    ThrowIOError(path, u"read", errno);
  }
  return StampOf(info);
}

// Owns one descriptor. A negative number from a failed open is accepted and never closed by the
// destructor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now and reports the result.
  int Close() {
    const int result = ::close(fd_);
    // Cleared even when close fails, as the number may already belong to another file and the
    // destructor must not close that one.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Reads the whole file; an absent file gives exists = false.
std::string ReadWholeFile(const std::string& path, FileStamp& stamp) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT) {
      stamp = {};
      return {};
    }
    ThrowIOError(path, u"read", errno);
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the stamp describes the file being read even if
  // another one is renamed over it meanwhile.
  if (::fstat(file.Get(), &info) != 0) ThrowIOError(path, u"read", errno);
  if (!S_ISREG(info.st_mode)) ThrowIOError(path, u"read as a regular file", EINVAL);
  if (info.st_size > kMaxFileBytes) ThrowIOError(path, u"read (too large)", EFBIG);
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof(buffer));
    if (got < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      ThrowIOError(path, u"read", errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
    // The file can grow after fstat, so the limit is checked against the bytes really read as
    // well.
    if (static_cast<off_t>(content.size()) > kMaxFileBytes) ThrowIOError(path, u"read (too large)", EFBIG);
  }
  // Uses the data taken before reading: if the file is changed during the read, its newer time or
  // size makes the next Refresh load it again.
  stamp = StampOf(info);
  return content;
}

// write may accept only part of the data. If it takes 4 of 10 bytes, the next round continues at
// offset 4 with 6 bytes.
void WriteAll(int fd, const std::string& content, const std::string& path) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowIOError(path, u"written", errno);
    }
    written += static_cast<size_t>(put);
  }
}

// Temporary file in the same folder, flushed, renamed over the old file, and
// the folder flushed: a crash leaves the old or the new file, never a torn one.
void ReplaceFile(const std::string& path, const std::string& content) {
  // mkostemp replaces the six X characters in place. Staying in the same folder matters because
  // rename does not work across file systems.
  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Get() < 0) ThrowIOError(path, u"written", errno);
  bool renamed = false;
  try {
    // mkostemp creates the file with mode 0600; this adds read access for the group.
    if (::fchmod(file.Get(), 0640) != 0) ThrowIOError(path, u"written", errno);
    WriteAll(file.Get(), content, path);
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(file.Get()) != 0) ThrowIOError(path, u"written", errno);
    // close can report a delayed write error, which must stop the rename while the old file is
    // still in place.
    if (file.Close() != 0) ThrowIOError(path, u"written", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) ThrowIOError(path, u"written", errno);
    renamed = true;
  } catch (...) {
    if (!renamed) ::unlink(temporary.c_str());
    throw;
  }
  const size_t slash = path.rfind('/');
  // "store.txt" gives ".", "/store.txt" gives "/" and "/data/store.txt" gives "/data".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place here, so a failure to open or flush the folder is not
  // reported.
  if (directory.Get() >= 0) ::fsync(directory.Get());
}

// Guards currentStore, the pointer only; each store's content has its own mutex.
std::mutex currentMutex;
std::shared_ptr<Store> currentStore;

}  // namespace

// The mutex covers the tree, the loaded flag and the stamp. Refresh does not lock, so its caller
// must hold the mutex.
struct Store::State {
  std::mutex mutex;
  std::string path;  // empty: in memory only
  Tree tree;
  bool loaded = false;
  FileStamp stamp;

  // Reads the file again when it is not the one last read or written.
  void Refresh() {
    if (path.empty()) return;
    if (loaded && StatPath(path) == stamp) return;
    // If reading or parsing throws, the flag stays false and the next access tries again instead
    // of serving the old tree.
    loaded = false;
    FileStamp newStamp;
    const std::string content = ReadWholeFile(path, newStamp);
    // A file that has been deleted empties the tree.
    tree = newStamp.exists ? ParseRegistryText(content, path) : Tree();
    stamp = newStamp;
    loaded = true;
  }
};

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}
Store::~Store() = default;

std::shared_ptr<Store> Store::CreateInMemory() { return std::shared_ptr<Store>(new Store(std::make_unique<State>())); }

std::shared_ptr<Store> Store::CreateOnFile(std::string path) {
  auto state = std::make_unique<State>();
  state->path = std::move(path);
  return std::shared_ptr<Store>(new Store(std::move(state)));
}

// The tree reference is valid only inside the callback; results have to be copied out.
void Store::Read(const std::function<void(const Tree&)>& read) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->Refresh();
  read(state_->tree);
}

void Store::Modify(const std::function<void(Tree&)>& change) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->Refresh();
  // The change works on a copy, so an exception from it or from writing the file leaves
  // state_->tree untouched.
  Tree changed = state_->tree;
  change(changed);
  if (!state_->path.empty()) {
    ReplaceFile(state_->path, FormatRegistryText(changed));
    // Marks the new file as already loaded; otherwise the next access would parse back what was
    // just written.
    state_->stamp = StatPath(state_->path);
  }
  state_->tree = std::move(changed);
}

std::unique_ptr<Key> Store::OpenKey(RootHives root, std::u16string_view path, bool create) {
  RootIndex(root);
  std::vector<std::u16string> names = SplitKeyPath(path);
  bool exists = false;
  // Looking first with Read means that opening an existing key does not rewrite the file.
  Read([&](const Tree& tree) { exists = tree.Find(root, names) != nullptr; });
  if (!exists) {
    if (!create) return nullptr;
    Modify([&](Tree& tree) { tree.FindOrCreate(root, names); });
  }
  // The key shares ownership of the store, which works because both factories return the store in
  // a shared_ptr.
  return std::make_unique<Key>(shared_from_this(), root, std::move(names));
}

Key::Key(std::shared_ptr<Store> store, RootHives root, std::vector<std::u16string> path)
    : store_(std::move(store)), root_(root), path_(std::move(path)) {}

bool Key::Exists() const {
  bool exists = false;
  store_->Read([&](const Tree& tree) { exists = tree.Find(root_, path_) != nullptr; });
  return exists;
}

// A missing key and a missing value both give false and leave `value` unchanged.
bool Key::GetValue(std::u16string_view name, Value& value) const {
  bool found = false;
  store_->Read([&](const Tree& tree) {
    const KeyNode* node = tree.Find(root_, path_);
    const Value* stored = node == nullptr ? nullptr : node->FindValue(name);
    if (stored != nullptr) {
      // Copied while the lock is held, because `stored` points into the tree.
      value = *stored;
      found = true;
    }
  });
  return found;
}

bool Key::HasValue(std::u16string_view name) const {
  Value ignored;
  return GetValue(name, ignored);
}

// The typed getters demand the exact type: a QWord is not narrowed here, nor does GetQWORD widen a
// DWord. On a mismatch the output keeps its old content.
bool Key::GetDWORD(std::u16string_view name, uint32_t& value) const {
  Value stored;
  if (!GetValue(name, stored) || stored.type != ValueType::DWord) return false;
  value = static_cast<uint32_t>(stored.number);
  return true;
}

bool Key::GetQWORD(std::u16string_view name, uint64_t& value) const {
  Value stored;
  if (!GetValue(name, stored) || stored.type != ValueType::QWord) return false;
  value = stored.number;
  return true;
}

bool Key::GetString(std::u16string_view name, std::u16string& value) const {
  Value stored;
  if (!GetValue(name, stored) || stored.type != ValueType::String) return false;
  value = std::move(stored.text);
  return true;
}

bool Key::GetBinary(std::u16string_view name, std::vector<uint8_t>& value) const {
  Value stored;
  if (!GetValue(name, stored) || stored.type != ValueType::Binary) return false;
  value = std::move(stored.bytes);
  return true;
}

void Key::SetValue(std::u16string_view name, const Value& value) {
  Value stored = value;
  // Keeps a DWord within 32 bits: 0x100000005 is stored as 5.
  if (stored.type == ValueType::DWord) stored.number &= 0xFFFFFFFFu;
  store_->Modify([&](Tree& tree) {
    KeyNode* node = tree.Find(root_, path_);
    // Writing to a deleted key does not bring it back. Throwing inside the callback also keeps the
    // file from being written.
    if (node == nullptr) ThrowError(kErrorKeyDeleted, u"Registry key was deleted");
    node->SetValue(name, std::move(stored));
  });
}

bool Key::DeleteValue(std::u16string_view name) {
  bool present = false;
  // Checked through Read first, so deleting an absent value does not rewrite the file.
  store_->Read([&](const Tree& tree) {
    const KeyNode* node = tree.Find(root_, path_);
    present = node != nullptr && node->FindValue(name) != nullptr;
  });
  if (!present) return false;
  store_->Modify([&](Tree& tree) {
    // The lock was free between the two calls, so the key may be gone by now and is looked up
    // again.
    if (KeyNode* node = tree.Find(root_, path_)) node->RemoveValue(name);
  });
  return true;
}

std::unique_ptr<Key> Key::OpenSubKey(std::u16string_view path, bool create) {
  std::vector<std::u16string> names = path_;
  for (std::u16string& name : SplitKeyPath(path)) names.push_back(std::move(name));
  bool exists = false;
  store_->Read([&](const Tree& tree) { exists = tree.Find(root_, names) != nullptr; });
  if (!exists) {
    if (!create) return nullptr;
    store_->Modify([&](Tree& tree) {
      // Without this check FindOrCreate would also recreate this key's own deleted path on the way
      // to the subkey.
      if (tree.Find(root_, path_) == nullptr) ThrowError(kErrorKeyDeleted, u"Registry key was deleted");
      tree.FindOrCreate(root_, names);
    });
  }
  return std::make_unique<Key>(store_, root_, std::move(names));
}

bool Key::DeleteSubKey(std::u16string_view path) {
  std::vector<std::u16string> names = path_;
  const std::vector<std::u16string> relative = SplitKeyPath(path);
  // No names would mean this key itself, which cannot be deleted through this method.
  if (relative.empty()) return false;
  names.insert(names.end(), relative.begin(), relative.end());
  bool exists = false;
  store_->Read([&](const Tree& tree) { exists = tree.Find(root_, names) != nullptr; });
  if (!exists) return false;
  store_->Modify([&](Tree& tree) { tree.Remove(root_, names); });
  return true;
}

// A deleted key gives an empty list, the same as a key without subkeys; GetValueNames does
// likewise.
std::vector<std::u16string> Key::GetSubKeyNames() const {
  std::vector<std::u16string> names;
  store_->Read([&](const Tree& tree) {
    if (const KeyNode* node = tree.Find(root_, path_)) names = node->SubKeyNames();
  });
  return names;
}

std::vector<std::u16string> Key::GetValueNames() const {
  std::vector<std::u16string> names;
  store_->Read([&](const Tree& tree) {
    if (const KeyNode* node = tree.Find(root_, path_)) names = node->ValueNames();
  });
  return names;
}

std::shared_ptr<Store> CurrentStore() {
  std::lock_guard<std::mutex> guard(currentMutex);
  if (!currentStore) {
    const char* path = std::getenv("CUBESERVER_REGISTRY");
    // An unset or empty variable selects the memory store. CreateOnFile only keeps the path, so a
    // file that cannot be read is reported at the first access, not here.
    currentStore = (path != nullptr && *path != '\0') ? Store::CreateOnFile(path) : Store::CreateInMemory();
  }
  return currentStore;
}

std::unique_ptr<Key> OpenKeyFromRoot(RootHives root, std::u16string_view path, bool create) {
  // The key stays with the store that is current now, even after a ScopedStore installs another.
  return CurrentStore()->OpenKey(root, path, create);
}

ScopedStore::ScopedStore(std::shared_ptr<Store> store) {
  std::lock_guard<std::mutex> guard(currentMutex);
  // previous_ is null if no store existed yet; putting null back makes the next CurrentStore
  // choose one from the environment. Scopes must end in reverse order to restore the right store.
  previous_ = std::exchange(currentStore, std::move(store));
}

ScopedStore::~ScopedStore() {
  std::lock_guard<std::mutex> guard(currentMutex);
  currentStore = std::move(previous_);
}

}  // namespace ZrRegistry
