#include "services/software_update.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "crypto/hash.h"
#include "net/http_client.h"
#include "system/audio_languages.h"
#include "system/startup_state.h"

software_update_progress software_update_state;
std::deque<update_entry> update_queue;

namespace {

// The platform tag the update lists name for this build.
const char* const platform_tag = "CentOS64";
// The names under which the program itself appears in an update list.
const char* const executable_names[] = {"meltrix", "Dravelo-ctrl"};

bool is_executable_name(const str& name)
{
    for (const char* n : executable_names)
        if (name == n)
            return true;
    return false;
}

bool os_accepted(const str& os)
{
    return os.is_empty() || os == platform_tag || os == "Server";
}

void finish(bool success)
{
    software_update_state.finished = true;
    software_update_state.success = success;
}

str last_component(const str& path)
{
    const int slash = path.rfind(str("/"));
    return slash < 0 ? path : path.substr_from(slash + 1);
}

// Where a file entry is written: the program's own start-up name for an
// entry naming the executable while the program runs under one of those
// names, else the name itself.
str target_name(const str& name)
{
    if (is_executable_name(name) && is_executable_name(last_component(program_path)))
        return program_path;
    return name;
}

bool is_https(const str& url)
{
    return url.length() > 8 && url.left(8).equals_nocase(str("https://"));
}

// Whether a folder on the way to the name is a symbolic link: it could
// lead the write out of the working directory.
bool through_linked_folder(const str& name)
{
    for (int at = 1; at < name.length(); at++) {
        if (name.at(at) != '/' && name.at(at) != '\\')
            continue;
        struct stat st {};
        const str folder = name.left(at) + nul_str;
        if (lstat(folder.data(), &st) == 0 && S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

// A name of the list that would leave the working directory is refused.
bool confined(const str& name)
{
    if (name.is_empty() || (path_is_confined(name) && !through_linked_folder(name)))
        return true;
    PBX_LOG(fac_webclient, 1, "software update error: Refusing file name %s outside the working directory",
            format_arg_str(name));
    return false;
}

// A list entry that may be carried out: files come over HTTPS with an MD5
// to check them against (without one nothing says the bytes are the ones
// meant), and every name stays inside the working directory. Each refusal
// is logged.
bool entry_acceptable(const update_entry& e)
{
    if (e.tag == "delete")
        return confined(e.name);
    bool good = true;
    if (e.name.is_empty()) {
        PBX_LOG(fac_webclient, 1, "software update error: No file name for %s", format_arg_str(e.link));
        good = false;
    }
    if (!is_https(e.link)) {
        PBX_LOG(fac_webclient, 1, "software update error: File %s is not fetched over HTTPS, not written",
                format_arg_str(e.link));
        good = false;
    }
    if (e.hash.is_empty()) {
        PBX_LOG(fac_webclient, 1, "software update error: No MD5 fingerprint for file %s, not written",
                format_arg_str(e.link));
        good = false;
    }
    return confined(e.name) && confined(e.rename) && good;
}

void on_list_answer(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    on_update_list(context, status, body);
}

void on_file_answer(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    on_update_file(context, status, body);
}

void update_data_file(const str& url)
{
    software_update_state.total = 1;
    software_update_state.done = 1;
    const str expected = format("/meltrix-%s.dat", format_arg_cstr(pbx_version));
    if (url.length() < expected.length() || url.substr_from(url.length() - expected.length()) != expected) {
        PBX_LOG(fac_webclient, 1, "Unable to update meltrix.dat on version %s from %s", format_arg_cstr(pbx_version),
                format_arg_str(url));
        finish(false);
        return;
    }
    // A data file fetched on its own comes with no fingerprint to check it
    // against; it is installed only as an entry of an update list, with
    // its hash, like every other file.
    PBX_LOG(fac_webclient, 1,
            "Unable to update meltrix.dat from %s: it has no MD5 fingerprint; name it in an update list with its hash",
            format_arg_str(url));
    finish(false);
}

// Free bytes for unprivileged users in the working directory; false when
// they cannot be told.
bool free_space(uint64_t& bytes)
{
    struct statvfs fs {};
    if (statvfs(".", &fs) != 0)
        return false;
    bytes = uint64_t(fs.f_bsize) * uint64_t(fs.f_bavail);
    return true;
}

// Adds the execute bits; on failure the new file is set aside and the one
// kept under rename comes back.
void make_executable(const update_entry& e, const str& name)
{
    struct stat st {};
    const char* failure = nullptr;
    const str path = name + nul_str;
    if (lstat(path.data(), &st) != 0)
        failure = "software update error: Could not check & change the permission for file %s";
    else if (chmod(path.data(), st.st_mode | 0111) != 0)
        failure = "software update error: Could not change the permission for file %s";
    if (failure == nullptr) {
        PBX_LOG(fac_webclient, 5, "Succesfully changed the permission for file %s", format_arg_str(name));
        return;
    }
    PBX_LOG(fac_webclient, 1, failure, format_arg_str(name));
    const str aside = name + str(".new");
    PBX_LOG(fac_webclient, 1, "Renaming %s to %s", format_arg_str(name), format_arg_str(aside));
    rename_file(name, aside);
    PBX_LOG(fac_webclient, 1, "Reverting back %s to %s", format_arg_str(e.rename), format_arg_str(name));
    rename_file(e.rename, name);
    software_update_state.running_success = false;
}

}  // namespace

void start_software_update(const str& url)
{
    PBX_LOG(fac_webclient, 1, "Performing software upgrade based on %s", format_arg_str(url));
    software_update_state.total = 0;
    software_update_state.done = 0;
    // Over plain HTTP anybody on the way could hand over a list with files
    // and fingerprints of their own; HTTPS with the server's certificate
    // checked (the HTTP client's default) is the only way in.
    if (!is_https(url)) {
        PBX_LOG(fac_webclient, 1, "Software update error: the update list %s is not fetched over HTTPS",
                format_arg_str(url));
        finish(false);
        return;
    }
    http_get_url(0, url, url, on_list_answer);
}

bool software_update_succeeded()
{
    return software_update_state.finished && software_update_state.success;
}

void on_update_list(const str& url, int status, const str& body)
{
    if (status < 200 || status > 299) {
        PBX_LOG(fac_webclient, 1, "Software update error: received code %d.", format_arg_int(status));
        finish(false);
        return;
    }
    if (!update_queue.empty()) {
        PBX_LOG(fac_webclient, 1, "There are still %d download links pending, removing them.",
                format_arg_int(int(update_queue.size())));
        software_update_state.total = 0;
        software_update_state.done = 0;
        update_queue.clear();
    }
    if (body.substr(0, 4) == "KZR2") {
        update_data_file(url);
        return;
    }
    const xml_element root(body, true);
    if (root.name == "update-list") {
        bool found = false;
        bool stopped = false;
        xml_for_each_child(root.text, [&](const xml_element& child) {
            if (!os_accepted(child.get_attribute(str("os"))))
                return true;
            if (child.name == "file") {
                const str condition = child.get_attribute(str("condition"));
                if (!condition.is_empty() && !is_directory(condition))
                    return true;
                update_entry e{str("file"),
                               child.get_attribute(str("link")),
                               child.get_attribute(str("hash")),
                               child.get_attribute(str("name")),
                               child.get_attribute(str("rename")),
                               child.get_attribute(str("type"))};
                found = true;
                bool queued = false;
                for (const update_entry& q : update_queue)
                    if (q.name == e.name)
                        queued = true;
                if (!queued) {
                    update_queue.push_back(e);
                    software_update_state.total++;
                }
            } else if (child.name == "delete") {
                update_entry e;
                e.tag = str("delete");
                e.name = child.get_attribute(str("name"));
                update_queue.push_front(e);
                software_update_state.total++;
            } else if (child.name == "need") {
                uint64_t available = 0;
                if (!free_space(available))
                    return true;
                const uint32_t needed = uint32_t(child.get_attribute(str("space")).to_int64());
                if (needed < available) {
                    PBX_LOG(fac_webclient, 7, "Enough disk space available for a software upgrade");
                } else {
                    PBX_LOG(fac_webclient, 1,
                            "Not enough disk space available for a software upgrade (needed: %d, available: %d)",
                            format_arg_uint(needed), format_arg_int64(int64_t(available)));
                    update_queue.clear();
                    finish(false);
                    stopped = true;
                    return false;
                }
            }
            return true;
        });
        if (stopped)
            return;
        if (!found)
            PBX_LOG(fac_webclient, 1, "Software update error: your OS %s is not part of swupdate process",
                    format_arg_cstr(platform_tag));
        // The entries are checked all together before any is carried out
        // (the queue held nothing else: an earlier update's entries went
        // above): a list with one entry that cannot be accepted changes
        // nothing.
        int refused = 0;
        for (const update_entry& e : update_queue)
            if (!entry_acceptable(e))
                refused++;
        if (refused > 0) {
            PBX_LOG(fac_webclient, 1,
                    "Software update error: %d of the %d entries of %s cannot be accepted, the update is refused "
                    "and no file was changed",
                    format_arg_int(refused), format_arg_size(update_queue.size()), format_arg_str(url));
            update_queue.clear();
            finish(false);
            return;
        }
    }
    software_update_state.running_success = true;
    process_update_queue();
}

void process_update_queue()
{
    while (!update_queue.empty()) {
        const update_entry& e = update_queue.front();
        if (e.tag == "file") {
            PBX_LOG(fac_webclient, 3, "Software update: Sending request for file %s", format_arg_str(e.link));
            http_get_url_timeouts(0, e.link, e.link, on_file_answer, 15000, 600000);
            return;
        }
        if (e.tag == "delete") {
            if (confined(e.name) && file_size(e.name) > 0) {
                PBX_LOG(fac_webclient, 3, "Software update: Removing file %s", format_arg_str(e.name));
                remove_file(e.name, false);
            }
        } else {
            PBX_LOG(fac_webclient, 3, "Software update: Unknown tag %s", format_arg_str(e.tag));
        }
        software_update_state.done++;
        update_queue.pop_front();
    }
    scan_audio_languages();
    PBX_LOG(fac_webclient, 1,
            "Software update finished. If there were no errors, changes will be completed after the PBX restart");
    finish(software_update_state.running_success);
}

void on_update_file(const str& link, int status, const str& body)
{
    auto it = update_queue.begin();
    while (it != update_queue.end() && it->link != link)
        ++it;
    if (it == update_queue.end()) {
        process_update_queue();
        return;
    }
    const update_entry e = *it;
    update_queue.erase(it);
    software_update_state.done++;
    const str name = target_name(e.name);
    if (status < 200 || status > 299 || e.name.is_empty()) {
        PBX_LOG(fac_webclient, 1, "software update error: Received error code %d for file %s", format_arg_int(status),
                format_arg_str(e.link));
        software_update_state.running_success = false;
    } else if (!entry_acceptable(e)) {
        // Checked with the list already; a folder may have changed since.
        software_update_state.running_success = false;
    } else {
        const str computed = md5_hex(body);
        if (e.hash == computed) {
            if (!e.rename.is_empty()) {
                PBX_LOG(fac_general, 7, "Renaming %s to %s", format_arg_str(name), format_arg_str(e.rename));
                rename_file(name, e.rename);
            }
            PBX_LOG(fac_general, 3, "Writing file %s with hash %s", format_arg_str(name), format_arg_str(computed));
            if (!write_file(body, name)) {
                PBX_LOG(fac_webclient, 1, "software update error: Could not write file %s", format_arg_str(name));
                software_update_state.running_success = false;
            } else if (e.type == "executable") {
                make_executable(e, name);
            }
        } else {
            PBX_LOG(fac_webclient, 1, "software update error: MD5 fingerprint did not match for file %s. Calculated %s, Received %s",
                    format_arg_str(e.link), format_arg_str(computed), format_arg_str(e.hash));
            software_update_state.running_success = false;
        }
    }
    process_update_queue();
}
