#include "server/settings.h"

#include "core/tlv_message.h"
#include "media/port_media.h"
#include "media/codec_table.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

bool settings_complete = false;

}  // namespace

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
    const str old = srv_exchange_setting(index, text);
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
