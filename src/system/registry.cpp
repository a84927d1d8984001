// The settings store and the effects of its writes.
//
// Values live in one array of str slots for the life of the process. Reads
// copy a slot without a lock (the string lock serialises the copy against a
// write); writes happen under ctrl_run_mutex, so there is one writer at a
// time.
#include "system/registry.h"

#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/settings_file.h"
#include "system/threads.h"

namespace {

// Before the first registry_assign_defaults every value is empty.
str registry_values[registry_slot_count];
uint64_t registry_stores = 0;

struct codec_name {
    const char* name;
    const char* payload;
};

constexpr codec_name codec_names[] = {
    {"ulaw", "0"}, {"alaw", "8"}, {"gsm", "3"}, {"g729", "18"},
    {"g726", "2"}, {"g722", "9"}, {"l16", "10"}, {"ilbc", "ilbc"}, {"opus", "opus"},
};

bool is_whole_number(const str& item)
{
    int i = item.at(0) == '-' ? 1 : 0;
    if (i >= item.length())
        return false;
    for (; i < item.length(); i++)
        if (item.at(i) < '0' || item.at(i) > '9')
            return false;
    return true;
}

// Side effects of a write; all other settings take effect when next read.
void apply_side_effect(int index, const str& old_value, const str& value)
{
    int slot = log_level_slot_of_setting(index);
    if (slot >= 0) {
        set_log_level(slot, value);
        return;
    }
    switch (index) {
    case setting::log_filename:
        set_log_file(value);
        break;
    case setting::log_length:
        set_log_length(value.to_int());
        break;
    case setting::log_duration:
        set_log_duration(value);
        break;
    case setting::write_cobjs_to_fs:
        tbl_cobjs.set_persistent(value == "true");
        break;
    case setting::write_legs_to_fs:
        tbl_legs.set_persistent(value == "true");
        break;
    case setting::thread_level:
        apply_thread_level(value);
        break;
    default:
        // What the layers above do about it (the routing list, the syslog
        // server, the DNS servers, the tunnel, the ACME certificates).
        hooks::setting_changed(index, old_value, value);
        break;
    }
}

}  // namespace

int log_level_slot_of_setting(int index)
{
    // Settings 11..33 in order; 28 (log_event_rps) sets the slot without a
    // facility name, and PACKETS (15) has no setting.
    static constexpr int8_t slots[] = {0, 1, 2, 3, 4, 5, 6, 7, 14, 16, 8, 9,
                                       10, 11, 12, 13, 17, 23, 18, 19, 20, 21, 22};
    static_assert(sizeof slots == setting::log_event_crm - setting::log_event_general + 1);
    if (index < setting::log_event_general || index > setting::log_event_crm)
        return -1;
    return slots[index - setting::log_event_general];
}

int registry_index_of(const str& name)
{
    if (name.is_empty())
        return registry_not_found;
    for (int i = 0; i < registry_setting_count; i++) {
        const char* candidate = setting_slot(i).name;
        if (candidate[0] != 0 && name.equals_nocase(candidate))
            return i;
    }
    return registry_not_found;
}

str registry_name_of(int index)
{
    if (index < 0 || index >= registry_setting_count)
        return str();
    return str(setting_slot(index).name);
}

str ctrl_read_registry(int index)
{
    srv_run_mutex.must_not_own("ctrl_read_registry", 2);
    if (index < 0 || index >= registry_slot_count)
        return str();
    if (index == setting::codec_preference)
        return codec_preference_to_payloads(registry_values[index]);
    return registry_values[index];
}

const str& ctrl_registry_cell(int index)
{
    srv_run_mutex.must_not_own("ctrl_read_registry", 2);
    static const str none;
    if (index < 0 || index >= registry_slot_count)
        return none;
    return registry_values[index];
}

str registry_read_nolock(int index)
{
    if (index < 0 || index >= registry_slot_count)
        return str();
    return registry_values[index];
}

void ctrl_write_setting(int index, const str& value)
{
    ctrl_run_mutex.must_own("ctrl_write_setting", 1);
    if (index < 0 || index >= registry_setting_count)
        return;
    registry_values[index] = value;
    registry_stores++;
    hooks::setting_written(registry_name_of(index), ctrl_read_registry(index));
}

void ctrl_write_registry(int index, const str& value, bool save)
{
    ctrl_run_mutex.must_own("ctrl_write_registry", 1);
    if (index < 0 || index >= registry_slot_count)
        return;
    str old_value = registry_values[index];
    bool changed = old_value != value;
    if (changed || index == setting::log_duration) {
        registry_values[index] = value;
        registry_stores++;
        apply_side_effect(index, old_value, value);
    }
    if (save)
        registry_save();
    // The installation slots are key material the server half has no use
    // for.
    if (index < registry_setting_count)
        hooks::setting_written(registry_name_of(index), ctrl_read_registry(index));
}

str codec_preference_to_payloads(const str& value)
{
    str out;
    for (int i = 0;; i++) {
        str item = value.field(i, ' ');
        if (item.is_empty())
            break;
        item = item.to_lower();
        str payload;
        if (is_whole_number(item)) {
            payload = item;
        } else {
            for (const codec_name& codec : codec_names)
                if (item == codec.name)
                    payload = str(codec.payload);
        }
        if (payload.is_empty())
            continue;
        if (!out.is_empty())
            out.append_char(' ');
        out.append(payload);
    }
    return out;
}

void registry_assign_defaults()
{
    for (int i = 0; i < registry_slot_count; i++)
        registry_values[i] = str(setting_slot(i).default_value);
    registry_stores++;
}

void registry_store(int index, const str& value)
{
    if (index < 0 || index >= registry_slot_count)
        return;
    registry_values[index] = value;
    registry_stores++;
}

uint64_t registry_generation()
{
    return registry_stores;
}
