// The SDP offer and answer of a call port: the peer's descriptions taken
// in, the port's own sent in the right message, the send codec chosen, and
// non-audio media relayed to the joined port through transparent sockets.
#include "sip/port_offer.h"

#include <utility>

#include "core/log.h"
#include "core/str_hash.h"
#include "core/text_util.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "media/fax/fax_sdp.h"
#include "media/port_media.h"
#include "media/port_reinvite.h"
#include "media/port_sdp.h"
#include "media/port_srtp.h"
#include "media/security/sdes.h"
#include "core/hooks.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "core/str_constant.h"
#include "sip/port_sip_state.h"
#include "sip/user_agent_text.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"

namespace {

constexpr int transparent_attempts = 10;
// Each relayed medium costs a socket pair on this port and on each peer: a
// description from outside with more media gets no sockets for the rest.
constexpr size_t max_relayed_media = 16;
const str ipv4_zero("\0\0\0\0", 4);

bool has_message(const sip_message_core& m) { return !m.method.is_empty(); }

bool is_rtp_profile(const str& protocol)
{
    return protocol == "RTP/AVP" || protocol == "RTP/SAVP" || protocol == "RTP/SAVPF" ||
           protocol == "UDP/TLS/RTP/SAVPF";
}

// SDES keys belong to these two; DTLS-SRTP (UDP/TLS/...) keys itself.
bool is_sdes_profile(const str& protocol) { return protocol == "RTP/SAVP" || protocol == "RTP/SAVPF"; }

// A host name in a c= line is no address here: parse_ip would turn it into
// 0.0.0.0, which means hold.
// The usual address, a dotted quad without leading zeros, read in place:
// the four bytes, or false for any other text (which the general readers
// below judge).
bool plain_dotted_quad(const str& text, unsigned char quad[4])
{
    const str_key k(text);
    const unsigned char* p = k.bytes();
    int lo = 0, hi = k.length();
    while (lo < hi && (p[lo] == ' ' || p[lo] == '\t'))
        lo++;
    while (hi > lo && (p[hi - 1] == ' ' || p[hi - 1] == '\t'))
        hi--;
    int group = 0, digits = 0;
    unsigned value = 0;
    for (int i = lo; i <= hi; i++) {
        const unsigned char c = i < hi ? p[i] : '.';
        if (c == '.') {
            if (digits == 0 || group == 4 || value > 255)
                return false;
            quad[group++] = static_cast<unsigned char>(value);
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9' && digits < 3 && !(digits == 1 && value == 0)) {
            value = value * 10 + unsigned(c - '0');
            digits++;
        } else {
            return false;
        }
    }
    return group == 4;
}

str media_address_bytes(const str& text)
{
    unsigned char quad[4];
    if (plain_dotted_quad(text, quad))
        return str(quad, 4);
    const str t = text.trim(str(" \t"));
    return is_address_literal(t) ? parse_ip(t) : str();
}

const sdp_media* first_rtp_audio(const sdp_record& sdp)
{
    for (const sdp_media& m : sdp.media)
        if (m.media_type == "audio" && is_rtp_profile(m.protocol))
            return &m;
    return nullptr;
}

// A UDP port number 1..65535 in decimal, else 0: a number that does not
// fit is no port, never a wrapped one.
int port_number(const str& text)
{
    if (text.is_empty() || text.length() > 5 || !text.is_digits())
        return 0;
    const int n = text.to_int();
    return n <= 65535 ? n : 0;
}

// A payload type number 0..127 in decimal, else -1.
int payload_type_of(const str& text)
{
    if (text.is_empty() || text.length() > 3 || !text.is_digits())
        return -1;
    const int pt = text.to_int();
    return pt <= 127 ? pt : -1;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether line is the attribute "a=<name>" or "a=<name>:<value>" (the name
// in any case); value gets what follows the first ':' ("" without one).
bool attribute_named(const str& line, const char* name, str& value)
{
    if (line.at(0) != 'a' || line.at(1) != '=')
        return false;
    int i = 2;
    for (const char* p = name; *p != 0; p++, i++)
        if (ascii_lower(line.at(i)) != (unsigned char)*p)
            return false;
    if (i == line.length()) {
        value = str();
        return true;
    }
    if (line.at(i) != ':')
        return false;
    value = line.substr_from(i + 1);
    return true;
}

// The codec of a static payload type: 0..95 with a default codec.
int static_codec(int pt) { return pt >= 0 && pt <= 95 ? default_codec_of_pt(pt) : -1; }

// An rtpmap attribute line, "a=rtpmap:96 opus/48000/2" (the attribute name
// in any case; blanks and tabs around the value): the payload type and the
// codec of the encoding name. Read in the line's bytes: these lines are
// read for every description taken and for every answer the port gives.
bool rtpmap_line(const str& line, int& pt, int& codec)
{
    static const char name[] = "rtpmap";
    int lo = 0, hi = 0;
    {
        const str_key k(line);
        const unsigned char* p = k.bytes();
        const int n = k.length();
        if (n < 9 || p[0] != 'a' || p[1] != '=' || p[8] != ':')
            return false;
        for (int i = 0; i < 6; i++)
            if (ascii_lower(p[2 + i]) != (unsigned char)name[i])
                return false;
        lo = 9;
        hi = n;
        while (lo < hi && is_blank(p[lo]))
            lo++;
        while (hi > lo && is_blank(p[hi - 1]))
            hi--;
        int blank = lo;
        while (blank < hi && p[blank] != ' ')
            blank++;
        if (blank >= hi)
            return false;
        // A payload type 0..127 in one to three decimal digits.
        if (blank == lo || blank - lo > 3)
            return false;
        int number = 0;
        for (int i = lo; i < blank; i++) {
            const unsigned char c = p[i];
            if (c < '0' || c > '9')
                return false;
            number = number * 10 + (c - '0');
        }
        if (number > 127)
            return false;
        pt = number;
        // The text ends in no blank, so the name after the first blank is
        // not empty.
        lo = blank + 1;
        while (is_blank(p[lo]))
            lo++;
    }
    codec = get_codec_id(line, lo, hi - lo);
    return codec >= 0;
}

// Static formats first, then rtpmap lines for codecs not mapped yet: a
// static mapping or an earlier rtpmap of the same codec wins.
void fill_payloads(call_port& port, const sdp_media& m, bool log)
{
    for (const str& f : m.formats) {
        const int pt = payload_type_of(f);
        const int codec = static_codec(pt);
        if (codec < 0)
            continue;
        port.remote_payloads.set(pt, codec);
        if (log)
            PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: Added predefined codec %d (mapped to %d)",
                           format_arg_int(port.index), format_arg_int(codec), format_arg_int(pt));
    }
    for (const str& line : m.lines) {
        int pt = -1, codec = -1;
        if (!rtpmap_line(line, pt, codec) || port.remote_payloads.pt_of(codec) >= 0)
            continue;
        port.remote_payloads.set(pt, codec);
        if (log)
            PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: Added rtpmap codec %d (mapped to %d)",
                           format_arg_int(port.index), format_arg_int(codec), format_arg_int(pt));
    }
}

// What the medium itself maps the payload type to: a static type, or its
// first rtpmap line of that number.
int own_codec_of(const sdp_media& m, int pt)
{
    if (static_codec(pt) >= 0)
        return static_codec(pt);
    for (const str& line : m.lines) {
        int line_pt = -1, codec = -1;
        if (rtpmap_line(line, line_pt, codec) && line_pt == pt)
            return codec;
    }
    return -1;
}

// The keys of an SRTP offer or answer that came over TLS. False when the
// medium asks for SDES-SRTP and none of its lines is usable.
bool take_crypto(call_port& port, const sdp_media& m)
{
    sdes_crypto c;
    if (!choose_sdes_crypto(m.attributes(str_constant<"crypto">()), c))
        return !is_sdes_profile(m.protocol);
    port.crypto_suite = c.suite;
    port.media_profile = m.protocol;
    port.crypto_tag = c.tag;
    port.srtp_in.tag_length = c.tag_length;
    port.srtp_out.tag_length = c.tag_length;
    if (c.mki_length > 0) {
        port.srtp_in.mki = c.mki;
        port.srtp_in.mki_length = c.mki_length;
    }
    if (c.key_material != port.srtp_receive_key) {
        port.srtp_receive_key = c.key_material;
        apply_srtp_rx_key(port);
    }
    return true;
}

void take_ptime(call_port& port, const str& value)
{
    port.ptime_text = value.trim(str(" \t"));
    const int ms = port.ptime_text.is_digits() && port.ptime_text.length() <= 6 ? port.ptime_text.to_int() : 0;
    if (ms < 1 || ms % 10 != 0) {
        PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: Cannot process ptime %s", format_arg_int(port.index),
                       format_arg_str(port.ptime_text));
        port.ptime = srv_registry_cell(setting::packet_size).to_int();
        port.ptime_text = str();
        return;
    }
    port.ptime = ms;
    PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Set packet length to %d", format_arg_int(port.index),
                   format_arg_int(ms));
}

// The SDP as the port's own media description.
void take_media_description(call_port& port, const sdp_record& sdp, bool over_tls)
{
    port.remote_sdp = sdp;
    port.remote_payloads.clear();
    port.remote_codec_order.clear();
    port.remote_media_address = media_address_bytes(sdp.connection_address);
    str rtcp_address;
    int rtcp_port = 0;

    if (const sdp_media* m = first_rtp_audio(sdp)) {
        if (over_tls)
            take_crypto(port, *m);
        if (port.srtp_receive_key.is_empty())
            port.srtp_send_key = str();
        port.remote_rtp_port = port_number(m->port);
        fill_payloads(port, *m, true);
        // Only the first rtpmap pass above maps codecs; the rest of the
        // lines are read here in order.
        str value;
        for (const str& line : m->lines) {
            if (line.length() >= 2 && line.at(0) == 'c' && line.at(1) == '=') {
                port.remote_media_address = media_address_bytes(line.substr_from(2).field(2, ' '));
                continue;
            }
            if (line.at(0) != 'a')
                continue;
            if (attribute_named(line, "ptime", value)) {
                take_ptime(port, value);
            } else if (attribute_named(line, "rtcp-xr", value)) {
                port.stream_stats.parse_xr_attribute(value.trim(str(" \t")));
            } else if (attribute_named(line, "rtcp", value)) {
                rtcp_port = port_number(value.field(0, ' '));
                if (value.field(1, ' ').equals_nocase("IN") &&
                    (value.field(2, ' ').equals_nocase("IP4") || value.field(2, ' ').equals_nocase("IP6")))
                    rtcp_address = media_address_bytes(value.field(3, ' '));
            }
        }
        for (const str& f : m->formats) {
            const int codec = port.remote_payloads.codec_of(payload_type_of(f));
            if (codec < 0)
                continue;
            bool seen = false;
            for (int32_t c : port.remote_codec_order)
                seen = seen || c == codec;
            if (!seen)
                port.remote_codec_order.push_back(codec);
        }
        if (port.inband_dtmf_mode == "false")
            port.detect_inband_dtmf = false;
        else if (port.inband_dtmf_mode == "true")
            port.detect_inband_dtmf = true;
        else
            port.detect_inband_dtmf = port.remote_payloads.pt_of(codec_telephone_event) < 0;
        if (port.offer_state == 2 && !port.remote_codec_order.empty()) {
            port.set_send_codec(port.remote_codec_order.front());
            PBX_LOG_DOMAIN(fac_media, 6, port.log_domain, "Port %d: Choose codec %s in answer",
                           format_arg_int(port.index), format_arg_str(get_codec_name(port.send_codec)));
        }
    }

    const bool zero_address = port.remote_media_address == ipv4_zero;
    if (zero_address && port.offer_state == 1 && !port.webrtc)
        port.remote_sdp.set_audio_direction(str_constant<"sendonly">());
    if (!zero_address && !port.remote_media_address.is_empty()) {
        if (rtcp_port == 0)
            rtcp_port = port.remote_rtp_port + 1;
        if (rtcp_address.is_empty())
            rtcp_address = port.remote_media_address;
        port.rtcp_destination = ip_address(rtcp_address, rtcp_port);
    }
    port.sdp_destination = ip_address(port.remote_media_address, port.remote_rtp_port);
    update_rtp_destination(port);
}

void set_passthrough_destinations(call_port& port, passthrough_stream& pair, const ip_address& rtp,
                                  const ip_address& rtcp)
{
    if (!pair.rtp_peer.is_empty())
        return;
    pair.rtp_peer = rtp;
    pair.rtcp_peer = rtcp;
    PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: Setting RTP destination to %s for passthrough",
                   format_arg_int(port.index), format_arg_str(rtp.to_string()));
}

void stop_own_audio(call_port& port)
{
    port.rtp_destination.clear();
    port.rtcp_destination.clear();
    port.rtcp_timer.clear();
}

void relay_description(call_port& port, const sdp_record& sdp, bool t38)
{
    port.pending_sdp = sdp;
    port.sdp_state = port.sdp_state == 2 ? 3 : 2;
    if (sdp.media.size() > max_relayed_media)
        PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: Relaying only the first %d of %d media",
                       format_arg_int(port.index), format_arg_int(int(max_relayed_media)),
                       format_arg_size(sdp.media.size()));
    for (size_t i = 0; i < sdp.media.size() && i < max_relayed_media; i++) {
        const sdp_media& m = sdp.media[i];
        if (!m.has_port())
            continue;
        str address = sdp.connection_address, rtcp_text;
        int rtcp_port = 0;
        parse_media_addresses(address, rtcp_text, rtcp_port, m.lines);
        const ip_address rtp(media_address_bytes(address), port_number(m.port));
        str rtcp_bytes = rtcp_text.is_empty() ? rtp.ip : media_address_bytes(rtcp_text);
        const ip_address rtcp(rtcp_bytes, rtcp_port != 0 ? rtcp_port : rtp.port + 1);
        const str bind = rtp.ip.length() == 16 ? ipv6_any : ipv4_any;
        const int media_index = int(i);
        if (!rtp.is_empty()) {
            passthrough_stream& pair = port.passthrough_streams[media_index];
            set_passthrough_destinations(port, pair, rtp, rtcp);
            open_transparent_ports(port, port.index, bind, pair.rtp_socket, pair.rtcp_socket);
        }
        if (t38)
            stop_own_audio(port);
        for (int32_t peer_index : port.rtp_dest) {
            call_port* peer = get_call_port(peer_index);
            if (peer == nullptr || peer->is_free())
                continue;
            passthrough_stream& pair = peer->passthrough_streams[media_index];
            open_transparent_ports(port, peer->index, bind, pair.rtp_socket, pair.rtcp_socket);
            if (t38)
                stop_own_audio(*peer);
        }
    }
    for (int32_t peer_index : port.rtp_dest) {
        call_port* peer = get_call_port(peer_index);
        if (peer == nullptr || peer->is_free())
            continue;
        peer->sdp_state = port.sdp_state;
        offer_answer_step(*peer);
    }
}

}  // namespace

int64_t reoffers_sent = 0;
int32_t last_reoffer_port = -1;

void send_reoffer(int index)
{
    call_port* port = get_call_port(index);
    if (port == nullptr || port->is_free())
        return;
    reoffers_sent++;
    last_reoffer_port = index;
    offer_answer_step(*port);
}

uint32_t offer_state_on_receipt(uint32_t state) { return state == 3 ? 2 : 1; }

uint32_t offer_state_on_send(uint32_t state, int state_code)
{
    switch (state) {
    case 0:
    case 2:
    case 3:
        return 3;
    case 1:
    case 4:
        return state_code <= 199 ? 4 : 5;
    case 5:
        return 5;
    default:
        PBX_LOG(fac_sip, 3, "Offer state %d unknown, sending a new offer", format_arg_int(int(state)));
        return 3;
    }
}

str local_sdp_type(uint32_t state)
{
    if (state == 3)
        return str_constant<"offer">();
    if (state == 4 || state == 5)
        return str_constant<"answer">();
    return str();
}

void parse_media_addresses(str& address, str& rtcp_address, int& rtcp_port, const std::vector<str>& lines)
{
    for (const str& line : lines) {
        if (line.at(0) == 'c') {
            address = line.substr_from(2).field(2, ' ');
        } else if (line.length() > 7 && line.left(7) == "a=rtcp:") {
            const str value = line.substr_from(7);
            rtcp_port = port_number(value.field(0, ' '));
            if (!value.field(3, ' ').is_empty())
                rtcp_address = value.field(3, ' ');
        }
    }
}

void open_transparent_ports(call_port& port, int number, const str& bind_address, udp_socket& rtp,
                            udp_socket& rtcp)
{
    if (rtp.is_open())
        return;
    for (int attempt = 0; attempt < transparent_attempts; attempt++) {
        const uint32_t p = random_rtp_port(port.rtp_port_begin, port.rtp_port_end);
        if (!rtp.open(int(p), bind_address, false) || !rtcp.open(int(p + 1), bind_address, false))
            continue;
        rtp.set_tos(port.tos);
        rtcp.set_tos(port.tos);
        media_port_sockets_changed(number);
        PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: Open transparent ports %d and %d",
                       format_arg_int(number), format_arg_int(int(p)), format_arg_int(int(p + 1)));
        return;
    }
    rtp.close();
    rtcp.close();
}

bool process_remote_sdp(call_port& port, const str& text, bool over_tls)
{
    return process_remote_sdp(port, sdp_record(text), over_tls);
}

bool process_remote_sdp(call_port& port, const sdp_record& sdp, bool over_tls)
{
    // The state first: comparing the descriptions prints both.
    if ((port.offer_state == 1 || port.offer_state == 2) && sdp == port.remote_sdp &&
        sdp.audio_direction() == port.remote_sdp.audio_direction()) {
        PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: Ignore double SDP", format_arg_int(port.index));
        return true;
    }

    const bool any_audio_counts = srv_registry_cell(setting::search_audio) == "true";
    bool any_audio = false, all_audio = true, t38 = false;
    for (const sdp_media& m : sdp.media) {
        const bool audio = m.media_type == "audio";
        any_audio = any_audio || audio;
        all_audio = all_audio && audio;
        t38 = t38 || (m.media_type == "image" && m.protocol.equals_nocase("udptl"));
    }
    const bool is_audio = any_audio_counts ? any_audio : all_audio;
    const uint32_t next_state = offer_state_on_receipt(port.offer_state);
    const bool own_fax = port.invite_done && t38 && port.rtp_dest.empty();
    const bool relay = !port.rtp_dest.empty() && (!is_audio || port.sdp_state == 2);

    // A secure offer the port cannot key is refused before it changes
    // anything (RFC 4568 section 7.1.2): a plain RTP/AVP answer would give
    // the caller a connected call in which neither side hears the other.
    // Its keys are taken only from a description that came over TLS, so
    // over UDP or TCP it is always refused; over TLS when none of its
    // crypto lines is usable.
    if (port.fax.is_idle() && !own_fax && !relay && next_state == 1) {
        const sdp_media* m = first_rtp_audio(sdp);
        if (m != nullptr && is_sdes_profile(m->protocol)) {
            if (!over_tls) {
                PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: SRTP offer over an insecure transport",
                               format_arg_int(port.index));
                return false;
            }
            sdes_crypto c;
            if (!choose_sdes_crypto(m->attributes(str_constant<"crypto">()), c)) {
                PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: SRTP offer without a usable crypto line",
                               format_arg_int(port.index));
                return false;
            }
        }
    }

    port.offer_state = next_state;
    if (!port.fax.is_idle()) {
        fax_take_sdp(port, sdp);
        return true;
    }
    if (own_fax) {
        if (fax_answer_t38_offer(port, sdp))
            hooks::port_dtmf(port.index, 'G');
        return true;
    }
    if (relay) {
        relay_description(port, sdp, t38);
        return true;
    }
    take_media_description(port, sdp, over_tls);
    return true;
}

void choose_offered_codec(call_port& port)
{
    for (const sdp_media& m : port.local_sdp.media) {
        if (m.media_type != "audio")
            continue;
        if (!m.formats.empty()) {
            const int pt = payload_type_of(m.formats.front());
            int codec = port.remote_payloads.codec_of(pt);
            // The peer's map may not name our first format (no SDP taken
            // yet): the medium's own mapping then says what it is.
            if (codec < 0)
                codec = own_codec_of(m, pt);
            if (codec >= 0) {
                port.set_send_codec(codec);
                PBX_LOG_DOMAIN(fac_media, 6, port.log_domain, "Port %d: Choose codec %s", format_arg_int(port.index),
                               format_arg_str(get_codec_name(codec)));
            }
        }
        port.remote_payloads.clear();
        fill_payloads(port, m, false);
    }
}

void send_provisional(call_port& port)
{
    if (port.offer_codecs.empty())
        update_available_codecs(port);
    if (port.offer_codecs.empty())
        return;
    if (port.local_sdp.is_empty())
        write_port_sdp(port);
    offer_answer_step(port);
}

sip_message build_offer_request(call_port& port, const sdp_record& sdp)
{
    sip_message request;
    str method;
    if (port.update_supported && srv_registry_cell(setting::support_update) != "false") {
        method = sip_names::update;
    } else if (port.state_code >= 200) {
        port.invite_done = true;
        method = sip_names::invite;
    } else {
        return request;
    }
    request = sip_message::make_request(method, port.local_party, port.remote_party, port.call_id, method);
    request.request_uri = port.remote_party.get_uri();
    request.port = port.index;
    request.domain = port.log_domain;
    request.bodies.push_back(sip_body(sdp));
    supported_list(port, request);
    static const str allow_events("Allow-Events"), refer("refer"), accept("Accept"), sdp_type("application/sdp"),
        user_agent("User-Agent");
    request.add_header(allow_events, refer);
    request.add_header(accept, sdp_type);
    const str agent = get_user_agent();
    if (!agent.is_empty())
        request.add_header(user_agent, agent);
    request.secure_only = port.force_srtp;
    return request;
}

void offer_answer_step(call_port& port)
{
    if (port.state_code < 101)
        return;
    if (port.state_code >= 300) {
        PBX_LOG_DOMAIN(fac_sip, 8, port.log_domain, "Update: Don't update codecs because call is in state %d",
                       format_arg_int(port.state_code));
        return;
    }
    if (is_ringing_code(port.state_code) && port.plain_ringing) {
        send_invite_response(port, 180, str_constant<"Ringing">());
        return;
    }
    if (port.sdp_state == 0 && port.offer_codecs.empty())
        return;

    const uint32_t before = port.offer_state;
    port.offer_state = offer_state_on_send(before, port.state_code);
    const bool answering = has_message(sip_state(port).last_invite_received);
    if (before == 4 && port.offer_state == 5 && answering) {
        port.local_sdp.type = str_constant<"answer">();
        send_invite_response_with_sdp(port, port.state_code, port.state_reason, port.local_sdp);
        return;
    }
    if (port.sdp_state == 0 && (port.offer_state == 4 || port.offer_state == 5))
        choose_offered_codec(port);

    // The port's own description goes out as it is; a relayed one is a
    // copy with this port's placeholders.
    const auto send = [&](const sdp_record& body) {
        if (answering) {
            send_invite_response_with_sdp(port, port.state_code, port.state_reason, body);
            return;
        }
        sip_message request = build_offer_request(port, body);
        if (!request.method.is_empty())
            send_port_request(port, std::move(request));
    };
    if (port.sdp_state == 0) {
        port.local_sdp.type = local_sdp_type(port.offer_state);
        send(port.local_sdp);
    } else {
        send(relay_sdp(port));
    }
}

sdp_record relay_sdp(call_port& port)
{
    sdp_record copy(str(""));
    if (port.rtp_dest.empty())
        return copy;
    call_port* peer = get_call_port(*port.rtp_dest.begin());
    if (peer == nullptr)
        return copy;
    copy = peer->pending_sdp;
    // A parsed record keeps its directions apart and the printer never
    // writes them: they become lines again, or a relayed hold is lost.
    for (sdp_media& m : copy.media)
        if (!m.direction.is_empty())
            m.lines.push_back(m.direction);
    port.local_sdp.session_version = str_increment_number(port.local_sdp.session_version);
    copy.session_id = port.local_sdp.session_id;
    copy.session_version = port.local_sdp.session_version;
    copy.origin_user = str_constant<"-">();
    copy.session_name = str_constant<"-">();
    set_relay_placeholders(port, copy);
    return copy;
}

void set_relay_placeholders(call_port& port, sdp_record& sdp)
{
    sdp.origin_address = str_constant<"{x-pre-adrs}">();
    sdp.connection_address = str_constant<"{x-pre-adrs}">();
    for (size_t i = 0; i < sdp.media.size(); i++) {
        sdp_media& m = sdp.media[i];
        const bool audio = m.media_type == "audio";
        auto pair = port.passthrough_streams.find(int32_t(i));
        const bool has_pair = pair != port.passthrough_streams.end();
        if (audio)
            m.port = str_constant<"{x-pre-lport}">();
        else if (has_pair)
            m.port = str(pair->second.rtp_socket.get_local_port(), 1);
        else
            m.port = str_constant<"0">();
        for (str& line : m.lines) {
            if (line.at(0) == 'c') {
                line = str_constant<"c=IN {x-pre-ipv} {x-pre-adrs}">();
            } else if (line.length() >= 7 && line.left(7) == "a=rtcp:") {
                if (audio)
                    line = str_constant<"a=rtcp:{x-pre-cport}">();
                else
                    line = str_constant<"a=rtcp:">() + str(has_pair ? pair->second.rtcp_socket.get_local_port() : 0, 1);
            }
        }
    }
}
