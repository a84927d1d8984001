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
#include "net/syslog_client.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/dns_servers.h"
#include "net/interfaces.h"
#include "net/listeners.h"
#include "server/srv_bridge.h"
#include "system/settings_file.h"
#include "system/threads.h"

namespace {

// Before the first registry_assign_defaults every value is empty.
str registry_values[registry_slot_count];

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

// The names of a domain: the "name" of every "domain_alias" row of it.
std::vector<str> domain_names(int domain_row)
{
    std::vector<str> names;
    resultset rows = tbl_domain_alias.find_all(col::domain_alias::domain, str(domain_row, 0));
    for (int row : rows)
        names.push_back(tbl_domain_alias.get(row, col::domain_alias::name));
    return names;
}

void acme_url_changed()
{
    str host = registry_values[setting::sys_adr];
    if (!host.is_empty())
        hooks::acme_create(std::vector<str>{host});
    for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row))
        hooks::acme_create(domain_names(row));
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
    case setting::sys_adr:
        if (!registry_values[setting::acme_url].is_empty()) {
            hooks::acme_delete(std::vector<str>{old_value});
            hooks::acme_create(std::vector<str>{value});
        }
        break;
    case setting::ip_routing_list:
        update_ip_routing_list(value);
        break;
    case setting::acme_url:
        acme_url_changed();
        break;
    case setting::syslog_server_ip:
        set_syslog_server(value);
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
    case setting::dns_server:
        set_dns_servers(value);
        break;
    case setting::tunnel_server:
        start_tunnel_client();
        break;
    default:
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
    post_setting(registry_name_of(index), ctrl_read_registry(index));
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
        apply_side_effect(index, old_value, value);
    }
    if (save)
        registry_save();
    // The installation slots are key material the server half has no use
    // for.
    if (index < registry_setting_count)
        post_setting(registry_name_of(index), ctrl_read_registry(index));
}

void registry_post_all()
{
    for (int i = 0; i < registry_setting_count; i++)
        post_setting(registry_name_of(i), ctrl_read_registry(i));
    post_setting(str("finished"), str("true"));
    for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row))
        set_sip_filter(row, tbl_domains.get(row, col::domains::log_level));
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
}

void registry_store(int index, const str& value)
{
    if (index < 0 || index >= registry_slot_count)
        return;
    registry_values[index] = value;
}
