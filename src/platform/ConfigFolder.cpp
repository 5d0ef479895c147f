/*
 * Locates the per-user configuration folder and creates a folder path level by level.
 */
#include "platform/ConfigFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

std::string UserConfigFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    std::string home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/')
        home = value;
    else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        home = user->pw_dir;
    if (home.empty() || home[0] != '/')
        return {};
    return home + "/.config";
}

int MakeFolders(const std::string& path)
{
    // Makes each prefix ending before a slash, then the whole path: "/a/b" tries "/a", then
    // "/a/b".
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        if (::mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info
    {
    };
    // mkdir reports EEXIST for files too, so only this check tells a folder from a file.
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace velmora::platform
