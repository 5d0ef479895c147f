// The INI file store: the only place where the server's INI file is named,
// read and written.
//
// Key reads follow the usual profile rules: sections and keys match without
// regard to letter case, the first matching key of the first matching section
// counts, blanks around a value and one pair of enclosing quotation marks are
// removed, a value is cut to IniMaxValueLength characters, lines starting
// with ";" are comments, lines end in LF or CR LF. Every key read sees the
// file as it now stands on disk: a parsed copy is kept, but checked against
// the file's identity (modification time, size, inode) at every read.
//
// Whole-file reads and writes and the change checks belong to the main
// thread; key reads come from any thread.
#pragma once

#include "platform/ProfileFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::config {

// The value of an absent key: the single byte 0x7F, unlike any present value.
inline constexpr std::string_view IniAbsent{"\x7f", 1};

// Longest value a key read returns.
constexpr std::size_t IniMaxValueLength = platform::TProfileFile::MaxValueLength;

// The default INI text that the Options dialog shows for a missing or empty
// file (376 bytes, CR LF line ends); its examples are comments, so that
// applied unedited it answers no name.
extern const std::string_view IniTemplate;

enum class TStampMode
{
    CheckOnly = 0,
    Remember = 1,
    RememberIfChanged = 2
};

// File time as 100-nanosecond units since 1601-01-01 UTC; 0 for a missing
// file.
using FileStamp = std::uint64_t;

// Full path of the INI file: the executable's path with its last extension
// replaced by ".INI".
[[nodiscard]] const std::string& IniFileName();

// Points the store at another file; for tests and tools. Main thread, before
// any worker exists.
void IniUseFile(std::string path);

// The INI file name for an executable path: the text after the last "." is
// replaced by "INI", unless a "/" comes after that dot.
[[nodiscard]] std::string IniNameForExecutable(std::string_view executablePath);

// True while a whole-file read or write is in progress.
[[nodiscard]] bool IniBusy();

// Handles at most one waiting message of the main thread and returns at once;
// does nothing on other threads.
void PumpOneMessage();

// Returns when no whole-file access is in progress, handling messages
// meanwhile.
void WaitIniIdle();

// Compares (and per mode remembers) the file's last-write time with `stamp`.
// True when they differ (never in mode Remember).
bool FileStampCheck(TStampMode mode, const std::string& fileName, FileStamp& stamp);

// True when the INI file's last-write time differs from the remembered one.
// Remembers nothing: it keeps reporting the change until IniFlush.
[[nodiscard]] bool IniChanged();

// Remembers the file's time when it changed and drops the parsed copy, so the
// next key reads see the file as it now stands.
void IniFlush();

// The whole file followed by one NUL byte; the default text followed by a NUL
// when the file is missing, unreadable or empty.
[[nodiscard]] std::string IniReadAll(std::string_view defaultText);

// Replaces the whole file by `text` (trailing NUL bytes removed). The file is
// replaced atomically: a failed write leaves the old file whole, and no key
// read ever sees a half-written file. Returns false when the file could not be
// written.
bool IniWriteAll(std::string_view text);

// The value of one key, or IniAbsent when the file, section or key is missing.
[[nodiscard]] std::string IniReadKey(std::string_view section, std::string_view key);

// The file as it stands now, parsed, checked against the disk by one stat: a
// request reads all its keys from one snapshot, so an edit is seen by the
// next request. A missing file gives a snapshot without sections. Any thread.
[[nodiscard]] std::shared_ptr<const platform::TProfileFile> IniSnapshot();

// The value of one key of a snapshot, or IniAbsent; a null snapshot has no
// keys.
[[nodiscard]] std::string IniReadKey(const platform::TProfileFile* ini, std::string_view section,
                                     std::string_view key);

} // namespace velmora::config
