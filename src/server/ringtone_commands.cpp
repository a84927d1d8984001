#include "server/ringtone_commands.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

namespace {
}

void post_ringtones(const std::map<str, std::vector<ringtone_entry>>& table)
{
    str elements;
    for (const auto& [name, entries] : table) {
        str tone = bridge_element(ringtone_fields::name, name);
        for (const ringtone_entry& e : entries) {
            bridge_put(tone, ringtone_fields::user_agent, e.user_agent);
            bridge_put(tone, ringtone_fields::kind, e.kind);
            bridge_put(tone, ringtone_fields::value, e.value);
        }
        bridge_put(elements, ringtone_fields::tone, tone);
    }
    nastel_post(tlv_encode(cmd_set_ringtones, elements));
}

void soap_set_ringtones(const str& value)
{
    srv_run_mutex.must_own("soap_set_ringtones", 0);
    std::map<str, std::vector<ringtone_entry>> table;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        if (tag != ringtone_fields::tone.tag) {
            PBX_LOG(fac_soap, 4, "Ring tones: unknown element %d", format_arg_int(tag));
            continue;
        }
        str inner = element, part, name;
        int inner_tag = 0;
        std::vector<ringtone_entry> entries;
        while (tlv_decode_next(inner, inner_tag, part)) {
            switch (inner_tag) {
            case ringtone_fields::name.tag:
                name = part;
                break;
            case ringtone_fields::user_agent.tag:
                entries.push_back({part, str(), str()});
                break;
            case ringtone_fields::kind.tag:
                if (!entries.empty())
                    entries.back().kind = part;
                break;
            case ringtone_fields::value.tag:
                if (!entries.empty())
                    entries.back().value = part;
                break;
            default:
                PBX_LOG(fac_soap, 4, "Ring tones: unknown element %d", format_arg_int(inner_tag));
                break;
            }
        }
        if (!name.is_empty())
            table[name] = entries;
    }
    ringtone_table() = table;
}
