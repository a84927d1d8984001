#include "system/settings_file.h"

#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/cell_cipher.h"
#include "system/audio_languages.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"
#include "core/text_util.h"

str settings_file_path("pbx.xml");
legacy_recording_times_record legacy_recording_times;

namespace {

const str root_name("pbx-config");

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

}  // namespace

bool registry_is_sensitive(int index)
{
    if (index < 0 || index >= registry_setting_count)
        return false;
    return (setting_slot(index).flags & setting_sensitive) != 0;
}

settings_file_state probe_settings_file()
{
    str text = read_file(settings_file_path, true);
    if (text.is_empty())
        return settings_file_missing;
    xml_element root(text, true);
    return root.get_name() == root_name ? settings_file_usable : settings_file_unreadable;
}

void registry_load()
{
    registry_assign_defaults();
    str text = read_file(settings_file_path, true);
    if (text.is_empty()) {
        ctrl_write_registry(setting::random, base64_encode(random_bytes(16), base64_groups_per_line), true);
    } else {
        xml_element root(text, true);
        if (root.get_name() != root_name) {
            PBX_LOG(fac_general, 0, "Settings file %s has no element pbx-config; using the defaults and not saving",
                    format_arg_str(settings_file_path));
        } else {
            std::vector<int> encrypted;
            str rest = root.get_text();
            while (!rest.is_empty()) {
                xml_element child(xml_take_element(rest), false);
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
            // The key depends on "random", which may stand anywhere in the
            // file: decrypt only once every element is read.
            for (int index : encrypted)
                registry_store(index, decrypt_cell(base64_decode(registry_read_nolock(index))));
        }
    }
    scan_audio_languages();
    replication_enabled = !registry_read_nolock(setting::replication_server).is_empty();
}

bool registry_save()
{
    if (is_failover_configured() && is_failover_standby())
        return true;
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
    if (write_file(root.to_string(true), settings_file_path))
        return true;
    PBX_LOG(fac_general, 0, "Could not save the settings to %s; the previous file stays",
            format_arg_str(settings_file_path));
    return false;
}
