#include "media/port_reinvite.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_sdp.h"
#include "system/srv_registry.h"
#include "system/threads.h"
#include "system/settings_table.h"

namespace {

bool valid_port_index(int n) { return n >= 0 && n < call_port_count; }

// The far end has sent a description of its own (an offer, an answer, or
// an offer we answered); before that it has announced nothing to honour.
bool far_end_described(const call_port& port) { return port.offer_state != 0 && port.offer_state != 3; }

bool has_answered_far_end(const call_port& port) { return port.offer_state == 4 || port.offer_state == 5; }

// The single port this port sends to, or -1.
int single_destination(const call_port& port)
{
    if (port.rtp_dest.size() != 1)
        return -1;
    int n = *port.rtp_dest.begin();
    return valid_port_index(n) ? n : -1;
}

// The codecs taken so far: the built-in ones and the first names learnt
// (ids below 64) as bits, any other in a list, so that collecting the few
// codecs of a call makes no tree.
class handled_codecs {
public:
    bool count(int32_t codec) const
    {
        if (codec >= 0 && codec < 64)
            return (low >> codec) & 1;
        return std::find(others.begin(), others.end(), codec) != others.end();
    }
    void insert(int32_t codec)
    {
        if (codec >= 0 && codec < 64)
            low |= uint64_t(1) << codec;
        else if (!count(codec))
            others.push_back(codec);
    }

private:
    uint64_t low = 0;
    std::vector<int32_t> others;
};

struct codec_collector {
    call_port& port;
    handled_codecs handled;
    int32_t event_codec = codec_none;

    void handle(int32_t codec)
    {
        if (codec == codec_telephone_event) {
            event_codec = codec;
        } else {
            port.offer_codecs.push_back(codec);
            PBX_LOG_DOMAIN(fac_media, 9, port.log_domain, "Port %d: Adding codec %s to available list",
                           format_arg_int(port.index), format_arg_str(get_codec_name(codec)));
        }
        handled.insert(codec);
    }
};

void log_reinvite(const call_port& port, int level, const char* text)
{
    PBX_LOG_DOMAIN(fac_sip, level, port.log_domain, "%s", format_arg_cstr(text));
}

}  // namespace

void set_codecs(call_port& port, const str& codecs, bool strict, const str& inband_mode, uint32_t limit)
{
    if (codecs.is_empty()) {
        port.codec_preference.assign(codec_preference_list.begin(), codec_preference_list.end());
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Set codec preference count %d",
                       format_arg_int(port.index), format_arg_size(port.codec_preference.size()));
    } else {
        port.codec_preference.clear();
        int start = 0;
        for (int i = 0; i <= codecs.length(); i++) {
            if (i < codecs.length() && codecs.at(i) != ' ')
                continue;
            int codec = parse_codec_name(codecs.substr(start, i - start));
            if (codec > 0 && port.codec_preference.size() < limit)
                port.codec_preference.push_back(codec);
            start = i + 1;
        }
        port.codec_preference.push_back(codec_telephone_event);
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Set codecs to %s preference count %d",
                       format_arg_int(port.index), format_arg_str(codecs),
                       format_arg_size(port.codec_preference.size()));
    }
    port.strict_codec = strict;
    port.codec_limit = limit;
    port.inband_dtmf_mode = inband_mode;
}

void update_available_codecs(call_port& port)
{
    port.offer_codecs.clear();
    // At most every preferred codec and the telephone events: one block.
    port.offer_codecs.reserve(port.codec_preference.size() + 1);
    codec_collector c{port, {}, codec_none};

    if (valid_port_index(port.peer_port)) {
        const call_port& peer = *get_call_port(port.peer_port);
        if (far_end_described(peer)) {
            for (int32_t codec : port.codec_preference) {
                if (port.remote_payloads.pt_of(codec) >= 0 && peer.remote_payloads.pt_of(codec) >= 0 &&
                    !c.handled.count(codec))
                    c.handle(codec);
            }
        }
    }

    const bool described = far_end_described(port);
    for (int32_t codec : port.codec_preference) {
        const bool accepted = port.remote_payloads.pt_of(codec) >= 0;
        if ((!described || accepted) && !c.handled.count(codec))
            c.handle(codec);
        if (described && !accepted && !get_codec_name(codec).is_empty())
            PBX_LOG_DOMAIN(fac_media, 9, port.log_domain, "Port %d: Connected device does not support codec %s",
                           format_arg_int(port.index), format_arg_str(get_codec_name(codec)));
    }

    // A lone telephone-event would announce a call without any voice codec.
    if (c.event_codec != codec_none && !port.offer_codecs.empty())
        port.offer_codecs.push_back(c.event_codec);

    if (port.offer_codecs.empty())
        PBX_LOG_DOMAIN(fac_media, 3, port.log_domain,
                       "Port %d: Update codecs preference size %d, available codecs list is empty",
                       format_arg_int(port.index), format_arg_size(port.codec_preference.size()));
    else
        PBX_LOG_DOMAIN(fac_media, 9, port.log_domain,
                       "Port %d: Update codecs preference size %d, available codecs size %d",
                       format_arg_int(port.index), format_arg_size(port.codec_preference.size()),
                       format_arg_size(port.offer_codecs.size()));
}

bool can_reinvite(const call_port& port)
{
    if (port.state_code < 200)
        return false;
    int other = single_destination(port);
    if (other < 0)
        return false;
    return get_call_port(other)->state_code >= 200;
}

void choose_reinvite_peer(call_port& port)
{
    port.peer_port = single_destination(port);
}

void perform_reinvite(call_port& port)
{
    int other_index = single_destination(port);
    if (other_index < 0) {
        log_reinvite(port, 5, "Re-INVITE is not possible because there is no other side");
        return;
    }
    call_port& other = *get_call_port(other_index);
    const bool own_trunk = !port.trunk.is_empty();
    const bool other_trunk = !other.trunk.is_empty();

    call_port* target = nullptr;
    if (!own_trunk && !other_trunk) {
        // The leg on which the server made the first offer is re-offered.
        if (has_answered_far_end(port))
            target = &other;
        else if (has_answered_far_end(other))
            target = &port;
    } else if (other_trunk && !own_trunk) {
        target = &port;
    } else if (own_trunk && !other_trunk) {
        target = &other;
    } else {
        log_reinvite(port, 5, "Re-INVITE on trunk");
        if (srv_registry_cell(setting::trunk_reinvite) == "true")
            target = &port;
    }
    if (target == nullptr) {
        log_reinvite(port, 5, "Cannot perform Re-INVITE");
        return;
    }
    if (target->offer_state == 3 && !target->update_supported) {
        log_reinvite(port, 5, "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)");
        return;
    }
    log_reinvite(port, 7, "Performing Re-INVITE");
    update_available_codecs(*target);
    target->local_sdp.session_version = str_increment_number(target->local_sdp.session_version);
    write_port_sdp(*target);
    hooks::port_send_reoffer(target->index);
}

