#include "support/config/TempIni.h"

#include "config/IniStore.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmora::test {

std::string IniWithSerial(std::int32_t serial)
{
    return "[Common Domain Authority]\r\n"
           "NS=ns1.example.com\r\n"
           "SOANumbers=" +
           std::to_string(serial) +
           ",2880,7200,604800,86400\r\n"
           "[Private Domain Authoruty]\r\n"
           "www.example.com=192.0.2.1\r\n";
}

TempIni::TempIni(std::string_view content)
    : path_(folder_.Path() + "/velmora.INI"), previous_(config::IniFileName())
{
    Write(content);
    config::IniUseFile(path_);
}

TempIni::~TempIni()
{
    config::IniUseFile(previous_);
}

void TempIni::Write(std::string_view content) const
{
    // Write beside and rename, so the file's identity changes as any editor's
    // save would change it.
    folder_.Write("velmora.INI.new", content);
    std::filesystem::rename(path_ + ".new", path_);
}

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

// Sets the permission bits of the file or folder, if it is there.
void Permit(const std::string& path, fs::perms bits)
{
    std::error_code ignored;
    fs::permissions(path, bits, ignored);
}

} // namespace

ReadOnlyIni::ReadOnlyIni(const TempIni& ini, ReadOnlyPart part) : ini_(ini)
{
    const bool file = part != ReadOnlyPart::Folder;
    const bool folder = part != ReadOnlyPart::File;
    if (::geteuid() == 0) {
        // Root's own file and folder, open to "nobody" where they stay
        // writable.
        Permit(ini_.Folder(), folder ? fs::perms(0755) : fs::perms(0777));
        Permit(ini_.Path(), file ? fs::perms(0644) : fs::perms(0666));
        EXPECT_EQ(::setegid(Nobody), 0);
        EXPECT_EQ(::seteuid(Nobody), 0);
        asNobody_ = true;
    } else {
        Permit(ini_.Path(), file ? fs::perms(0444) : fs::perms(0644));
        Permit(ini_.Folder(), folder ? fs::perms(0555) : fs::perms(0700));
    }
}

ReadOnlyIni::~ReadOnlyIni()
{
    if (asNobody_) {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
    Permit(ini_.Folder(), fs::perms(0700));
    Permit(ini_.Path(), fs::perms(0644));
}

} // namespace velmora::test
