#include "config/IniStore.h"

#include "platform/ExecutablePath.h"
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "platform/ProfileFile.h"
#include "platform/SharedSnapshot.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::config {

const std::string_view IniTemplate = "[Common Domain Authority]\r\n"
                                     "NS=ns1.thisdomain.name,ns2.optionaldomain.name\r\n"
                                     "SOANumbers=200102202,2880,7200,604800,86400\r\n"
                                     "\r\n"
                                     "[Private Domain Authoruty]\r\n"
                                     "; One line per name: name=address@mail exchanger, e.g.\r\n"
                                     ";www.example.com=192.0.2.10@mail.example.com\r\n"
                                     "; A \"*\" line answers every name that has no line of\r\n"
                                     "; its own, so it stays a comment until it is meant:\r\n"
                                     ";*=192.0.2.10@\r\n"
                                     "\r\n";

namespace {

// Seconds from 1601-01-01 to 1970-01-01, for file times in 100 ns units.
constexpr std::uint64_t EpochDifferenceSeconds = 11644473600ull;

// What tells one version of the file from another without reading it.
struct FileIdentity
{
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    long ModifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& info)
{
    return {true,         info.st_dev,         info.st_ino,
            info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

FileIdentity StatIdentity(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return IdentityOf(info);
}

// One parsed version of the file, shared by every thread that reads keys.
struct Snapshot
{
    std::string Path;
    FileIdentity Identity;
    platform::TProfileFile Profile;
};

std::string& NameStorage()
{
    static std::string name = IniNameForExecutable(platform::ExecutablePath());
    return name;
}

std::atomic<bool> Busy{false};
FileStamp Stamp = 0;
platform::SharedSnapshot<Snapshot> Cached;
std::mutex ReparseMutex;

// Reads a whole open file; false on a read error. Works on the heap: key
// reads run on worker threads with small stacks.
bool ReadWhole(int fd, std::string& out)
{
    constexpr std::size_t Step = 65536;
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + Step);
        const ssize_t count = ::read(fd, out.data() + used, Step);
        out.resize(used + (count > 0 ? static_cast<std::size_t>(count) : 0));
        if (count == 0)
            return true;
        if (count < 0 && errno != EINTR)
            return false;
    }
}

bool WriteWhole(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t count = ::write(fd, data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Parses the file as it stands now. The identity comes from the open file, so
// it always belongs to the bytes that were read.
std::shared_ptr<const Snapshot> ParseCurrentFile(const std::string& path)
{
    std::string text;
    FileIdentity identity;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info
        {
        };
        if (::fstat(fd, &info) == 0 && ReadWhole(fd, text))
            identity = IdentityOf(info);
        else
            text.clear();
        ::close(fd);
    }
    return std::make_shared<const Snapshot>(Snapshot{path, identity, platform::TProfileFile(text)});
}

// The parsed file, checked against the file on disk by one stat.
std::shared_ptr<const Snapshot> CurrentSnapshot()
{
    const std::string& path = NameStorage();
    const FileIdentity onDisk = StatIdentity(path);
    std::shared_ptr<const Snapshot> snapshot = Cached.Load();
    if (snapshot && snapshot->Path == path && snapshot->Identity == onDisk)
        return snapshot;

    // Only one thread parses a new version; the others find it when it is done.
    std::lock_guard lock(ReparseMutex);
    snapshot = Cached.Load();
    if (snapshot && snapshot->Path == path && snapshot->Identity == StatIdentity(path))
        return snapshot;
    snapshot = ParseCurrentFile(path);
    Cached.Store(snapshot);
    return snapshot;
}

FileStamp StampOf(const std::string& fileName)
{
    struct stat info
    {
    };
    if (::stat(fileName.c_str(), &info) != 0)
        return 0;
    return (static_cast<std::uint64_t>(info.st_mtim.tv_sec) + EpochDifferenceSeconds) *
               10000000ull +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100;
}

// The file a save must replace: the target of a symbolic link, else the
// path itself.
std::string ResolveSaveTarget(const std::string& path)
{
    std::string target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info
        {
        };
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return target;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(target.c_str(), link, sizeof link - 1);
        if (length <= 0)
            return target;
        std::string next(link, static_cast<std::size_t>(length));
        if (next.front() != '/') {
            const std::size_t slash = target.rfind('/');
            next =
                (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + next;
        }
        target = std::move(next);
    }
    return target;
}

// Writes `text` to a temporary file beside `target` and renames it over the
// target, keeping the target's permissions and owner.
bool ReplaceFile(const std::string& target, std::string_view text)
{
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;

    struct stat old
    {
    };
    if (::stat(target.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not owner of the old file: the new one stays ours, which is
            // still readable by us.
        }
    } else {
        ::fchmod(fd, 0644);
    }

    const bool written = WriteWhole(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

const std::string& IniFileName()
{
    return NameStorage();
}

void IniUseFile(std::string path)
{
    NameStorage() = std::move(path);
    Cached.Store(nullptr);
    Stamp = 0;
}

std::string IniNameForExecutable(std::string_view executablePath)
{
    const std::size_t mark = executablePath.find_last_of("./");
    std::string_view stem = executablePath;
    if (mark != std::string_view::npos && executablePath[mark] == '.')
        stem = executablePath.substr(0, mark);
    return std::string(stem) + ".INI";
}

bool IniBusy()
{
    return Busy.load(std::memory_order_acquire);
}

void PumpOneMessage()
{
    platform::PumpOneMessage();
}

void WaitIniIdle()
{
    while (Busy.load(std::memory_order_acquire)) {
        if (platform::IsMainThread())
            PumpOneMessage();
        else
            std::this_thread::yield();
    }
}

bool FileStampCheck(TStampMode mode, const std::string& fileName, FileStamp& stamp)
{
    const FileStamp now = StampOf(fileName);
    if (mode == TStampMode::Remember) {
        stamp = now;
        return false;
    }
    if (now == stamp)
        return false;
    if (mode == TStampMode::RememberIfChanged)
        stamp = now;
    return true;
}

bool IniChanged()
{
    return FileStampCheck(TStampMode::CheckOnly, IniFileName(), Stamp);
}

void IniFlush()
{
    if (FileStampCheck(TStampMode::RememberIfChanged, IniFileName(), Stamp))
        Cached.Store(nullptr);
}

std::string IniReadAll(std::string_view defaultText)
{
    WaitIniIdle();
    Busy.store(true, std::memory_order_release);
    std::string text;
    const int fd = ::open(IniFileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (!ReadWhole(fd, text))
            text.clear();
        ::close(fd);
    }
    Busy.store(false, std::memory_order_release);
    if (text.empty())
        text = defaultText;
    text.push_back('\0');
    return text;
}

bool IniWriteAll(std::string_view text)
{
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    WaitIniIdle();
    Busy.store(true, std::memory_order_release);
    const bool written = ReplaceFile(ResolveSaveTarget(IniFileName()), text);
    Busy.store(false, std::memory_order_release);
    IniFlush();
    return written;
}

std::string IniReadKey(std::string_view section, std::string_view key)
{
    return IniReadKey(IniSnapshot().get(), section, key);
}

std::shared_ptr<const platform::TProfileFile> IniSnapshot()
{
    WaitIniIdle();
    std::shared_ptr<const Snapshot> snapshot = CurrentSnapshot();
    // Shares the ownership of the whole snapshot, points at its parsed file.
    const platform::TProfileFile* profile = &snapshot->Profile;
    return {std::move(snapshot), profile};
}

std::string IniReadKey(const platform::TProfileFile* ini, std::string_view section,
                       std::string_view key)
{
    const std::string* value = ini ? ini->Find(section, key) : nullptr;
    return value ? *value : std::string(IniAbsent);
}

} // namespace velmora::config
