#include "server/settings.h"

#include "core/tlv_message.h"
#include "media/port_media.h"
#include "media/codec_table.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

str* copies()
{
    static str values[registry_setting_count];
    return values;
}

bool settings_complete = false;

}  // namespace

str srv_read_registry(int index)
{
    srv_run_mutex.must_own("srv_read_registry", index);
    // The control half reads its own copy; the server half's code run by a
    // control loop's flush holds ctrl_run_mutex too, and reads this one.
    if (!commands_run_by_control_loop())
        ctrl_run_mutex.must_not_own("srv_read_registry", index);
    if (index < 0 || index >= registry_setting_count)
        return str();
    return copies()[index];
}

const str& srv_registry_cell(int index)
{
    srv_run_mutex.must_own("srv_read_registry", index);
    if (!commands_run_by_control_loop())
        ctrl_run_mutex.must_not_own("srv_read_registry", index);
    static const str none;
    if (index < 0 || index >= registry_setting_count)
        return none;
    return copies()[index];
}

void srv_store_setting(int index, const str& value)
{
    if (index < 0 || index >= registry_setting_count)
        return;
    copies()[index] = value;
}

bool srv_settings_complete()
{
    return settings_complete;
}

void soap_setting(const str& value)
{
    srv_run_mutex.must_own("soap_setting", 0);
    str name;
    str text;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        if (tag == tlv_name)
            name = element;
        else if (tag == tlv_value)
            text = element;
    }
    if (name == "finished") {
        settings_complete = true;
        init_codec_preference();
        setup_multicast_ports();
        return;
    }
    const int index = registry_index_of(name);
    if (index < 0 || index >= registry_setting_count)
        return;
    const str old = copies()[index];
    copies()[index] = text;
    if (!settings_complete || old == text)
        return;
    switch (index) {
    case setting::codec_preference:
        init_codec_preference();
        break;
    case setting::mcast_addresses:
    case setting::mcast_ttl:
        setup_multicast_ports();
        break;
    case setting::ip_replacement_list:
        mark_ip_replacements_stale();
        break;
    case setting::log_sip_routing:
        mark_routing_log_stale();
        break;
    default:
        // Read anew by its readers; nothing to set up.
        break;
    }
}
