#include "system/settings_file.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/xml.h"
#include "db/cell_cipher.h"
#include "system/audio_languages.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"
#include "system/stored_tables.h"

str settings_file_path("pbx.xml");
legacy_recording_times_record legacy_recording_times;

namespace {

const str root_name("pbx-config");

// The errno of the save that failed since the last one that worked (the
// settings in memory are newer than the file), 0 when none did. Control
// half only, as every load and save.
int unsaved_cause = 0;

// Base64 lines would break only after 65536 groups of four, which no
// setting reaches: one line per value.
constexpr int base64_groups_per_line = 65536;

xml_element setting_element(int index)
{
    const setting_record& slot = setting_slot(index);
    str value = registry_read_nolock(index);
    if (slot.flags & setting_sensitive) {
        xml_element e(str(slot.name), base64_encode(encrypt_cell(value), base64_groups_per_line));
        e.add_attribute(str("encrypted"), str("true"));
        return e;
    }
    return xml_element(str(slot.name), value);
}

// The installation slots are found by name here only: a name lookup of the
// registry never gives them.
int installation_slot_of(const str& name)
{
    for (int i = registry_setting_count; i < registry_slot_count; i++)
        if (name.equals_nocase(setting_slot(i).name))
            return i;
    return -1;
}

// What the children of the root say; the sensitive values are decrypted
// once every element is read, since the key ("random") may stand anywhere.
// whole_only: stop at the first piece that does not end (a file cut short).
void read_settings(str rest, bool whole_only)
{
    std::vector<int> encrypted;
    while (!rest.is_empty()) {
        str piece = whole_only ? xml_take_complete_element(rest) : xml_take_element(rest);
        if (piece.is_empty())
            break;
        xml_element child(piece, false);
        str name = child.get_name();
        if (name.is_empty())
            continue;
        int index = registry_index_of(name);
        if (index == registry_not_found)
            index = installation_slot_of(name);
        if (index >= 0) {
            if (child.get_attribute(str("encrypted")) == "true")
                encrypted.push_back(index);
            registry_store(index, child.get_value());
        } else if (name.equals_nocase("record_start")) {
            legacy_recording_times.record_start = child.get_value();
            legacy_recording_times.present = true;
        } else if (name.equals_nocase("record_end")) {
            legacy_recording_times.record_end = child.get_value();
            legacy_recording_times.present = true;
        } else if (name.equals_nocase("mailbox_call")) {
            legacy_recording_times.mailbox_call = child.get_value();
        }
    }
    for (int index : encrypted)
        registry_store(index, decrypt_cell(base64_decode(registry_read_nolock(index))));
}

// The children of a damaged file's root as far as they were written: the
// text after the opening tag of "pbx-config", empty when there is none.
str damaged_children(const str& text)
{
    const int root = text.find(str("<pbx-config"));
    if (root < 0)
        return str();
    const str rest = text.substr_from(root);
    const int open_end = rest.find_char('>');
    return open_end < 0 ? str() : rest.substr_from(open_end + 1);
}

// Keeps what was found beside the settings file before anything replaces
// it; the copy's name, empty when it could not be written.
str keep_damaged_copy(const str& text)
{
    const str copy = format("%s.damaged-%d", format_arg_str(settings_file_path),
                            format_arg_int64(int64_t(std::time(nullptr))));
    return write_file(text, copy) ? copy : str();
}

// Whether the text holds a "random" element with a value.
bool names_a_key(const str& children)
{
    bool named = false;
    xml_for_each_child(children, [&](const xml_element& child) {
        named = registry_index_of(child.name) == setting::random && !child.get_value().trim(whitespace_str).is_empty();
        return !named;
    });
    return named;
}

}  // namespace

bool registry_is_sensitive(int index)
{
    if (index < 0 || index >= registry_setting_count)
        return false;
    return (setting_slot(index).flags & setting_sensitive) != 0;
}

settings_file_state probe_settings_file()
{
    return probe_settings_text(read_file(settings_file_path, true));
}

settings_file_state probe_settings_text(const str& text)
{
    if (text.is_empty())
        return settings_file_missing;
    str name;
    if (!xml_is_complete_document(text, &name) || name != root_name)
        return settings_file_unreadable;
    xml_element root(text, true);
    return names_a_key(root.get_text()) ? settings_file_usable : settings_file_keyless;
}

void registry_load()
{
    // The file's settings replace those that waited for a save.
    unsaved_cause = 0;
    registry_assign_defaults();
    str text = read_file(settings_file_path, true);
    if (text.is_empty()) {
        ctrl_write_registry(setting::random, base64_encode(random_bytes(16), base64_groups_per_line), true);
        scan_audio_languages();
        replication_enabled = !registry_read_nolock(setting::replication_server).is_empty();
        return;
    }
    str name;
    str kept;
    if (xml_is_complete_document(text, &name) && name == root_name) {
        read_settings(xml_element(text, true).get_text(), false);
    } else {
        // Only a start with "--ignore-corrupt" (or a caller without the
        // start's check) gets here: what came before the damage is used,
        // and the file as it was is kept, since the next save replaces it.
        kept = keep_damaged_copy(text);
        PBX_LOG(fac_general, 0, "Settings file %s is damaged (not one complete pbx-config document); kept a copy "
                "as %s and read the settings that came before the damage",
                format_arg_str(settings_file_path), format_arg_str(kept));
        read_settings(damaged_children(text), true);
    }
    if (registry_read_nolock(setting::random).is_empty()) {
        // Without the key no encrypted cell can be read, and a new key
        // cannot bring them back: with tables present this is only reached
        // past the start's check, and is said as loudly as it matters.
        if (stored_tables_present()) {
            if (kept.is_empty())
                kept = keep_damaged_copy(text);
            PBX_LOG(fac_general, 0, "Settings file %s has no column key while tables exist: encrypted cells "
                    "(passwords, PINs, private keys) cannot be read and stay unreadable under the new key; kept a "
                    "copy of the file as %s", format_arg_str(settings_file_path), format_arg_str(kept));
        }
        // An operator's first file with a few settings: completed with a key
        // and every setting.
        ctrl_write_registry(setting::random, base64_encode(random_bytes(16), base64_groups_per_line), true);
    }
    scan_audio_languages();
    replication_enabled = !registry_read_nolock(setting::replication_server).is_empty();
}

bool registry_save()
{
    if (failover_blocks_writes()) {
        note_standby_write("settings", settings_file_path);
        return false;
    }
    if (registry_read_nolock(setting::random).is_empty())
        return true;
    xml_element root(root_name, str());
    for (int i = 0; i < registry_setting_count; i++)
        if (setting_slot(i).name[0] != 0)
            root.add_child(setting_element(i));
    // Written only once an operator has set them: an empty value stands for
    // the built-in text.
    for (int i = registry_setting_count; i < registry_slot_count; i++)
        if (!registry_read_nolock(i).is_empty())
            root.add_child(setting_element(i));
    if (write_file(root.to_string(true), settings_file_path)) {
        unsaved_cause = 0;
        return true;
    }
    // A full disk refuses every save until it has room: said once, and the
    // settings wait in memory for the next save that works.
    const bool first = unsaved_cause == 0;
    unsaved_cause = write_error() != 0 ? write_error() : EIO;
    if (first)
        PBX_LOG(fac_general, 0, "Could not save the settings to %s; the previous file stays",
                format_arg_str(settings_file_path));
    return false;
}

int settings_unsaved_cause()
{
    return unsaved_cause;
}

bool registry_save_kept()
{
    if (unsaved_cause == 0)
        return true;
    if (!registry_save())
        return false;
    PBX_LOG(fac_general, 1, "Saved the settings to %s that were kept for a later save",
            format_arg_str(settings_file_path));
    return true;
}
