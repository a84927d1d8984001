// The staged switch of a configuration restore. See restore_switch.h.
//
// Every marker text is written while staging, so that each step of the
// switch is one rename, which needs no room on a full disk: "commit"
// becomes "state" (committed, the clean-up comes next), then "moving"
// becomes "state" (the clean-up is done). A member moves into place by a
// rename too, so a member moved before a kill is simply no longer staged.
#include "system/restore_switch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "system/config_backup.h"
#include "system/settings_file.h"

const str restore_staging_folder(".restore");

namespace {

const str members_folder(".restore/new");
const str folders_file(".restore/folders");
const str state_file(".restore/state");
const str commit_file(".restore/commit");
const str moving_file(".restore/moving");
const str settings_member("pbx.xml");

// What a file takes on disk beyond its bytes: its block rounding and its
// inode and folder entry, counted as one block more.
constexpr int64_t disk_block = 4096;

str z(const str& path)
{
    return path + nul_str;
}

// Logs a failure of the restore; the first one is also kept for the
// answer to the request that asked for the restore.
void fail(str& why, const str& text)
{
    PBX_LOG(fac_general, 0, "%s", format_arg_str(text));
    if (why.is_empty())
        why = text;
}

// Removes the folder and everything below it; links are removed, not
// followed.
void remove_folder(const str& folder)
{
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& e : entries) {
        const str path = folder + slash_str + e.name;
        struct stat st;
        if (lstat(z(path).data(), &st) == 0 && S_ISDIR(st.st_mode))
            remove_folder(path);
        else
            ::unlink(z(path).data());
    }
    ::rmdir(z(folder).data());
}

// The files below folder (not links), as paths relative to it, appended to
// out.
void list_files(const str& folder, const str& prefix, std::vector<str>& out)
{
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& e : entries) {
        const str path = folder + slash_str + e.name;
        const str relative = prefix.is_empty() ? e.name : prefix + slash_str + e.name;
        struct stat st;
        if (lstat(z(path).data(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            list_files(path, relative, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(relative);
    }
}

// The working directory's file system, flushed whole: the staged folders
// that the writes made on the way are on disk with the files.
void sync_working_directory()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (syncfs(fd) != 0)
        PBX_LOG(fac_general, 1, "Configuration: Could not sync the working directory: %s",
                format_arg_cstr(std::strerror(errno)));
    ::close(fd);
}

// One step of the switch: from becomes the marker.
bool set_state(const str& from, str& why)
{
    if (::rename(z(from).data(), z(state_file).data()) != 0) {
        fail(why, format("Configuration: Could not record the step of the restore in %s: %s",
                         format_arg_str(state_file), format_arg_cstr(std::strerror(errno))));
        return false;
    }
    sync_folder(restore_staging_folder);
    return true;
}

int64_t free_bytes()
{
    struct statvfs fs;
    if (statvfs(".", &fs) != 0)
        return -1;
    return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

int64_t disk_bytes(int64_t size)
{
    return (size + disk_block - 1) / disk_block * disk_block + disk_block;
}

// The clean-up of the switch (see restore_switch.h).
void clean_up()
{
    clean_working_directory(str("."));
    const str folders = read_file(folders_file, true);
    int start = 0;
    for (int i = 0; i < folders.length(); i++) {
        if (folders.at(i) != 0)
            continue;
        const str folder = folders.substr(start, i - start);
        start = i + 1;
        if (path_is_confined(folder) && !folder.equals(restore_staging_folder))
            remove_tree_files(folder);
    }
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++)
        if (catalogue[i].large)
            remove_tree_files(*catalogue[i].name + str("/index"));
}

// Moves every staged member into place. False when one could not be moved
// (logged); the others are moved all the same.
bool move_members(str& why)
{
    std::vector<str> staged;
    list_files(members_folder, str(), staged);
    bool all_moved = true;
    for (size_t i = 0; i < staged.size(); i++) {
        if (i == staged.size() / 2)
            restore_test_pause("switch");
        const str& member = staged[i];
        const str from = members_folder + slash_str + member;
        const str to = member.equals(settings_member) ? settings_file_path : member;
        create_parent_directories(to);
        if (::rename(z(from).data(), z(to).data()) == 0)
            continue;
        // The settings file may lie on another file system.
        if (errno == EXDEV && write_file(read_file(from, true), to)) {
            ::unlink(z(from).data());
            continue;
        }
        fail(why, format("Configuration: Could not move %s into place: %s", format_arg_str(member),
                         format_arg_cstr(std::strerror(errno))));
        all_moved = false;
    }
    return all_moved;
}

// Carries out the switch from the step the marker names to its end.
bool complete_switch(str& why)
{
    const str state = read_file(state_file, true);
    if (state.equals("clean")) {
        clean_up();
        sync_working_directory();
        if (!set_state(moving_file, why))
            return false;
    } else if (!state.equals("move")) {
        fail(why, format("Configuration: The restore marker %s holds no step (%s), leaving the restore",
                         format_arg_str(state_file), format_arg_str(state.left(20))));
        return false;
    }
    if (!move_members(why))
        return false;
    sync_working_directory();
    ::unlink(z(state_file).data());
    sync_folder(restore_staging_folder);
    remove_folder(restore_staging_folder);
    sync_folder(str("."));
    return true;
}

}  // namespace

bool stage_restore(const std::vector<restore_member>& members, const str& settings, str& why)
{
    remove_folder(restore_staging_folder);
    bool has_settings = false;
    int64_t needed = disk_bytes(0) * 4;
    for (const restore_member& m : members) {
        needed += disk_bytes(m.data.length());
        if (!m.folder && m.path.equals(settings_member))
            has_settings = true;
    }
    if (!has_settings)
        needed += disk_bytes(settings.length());
    const int64_t room = free_bytes();
    if (room >= 0 && needed > room) {
        fail(why, format("Configuration: Not enough room on the disk to unpack the archive (%d bytes needed, %d "
                         "free); nothing was changed",
                         format_arg_int64(needed), format_arg_int64(room)));
        return false;
    }
    auto give_up = [&why](const str& what) {
        fail(why, format("Configuration: Could not unpack %s (%s); nothing was changed", format_arg_str(what),
                         format_arg_str(write_error_reason())));
        remove_folder(restore_staging_folder);
        return false;
    };
    str folders;
    size_t written = 0;
    for (const restore_member& m : members) {
        if (m.folder) {
            folders.append(m.path);
            folders.append_char(0);
            continue;
        }
        if (!write_file(m.data, members_folder + slash_str + m.path))
            return give_up(m.path);
        if (++written == members.size() / 2)
            restore_test_pause("unpack");
    }
    if (!has_settings && !settings.is_empty() && !write_file(settings, members_folder + slash_str + settings_member))
        return give_up(settings_member);
    if (!write_file(folders, folders_file))
        return give_up(folders_file);
    if (!write_file(str("clean"), commit_file) || !write_file(str("move"), moving_file))
        return give_up(state_file);
    sync_working_directory();
    PBX_LOG(fac_general, 0, "Configuration: Unpacked %d files into %s", format_arg_size(written + (has_settings ? 0 : 1)),
            format_arg_str(restore_staging_folder));
    return true;
}

bool switch_to_staged_restore(str& why)
{
    if (!set_state(commit_file, why)) {
        remove_folder(restore_staging_folder);
        return false;
    }
    PBX_LOG(fac_general, 0, "Configuration: Switching to the restored configuration");
    return complete_switch(why);
}

bool finish_restore_switch()
{
    struct stat st;
    if (lstat(z(restore_staging_folder).data(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || lstat(z(state_file).data(), &st) != 0) {
        PBX_LOG(fac_general, 0, "Configuration: Removed a restore that was cut short before its switch; the "
                                "configuration is the one before it");
        remove_folder(restore_staging_folder);
        return false;
    }
    PBX_LOG(fac_general, 0, "Configuration: Completing a restore that was cut short during its switch");
    str why;
    if (!complete_switch(why))
        return false;
    PBX_LOG(fac_general, 0, "Configuration: Successfully loaded configuration");
    return true;
}

void restore_test_pause(const char* point)
{
    const char* wanted = getenv("PBX_TEST_RESTORE_PAUSE");
    if (wanted == nullptr || std::strcmp(wanted, point) != 0)
        return;
    PBX_LOG(fac_general, 0, "Configuration: Test pause at %s", format_arg_cstr(point));
    // The main loop, which writes the console's lines, stops here too.
    log_flush_console();
    for (;;)
        pause();
}
