#include "system/key_log.h"

#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "system/registry.h"
#include "system/settings_table.h"

const char* const key_log_header = "#Automatically generated SSL/TLS log file\n";

bool key_log_path_allowed(const str& path)
{
    if (!path_is_confined(path))
        return false;
    str normalized = normalize_path(path);
    std::string name(reinterpret_cast<const char*>(normalized.bytes()), static_cast<size_t>(normalized.length()));
    // Each prefix up to a "/" and the whole name: a link anywhere on the way
    // would let the file land outside the working folder.
    for (size_t at = 0; at <= name.size(); at++) {
        if (at < name.size() && name[at] != '/')
            continue;
        std::string prefix = name.substr(0, at);
        if (prefix.empty())
            continue;
        struct stat info;
        if (lstat(prefix.c_str(), &info) != 0)
            break; // nothing further exists yet
        if (S_ISLNK(info.st_mode))
            return false;
    }
    return true;
}

bool start_key_log_file()
{
    str path = ctrl_read_registry(setting::key_log_file);
    if (path.is_empty())
        return true;
    if (!key_log_path_allowed(path)) {
        if (is_log_enabled(fac_general, 0))
            log_add_message_global(fac_general, 0, 0,
                                   format("Key log file %s refused: it must be a relative path inside the "
                                          "working folder and not a symbolic link",
                                          format_arg_str(path)),
                                   str());
        return false;
    }
    // write_file replaces the name itself (temporary file and rename), 0600.
    return write_file(str(key_log_header), path);
}

bool key_log_address_allowed(const str& address_bytes)
{
    if (address_bytes.length() == 4)
        return address_bytes.bytes()[0] == 127;
    if (address_bytes.length() == 16) {
        for (int i = 0; i < 15; i++)
            if (address_bytes.bytes()[i] != 0)
                return false;
        return address_bytes.bytes()[15] == 1;
    }
    return false;
}
