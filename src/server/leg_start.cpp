// The start of an outgoing call leg (command 78) and the port it got
// (event 83). See leg_start.h for the threads.
#include "server/leg_start.h"

#include <utility>


#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/str_constant.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/codec_table.h"
#include "media/port_reinvite.h"
#include "media/port_srtp.h"
#include "media/port_timeouts.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "core/ip_address.h"
#include "server/dialog_events.h"
#include "server/settings.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/srv_trunk.h"
#include "net/sip/host_port.h"
#include "net/sip/name_addr.h"
#include "sip/port_dialog.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// Command 78 as its handler reads it.
struct start_command {
    str call_id;
    int domain = 0;
    str trunk;
    str registration_call_id;
    str partner_port;
    bool secure_media = false;
    std::vector<str> users;
    std::vector<str> passwords;
    str target;
    str connection_id;
    str from;
    str to;
    str outbound_proxy;
    str preferred_identity;
    str asserted_identity;
    str remote_party_id;
    str privacy;
    str charging_vector;
    str referred_by;
    str geolocation;
    str spam_score;
    str melody;
    str web_addresses;
    str diversion;
    std::vector<str> history_info;
    bool follow_redirects = false;
    str codecs;
    bool codec_lock = false;
    uint32_t max_codecs = 256;
    str dtmf_mode;
    str extra_headers;
    str multicast;
    int max_duration = 0;
};

// A flag element reads true for "true" in any case.
bool span_is_true(const unsigned char* p, int n)
{
    return n == 4 && (p[0] | 0x20) == 't' && (p[1] | 0x20) == 'r' && (p[2] | 0x20) == 'u' && (p[3] | 0x20) == 'e';
}

start_command read_start_command(const str& value)
{
    // Each element is read where it lies: a text kept is sliced straight
    // into its member, flags and numbers are read from the bytes.
    start_command c;
    tlv_view_reader reader(value);
    int tag = 0;
    int at = 0;
    int length = 0;
    const unsigned char* const bytes = reader.value_bytes();
    while (reader.next_span(tag, at, length)) {
        const unsigned char* p = bytes + at;
        const auto take = [&](str& to) { reader.slice(to, at, length); };
        const auto add = [&](std::vector<str>& to) { take(to.emplace_back()); };
        switch (tag) {
        case start_dialog_fields::call_id.tag: take(c.call_id); break;
        case tlv_domain: c.domain = tlv_span_int(p, length); break;
        case start_dialog_fields::trunk.tag: take(c.trunk); break;
        case start_dialog_fields::registration.tag: take(c.registration_call_id); break;
        case start_dialog_fields::partner_port.tag: take(c.partner_port); break;
        case start_dialog_fields::secure_media.tag: c.secure_media = span_is_true(p, length); break;
        case tlv_user: add(c.users); break;
        case tlv_password: add(c.passwords); break;
        case start_dialog_fields::target.tag: take(c.target); break;
        case start_dialog_fields::connection_id.tag: take(c.connection_id); break;
        case start_dialog_fields::from.tag: take(c.from); break;
        case start_dialog_fields::to.tag: take(c.to); break;
        case start_dialog_fields::outbound_proxy.tag: take(c.outbound_proxy); break;
        case start_dialog_fields::preferred_identity.tag: take(c.preferred_identity); break;
        case start_dialog_fields::asserted_identity.tag: take(c.asserted_identity); break;
        case start_dialog_fields::remote_party_id.tag: take(c.remote_party_id); break;
        case start_dialog_fields::privacy.tag: take(c.privacy); break;
        case start_dialog_fields::charging_vector.tag: take(c.charging_vector); break;
        case start_dialog_fields::referred_by.tag: take(c.referred_by); break;
        case start_dialog_fields::geolocation.tag: take(c.geolocation); break;
        case start_dialog_fields::spam_score.tag: take(c.spam_score); break;
        case start_dialog_fields::melody.tag: take(c.melody); break;
        case start_dialog_fields::web_addresses.tag: take(c.web_addresses); break;
        case start_dialog_fields::diversion.tag: take(c.diversion); break;
        case start_dialog_fields::history_info.tag: add(c.history_info); break;
        case start_dialog_fields::follow_redirects.tag: c.follow_redirects = span_is_true(p, length); break;
        case start_dialog_fields::codecs.tag: take(c.codecs); break;
        case start_dialog_fields::codec_lock.tag: c.codec_lock = span_is_true(p, length); break;
        case start_dialog_fields::max_codecs.tag: {
            str text;
            take(text);
            c.max_codecs = text.to_unsigned();
            break;
        }
        case start_dialog_fields::dtmf_mode.tag: take(c.dtmf_mode); break;
        case start_dialog_fields::extra_headers.tag: take(c.extra_headers); break;
        case start_dialog_fields::multicast.tag: take(c.multicast); break;
        case start_dialog_fields::max_duration.tag: c.max_duration = tlv_span_int(p, length); break;
        default: PBX_LOG(fac_sip, 9, "Start dialog: element %d ignored", format_arg_int(tag)); break;
        }
    }
    return c;
}

// A port number of the command: 0..1023, else -1.
int port_number(const str& text)
{
    if (!text.is_integer())
        return -1;
    const int64_t n = text.to_int64();
    return n >= 0 && n < call_port_count ? int(n) : -1;
}

// Step 6 of the handler: everything but the SIP or multicast start.
void prepare_port(call_port& port, const start_command& c)
{
    setup_call_port(port, c.call_id);
    if (c.max_duration > 0)
        set_abs_timeout(port, c.max_duration, str_constant<"Maximum call duration">());
    port.log_domain = c.domain;
    port.contact_text = c.connection_id;
    port.state_set = true;
    port.recorders.clear();
    port.set_play_file(str(), false);
    port.play_loop = false;
    port.report_play_end = false;

    set_trunk(port, c.trunk);
    if (!c.trunk.is_empty()) {
        auto it = srvtrunks.find(c.trunk);
        if (it != srvtrunks.end() && it->second.ice)
            port.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    }
    port.set_force_srtp(c.secure_media);
    if (!c.melody.is_empty()) {
        port.ringtone = c.melody;
        port.web_addresses = c.web_addresses;
    }
    port.diversion = c.diversion;
    port.history_info = c.history_info;
    port.geolocation = c.geolocation;
    port.spam_score = c.spam_score;
    set_codecs(port, c.codecs, c.codec_lock, c.dtmf_mode, c.max_codecs);

    const int partner = port_number(c.partner_port);
    if (partner >= 0) {
        port.set_peer_port(partner);
        if (call_port* other = get_call_port(partner)) {
            port.proxy_sdp = other->proxy_sdp;
            port.proxy_mode = other->proxy_mode;
            if (!port.trunk.is_empty() && !other->trunk.is_empty())
                port.in_reply_to = other->call_id;
        }
    }
    set_credentials(port.credentials, c.users, c.passwords);
    port.follow_redirects = c.follow_redirects;
}

// Step 7: a page to a multicast group. False when the target cannot be
// used.
bool start_page(call_port& port, const start_command& c)
{
    if (c.multicast.field(0, ':') != "ip")
        return false;
    const str address = c.multicast.fields_from(1, ':');
    const str host = get_host_part(address);
    const str port_part = get_port_part(address);
    const str number = port_part.field(0, ':');
    const str payload = port_part.field(1, ':');
    // A host name would read as 0.0.0.0: only an address literal is taken.
    const str ip = is_address_literal(host) ? parse_ip(host) : str();
    const int64_t udp_port = number.is_digits() ? number.to_int64() : -1;
    const int64_t payload_type = payload.is_empty() ? 0 : payload.is_digits() ? payload.to_int64() : -1;
    if (ip.is_empty() || udp_port < 1 || udp_port > 65535 || payload_type < 0 || payload_type > 127) {
        PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: unusable page target %s", format_arg_int(port.index),
                       format_arg_str(c.multicast));
        return false;
    }
    // Multicast first: the re-targeting then closes the unicast sockets
    // instead of pointing them at the group.
    port.multicast_dest = true;
    port.sdp_destination = ip_address(ip, int(udp_port));
    update_rtp_destination(port);
    const int codec = default_codec_of_pt(int(payload_type));
    port.send_codec = codec;
    port.remote_payloads.set(default_pt_of_codec(codec), codec);
    clear_srtp(port);
    port.send_v4 = false;
    port.send_v6 = false;
    port.rtp_socket_v4.close();
    port.rtcp_socket_v4.close();
    port.rtp_socket_v6.close();
    port.rtcp_socket_v6.close();
    port.cname = c.to;
    port.cname.append_char('\0');
    start_sending(port);
    set_rtp_timeout(port, media_timeout_seconds(srv_read_registry(int(setting::timeout_conference))));
    return true;
}

// Step 8: the INVITE. False when there is nothing to send it to.
bool start_invite(call_port& port, const start_command& c, const str& local_tag)
{
    std::vector<name_addr> routes;
    for (const str& entry : split_target_list(c.target))
        routes.push_back(name_addr(entry));
    if (!c.outbound_proxy.is_empty() && sip_uri(c.outbound_proxy).has_param(str("lr"))) {
        str proxy("<");
        proxy.append(c.outbound_proxy);
        proxy.append_char('>');
        routes.push_back(name_addr(proxy));
    }
    if (routes.empty())
        return false;
    const name_addr from(c.from);
    port.local_party = name_addr(from.get_uri());
    port.local_party.set_display_name(from.get_display_name());
    port.local_party.set_tag(local_tag);
    const name_addr to(c.to);
    port.remote_party = name_addr(to.get_uri());
    port.remote_party.set_display_name(to.get_display_name());
    port.preferred_identity = c.preferred_identity;
    port.asserted_identity = c.asserted_identity;
    port.remote_party_id = c.remote_party_id;
    port.privacy = c.privacy;
    port.charging_vector = c.charging_vector;
    port.referred_by = c.referred_by;
    port.extra_headers = c.extra_headers;
    set_initial_route(port, routes, c.outbound_proxy, c.registration_call_id);
    set_state_code(port, 100, str_constant<"Trying">());
    start_sending(port);
    return true;
}

// Event 18 for a Call-ID that got no port, so that the control half ends
// the leg (its hang-up finds the leg row by Call-ID when no row has the
// text as its port).
void post_unassigned_hangup(const str& call_id)
{
    str elements = tlv_encode(tlv_port_number, call_id);
    bridge_put_cstr(elements, call_event_fields::end_reason, "resource");
    out_post(tlv_encode(evt_hangup, elements));
}

}  // namespace

void set_credentials(credential_list& list, const std::vector<str>& users, const std::vector<str>& passwords)
{
    list.clear();
    const size_t n = users.size() < passwords.size() ? users.size() : passwords.size();
    for (size_t i = 0; i < n; i++)
        list.emplace_back(users[i], passwords[i]);
}

std::vector<str> split_target_list(const str& text)
{
    std::vector<str> out;
    bool quoted = false;
    int angle = 0;
    int begin = 0;
    const unsigned char* p = text.bytes();
    const int n = text.length();
    for (int i = 0; i <= n; i++) {
        if (i < n) {
            const char c = char(p[i]);
            if (quoted) {
                if (c == '\\')
                    i++;  // the escaped byte is never a delimiter
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '"')
                quoted = true;
            else if (c == '<')
                angle++;
            else if (c == '>' && angle > 0)
                angle--;
            if (c != ',' || angle > 0)
                continue;
        }
        // The entry without the blanks and tabs around it, sliced once.
        int from = begin;
        int end = i < n ? i : n;
        while (from < end && (p[from] == ' ' || p[from] == '\t'))
            from++;
        while (end > from && (p[end - 1] == ' ' || p[end - 1] == '\t'))
            end--;
        if (end > from)
            out.push_back(text.substr(from, end - from));
        begin = i + 1;
    }
    return out;
}

void start_dialog(const outgoing_leg& leg)
{
    // Written once, into a block of its exact size.
    nastel_post(write_message(cmd_start_dialog_set, [&](auto& out) {
        const auto flag = [](bool on) -> const str& { return on ? true_str : false_str; };
        out.bytes(start_dialog_fields::call_id.tag, leg.call_id);
        out.decimal(tlv_domain, leg.domain);
        out.bytes_if(start_dialog_fields::trunk.tag, leg.trunk);
        out.bytes_if(start_dialog_fields::registration.tag, leg.registration_call_id);
        out.bytes_if(start_dialog_fields::partner_port.tag, leg.partner_port);
        if (leg.secure_media)
            out.bytes(start_dialog_fields::secure_media.tag, flag(true));
        for (const auto& [user, password] : leg.credentials) {
            out.bytes(tlv_user, user);
            out.bytes(tlv_password, password);
        }
        out.bytes(start_dialog_fields::target.tag, leg.target);
        out.bytes_if(start_dialog_fields::connection_id.tag, leg.connection_id);
        out.bytes(start_dialog_fields::from.tag, leg.from);
        out.bytes(start_dialog_fields::to.tag, leg.to);
        out.bytes(start_dialog_fields::outbound_proxy.tag, leg.outbound_proxy);
        out.bytes_if(start_dialog_fields::preferred_identity.tag, leg.preferred_identity);
        out.bytes_if(start_dialog_fields::asserted_identity.tag, leg.asserted_identity);
        out.bytes_if(start_dialog_fields::remote_party_id.tag, leg.remote_party_id);
        out.bytes_if(start_dialog_fields::privacy.tag, leg.privacy);
        out.bytes_if(start_dialog_fields::charging_vector.tag, leg.charging_vector);
        out.bytes_if(start_dialog_fields::referred_by.tag, leg.referred_by);
        out.bytes_if(start_dialog_fields::geolocation.tag, leg.geolocation);
        out.bytes_if(start_dialog_fields::spam_score.tag, leg.spam_score);
        if (!leg.melody.is_empty()) {
            out.bytes(start_dialog_fields::melody.tag, leg.melody);
            out.bytes(start_dialog_fields::web_addresses.tag, leg.web_addresses);
        }
        out.bytes_if(start_dialog_fields::diversion.tag, leg.diversion);
        for (const str& entry : leg.history_info)
            out.bytes(start_dialog_fields::history_info.tag, entry);
        if (leg.follow_redirects)
            out.bytes(start_dialog_fields::follow_redirects.tag, flag(true));
        out.bytes_if(start_dialog_fields::codecs.tag, leg.codecs);
        out.bytes(start_dialog_fields::codec_lock.tag, flag(leg.codec_lock));
        out.decimal(start_dialog_fields::max_codecs.tag, leg.max_codecs);
        out.bytes_if(start_dialog_fields::dtmf_mode.tag, leg.dtmf_mode);
        out.bytes_if(start_dialog_fields::extra_headers.tag, leg.extra_headers);
    }));
}

void start_paging_dialog(int domain, const str& call_id, const str& multicast_target, const str& display_name,
                         const str& codecs)
{
    str e = bridge_element(start_dialog_fields::call_id, call_id);
    bridge_put(e, start_dialog_fields::multicast, multicast_target);
    bridge_put(e, start_dialog_fields::to, display_name);
    bridge_put_if(e, start_dialog_fields::codecs, codecs);
    e.append(tlv_encode_int(tlv_domain, domain));
    bridge_put_int(e, start_dialog_fields::max_duration, hooks::max_call_duration(domain));
    nastel_post(tlv_encode(cmd_start_dialog_set, e));
}

void soap_start_dialog_set(const str& value)
{
    srv_run_mutex.must_own("soap_start_dialog_set", 0);
    const start_command c = read_start_command(value);
    const str local_tag(int64_t(random_below(0x7fffffffu)), 1);
    const int index = allocate_call_port(c.call_id, local_tag);
    call_port* port = get_call_port(index);
    if (port == nullptr) {
        PBX_LOG_DOMAIN(fac_general, 5, c.domain, "Cannot allocate Call-ID %s", format_arg_str(c.call_id));
        // The leg row would otherwise wait for a port that never comes.
        post_unassigned_hangup(c.call_id);
        return;
    }
    out_port_assigned(c.call_id, index);
    prepare_port(*port, c);
    const bool started = c.multicast.is_empty() ? start_invite(*port, c, local_tag) : start_page(*port, c);
    if (started)
        return;
    // A port left allocated with nothing to send would hold the leg until
    // the control half's own time-outs: it is released at once instead.
    PBX_LOG_DOMAIN(fac_general, 5, c.domain, "Call-ID %s has no target, leg ended", format_arg_str(c.call_id));
    out_hangup(index, str("resource"), str());
    erase_call_port(index);
}

void out_port_assigned(const str& call_id, int port)
{
    out_post(write_message(evt_port_assigned, [&](auto& out) {
        out.bytes(port_assigned_fields::call_id.tag, call_id);
        out.decimal(port_assigned_fields::port.tag, port);
    }));
}

void on_port_assigned(const str& value)
{
    str call_id, port_text;
    tlv_view_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        if (tag == port_assigned_fields::call_id.tag)
            call_id = element;
        else if (tag == port_assigned_fields::port.tag)
            port_text = element;
    }
    const int leg = tbl_legs.find_first(col::legs::cid, call_id);
    PBX_LOG(fac_sip, 9, "Leg %d uses port %s for call-ID %s", format_arg_int(leg), format_arg_str(port_text),
            format_arg_str(tbl_legs.get(leg, col::legs::cid)));
    tbl_legs.set(leg, col::legs::id, port_text, save::now_and_notify);
}
