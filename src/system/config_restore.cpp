#include "system/config_restore.h"

#include "core/file.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/schema.h"
#include "system/config_backup.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/tar_reader.h"

namespace {

bool is_folder_entry(const tar_entry& e)
{
    return e.type == '5' && e.size == 0 && e.name.right(1).equals("/");
}

bool is_file_entry(const tar_entry& e)
{
    return e.type == '0' && e.size > 0;
}

// The path relative to the working directory without leading "./", as an
// archive made by "tar -cf x.tar ." names its members.
str relative_path(str path)
{
    while (path.length() >= 2 && path.left(2).equals("./"))
        path = path.substr_from(2);
    return path;
}

// Walks the archive. Without apply, only checks every entry and logs the
// first fault; with apply, empties the folders and writes the files of an
// archive that passed the check. True when the archive was read to its end.
bool walk_archive(const str& archive, bool apply, bool& wrote_settings)
{
    str rest = archive;
    tar_entry e;
    for (;;) {
        switch (tar_next_entry(rest, e)) {
        case tar_step_end:
            return true;
        case tar_step_not_tar:
            PBX_LOG(fac_general, 0, "Configuration: This is not a tar file");
            return false;
        case tar_step_bad_checksum:
            PBX_LOG(fac_general, 0, "Configuration: Header checksum of %s does not match", format_arg_str(e.name));
            return false;
        case tar_step_bad_size:
        case tar_step_cut:
            PBX_LOG(fac_general, 0, "Configuration: Invalid length %s", format_arg_str(e.size_field));
            return false;
        case tar_step_entry:
            break;
        default:
            PBX_LOG(fac_general, 0, "Configuration: unknown reader step");
            return false;
        }
        const bool folder = is_folder_entry(e);
        if (!folder && !is_file_entry(e)) {
            PBX_LOG(fac_general, 0, "Configuration: This is not a tar file %s", format_arg_str(e.name));
            return false;
        }
        const str path = relative_path(folder ? e.name.left(e.name.length() - 1) : e.name);
        // The working directory's own entry ("./") would empty every file
        // of the installation, prompts and keys included: the clean-up has
        // already removed what a backup replaces.
        if (folder && path.equals("."))
            continue;
        if (!path_is_confined(path)) {
            PBX_LOG(fac_general, 0, "Configuration: Refusing %s, it lies outside the working directory",
                    format_arg_str(e.name));
            return false;
        }
        if (!apply)
            continue;
        if (folder) {
            remove_tree_files(path);
        } else if (path.equals("pbx.xml")) {
            write_file(e.data, settings_file_path);
            wrote_settings = true;
        } else {
            write_file(e.data, path);
        }
    }
}

} // namespace

void restore_config_tar(const str& archive)
{
    if (archive.is_empty()) {
        PBX_LOG(fac_general, 0, "Configuration: No tar file specified");
        return;
    }
    bool wrote_settings = false;
    if (!walk_archive(archive, false, wrote_settings))
        return;
    clear_all_tables();
    clean_working_directory(str("."));
    walk_archive(archive, true, wrote_settings);
    PBX_LOG(fac_general, 0, "Configuration: Successfully loaded configuration");
    if (wrote_settings) {
        registry_load();
        // The server half keeps its own copy of every setting.
        for (int i = 0; i < registry_setting_count; i++)
            ctrl_write_setting(i, registry_read_nolock(i));
    } else {
        registry_save();
    }
    hooks::system_restart();
}
