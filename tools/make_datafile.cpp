// make_datafile: writes a program data file from a folder.
//
//   make_datafile <folder> <output> [--plain]
//
// Every regular file under the folder becomes one entry named by its path
// relative to the folder, with "/" between the parts ("pbxwebai/cdr.htm").
// The file is written in the compressed "KZR2" form unless --plain asks for
// "KZRT". A name longer than 255 bytes or a file larger than 16777215 bytes
// cannot be stored: the tool then writes nothing and exits with 1.
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/file.h"
#include "core/str.h"
#include "net/data_file.h"
#include "app/event_hooks.h"

namespace {

bool collect(const str& root, const str& relative, std::map<str, str>& entries, int depth)
{
    if (depth > 32) {
        std::fprintf(stderr, "make_datafile: folders nest too deep under %.*s\n", root.length(), root.data());
        return false;
    }
    const str folder = relative.is_empty() ? root : root + slash_str + relative;
    std::vector<directory_entry> list;
    list_directory(list, folder);
    for (const directory_entry& e : list) {
        const str name = relative.is_empty() ? e.name : relative + slash_str + e.name;
        if (e.is_dir) {
            if (!collect(root, name, entries, depth + 1))
                return false;
            continue;
        }
        const str path = root + slash_str + name;
        const str content = read_file(path, false);
        if (content.length() != file_size(path)) {
            std::fprintf(stderr, "make_datafile: cannot read %.*s\n", path.length(), path.data());
            return false;
        }
        if (name.length() > 255 || content.length() > 0xFFFFFF) {
            std::fprintf(stderr, "make_datafile: %.*s is too long a name or too large a file\n", name.length(),
                         name.data());
            return false;
        }
        entries[name] = content;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--plain") != 0) || argc > 4) {
        std::fprintf(stderr, "usage: make_datafile <folder> <output> [--plain]\n");
        return 2;
    }
    const str root(argv[1]);
    if (!is_directory(root)) {
        std::fprintf(stderr, "make_datafile: %s is not a folder\n", argv[1]);
        return 1;
    }
    std::map<str, str> entries;
    if (!collect(root, str(), entries, 0))
        return 1;
    str file;
    if (!build_data_file(entries, argc != 4, file))
        return 1;
    if (!write_file(file, str(argv[2]))) {
        std::fprintf(stderr, "make_datafile: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("make_datafile: %d entries, %d bytes\n", static_cast<int>(entries.size()), file.length());
    return 0;
}
