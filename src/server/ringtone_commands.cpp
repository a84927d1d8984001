#include "server/ringtone_commands.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "system/threads.h"

namespace {
constexpr int tag_tone = 1, tag_name = 2, tag_ua = 3, tag_kind = 4, tag_value = 5;
}

void post_ringtones(const std::map<str, std::vector<ringtone_entry>>& table)
{
    str elements;
    for (const auto& [name, entries] : table) {
        str tone = tlv_encode(tag_name, name);
        for (const ringtone_entry& e : entries) {
            tone.append(tlv_encode(tag_ua, e.user_agent));
            tone.append(tlv_encode(tag_kind, e.kind));
            tone.append(tlv_encode(tag_value, e.value));
        }
        elements.append(tlv_encode(tag_tone, tone));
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
        if (tag != tag_tone) {
            PBX_LOG(fac_soap, 4, "Ring tones: unknown element %d", format_arg_int(tag));
            continue;
        }
        str inner = element, part, name;
        int inner_tag = 0;
        std::vector<ringtone_entry> entries;
        while (tlv_decode_next(inner, inner_tag, part)) {
            switch (inner_tag) {
            case tag_name:
                name = part;
                break;
            case tag_ua:
                entries.push_back({part, str(), str()});
                break;
            case tag_kind:
                if (!entries.empty())
                    entries.back().kind = part;
                break;
            case tag_value:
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
