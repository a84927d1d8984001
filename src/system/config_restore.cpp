#include "system/config_restore.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "system/config_backup.h"
#include "system/registry.h"
#include "system/restore_switch.h"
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

// Logs the refusal of the restore and keeps its text for the answer.
bool refuse(str& why, const str& text)
{
    PBX_LOG(fac_general, 0, "%s", format_arg_str(text));
    why = text;
    return false;
}

// Reads the whole archive and checks every entry, logging the first fault
// (its text in why); the members of an archive that passed go into
// members. True when the archive was read to its end.
bool walk_archive(const str& archive, std::vector<restore_member>& members, str& why)
{
    str rest = archive;
    tar_entry e;
    str last_member;
    for (;;) {
        // What follows the last member: the end-of-archive blocks (zero
        // blocks, which the reader steps over). An archive that ends
        // right after a member's data (a download cut at a block's end)
        // lacks every member after it.
        const bool at_block = !rest.is_empty();
        switch (tar_next_entry(rest, e)) {
        case tar_step_end:
            if (!at_block && !last_member.is_empty())
                return refuse(why, format("Configuration: The tar file ends after %s without its end blocks; it was "
                                          "cut short",
                                          format_arg_str(last_member)));
            return true;
        case tar_step_not_tar:
            return refuse(why, str("Configuration: This is not a tar file"));
        case tar_step_bad_checksum:
            return refuse(why, format("Configuration: Header checksum of %s does not match", format_arg_str(e.name)));
        case tar_step_bad_size:
        case tar_step_cut:
            return refuse(why, format("Configuration: Invalid length %s", format_arg_str(e.size_field)));
        case tar_step_entry:
            break;
        default:
            return refuse(why, str("Configuration: unknown reader step"));
        }
        const bool folder = is_folder_entry(e);
        if (!folder && !is_file_entry(e))
            return refuse(why, format("Configuration: This is not a tar file %s", format_arg_str(e.name)));
        last_member = e.name;
        const str path = relative_path(folder ? e.name.left(e.name.length() - 1) : e.name);
        // The working directory's own entry ("./") would empty every file
        // of the installation, prompts and keys included: the clean-up
        // removes what a backup replaces.
        if (folder && path.equals("."))
            continue;
        if (!path_is_confined(path) || path.equals(restore_staging_folder) ||
            path.left(restore_staging_folder.length() + 1).equals(restore_staging_folder + slash_str))
            return refuse(why, format("Configuration: Refusing %s, it lies outside the working directory",
                                      format_arg_str(e.name)));
        members.push_back({path, folder ? str() : e.data, folder});
    }
}

// Whether the archive brings files besides its settings (the row files of
// its tables, whose encrypted values need the settings' key).
bool holds_other_files(const std::vector<restore_member>& members)
{
    for (const restore_member& m : members)
        if (!m.folder && !m.path.equals("pbx.xml"))
            return true;
    return false;
}

} // namespace

restore_outcome restore_config_tar(const str& archive)
{
    restore_outcome outcome;
    outcome.bad_archive = true;
    if (archive.is_empty()) {
        refuse(outcome.why, str("Configuration: No tar file specified"));
        return outcome;
    }
    std::vector<restore_member> members;
    if (!walk_archive(archive, members, outcome.why))
        return outcome;
    bool wrote_settings = false;
    for (const restore_member& m : members) {
        if (m.folder || !m.path.equals("pbx.xml"))
            continue;
        wrote_settings = true;
        // Loaded, damaged settings would come back at their defaults (the
        // listener ports too) and a missing key would be made anew, which
        // leaves every encrypted value of the restored tables unreadable.
        const settings_file_state state = probe_settings_text(m.data);
        if (state == settings_file_unreadable) {
            refuse(outcome.why, str("Configuration: The settings pbx.xml of the archive are damaged (not one "
                                    "complete pbx-config document); nothing was changed"));
            return outcome;
        }
        if (state == settings_file_keyless && holds_other_files(members)) {
            refuse(outcome.why, str("Configuration: The settings pbx.xml of the archive have no column key "
                                    "(random), without which the encrypted values of its tables cannot be read; "
                                    "nothing was changed"));
            return outcome;
        }
    }
    outcome.bad_archive = false;
    // Without settings in the archive the running ones stay: the key of the
    // encrypted cells is in them.
    str settings;
    if (!wrote_settings) {
        registry_save();
        settings = read_file(settings_file_path, true);
    }
    if (!stage_restore(members, settings, outcome.why))
        return outcome;
    // Nothing saved since the row journal's last checkpoint may come back
    // over the restored files after a restart of the machine.
    row_sync_wait_spares();
    row_sync_checkpoint();
    if (!switch_to_staged_restore(outcome.why))
        return outcome;
    // The files are the restored ones. The restart loads every table again;
    // the large tables, which would add what they read to what they hold,
    // drop their rows unwritten first.
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++)
        if (catalogue[i].large)
            catalogue[i].large->forget_rows();
    hooks::tables_cleared();
    restore_test_pause("after");
    PBX_LOG(fac_general, 0, "Configuration: Successfully loaded configuration");
    if (wrote_settings) {
        registry_load();
        // The server half keeps its own copy of every setting.
        for (int i = 0; i < registry_setting_count; i++)
            ctrl_write_setting(i, registry_read_nolock(i));
    }
    hooks::system_restart();
    outcome.restored = true;
    return outcome;
}
