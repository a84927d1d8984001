// Folder clean-up with the POSIX directory calls. Entries are examined with
// lstat, so a link to a folder is an entry to unlink, not a folder to enter.
#include "core/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void clear_tree(const std::string& folder, int depth)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> subfolders;
    while (struct dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        std::string full = folder + "/" + d->d_name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (d->d_name[0] != '.')
                subfolders.push_back(full);
            continue;
        }
        unlink(full.c_str());
    }
    closedir(dir);
    if (depth + 1 >= directory_max_depth)
        return;
    for (const std::string& sub : subfolders)
        clear_tree(sub, depth + 1);
}

}  // namespace

void clear_directory(const str& path)
{
    if (path.is_empty())
        return;
    std::string folder(path.data(), size_t(path.length()));
    // A NUL inside the path would name another folder than the caller's.
    if (folder.find('\0') != std::string::npos)
        return;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    clear_tree(folder, 0);
}
