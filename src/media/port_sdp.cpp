#include "media/port_sdp.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "core/random.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/security/sdes.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "system/settings_table.h"

namespace {

// Ports are bound to trunks by name; the table is keyed by row number.
bool trunk_wants_ice(const str& name)
{
    if (name.is_empty())
        return false;
    for (const auto& [key, trunk] : srvtrunks)
        if (trunk.name == name)
            return trunk.ice;
    return false;
}

str random_ice_text(int n)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str text;
    for (int i = 0; i < n; i++)
        text.append_char(alphabet[random_below(36)]);
    return text;
}

// Written into one block: each offer and answer has a line or two per
// codec.
str line_with_pt(const char* prefix, int pt, const str& rest)
{
    const int n = int(std::strlen(prefix));
    str line;
    line.reserve(n + 12 + rest.length());
    line.append_bytes(prefix, n);
    char digits[12];
    const int k = std::snprintf(digits, sizeof digits, "%d", pt);
    line.append_bytes(digits, k);
    line.append_char(' ');
    line.append(rest);
    return line;
}

void add_codec_lines(const call_port& port, sdp_media& m)
{
    std::set<int> used;
    for (int codec : port.offer_codecs) {
        int pt = port.remote_payloads.pt_of(codec);
        // A payload type the peer put outside RTP's seven bits is no
        // mapping at all.
        if (pt > 127)
            pt = -1;
        if (pt < 0)
            pt = default_pt_of_codec(codec);
        // One payload type names one codec: a second codec on a number
        // already announced (the peer's map or a default colliding with
        // it) would make the section ambiguous.
        if (pt < 0 || !used.insert(pt).second)
            continue;
        str name = get_codec_name(codec);
        // Opus always carries its channel count in the rtpmap (RFC 7587).
        if (codec == codec_opus)
            name.append_cstr("/2");
        m.lines.push_back(line_with_pt("a=rtpmap:", pt, name));
        m.formats.push_back(str(pt, 1));
        switch (codec) {
        case codec_telephone_event: {
            static const str events("0-15");
            m.lines.push_back(line_with_pt("a=fmtp:", pt, events));
            break;
        }
        case codec_g729: {
            static const str no_annex_b("annexb=no");
            m.lines.push_back(line_with_pt("a=fmtp:", pt, no_annex_b));
            break;
        }
        case codec_opus:
            m.lines.push_back(line_with_pt(
                "a=fmtp:", pt,
                str("maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;stereo=0;"
                    "sprop-stereo=0;usedtx=0")));
            break;
        default:
            break;  // no format parameters
        }
    }
}

void add_ptime(const call_port& port, sdp_media& m)
{
    str ptime = port.ptime_text;
    if (ptime.is_empty() && srv_read_registry(setting::always_send_ptime) == "true")
        ptime = srv_read_registry(setting::packet_size);
    if (ptime.is_empty())
        return;
    str line("a=ptime:");
    line.append(ptime);
    m.lines.push_back(line);
}

void add_rtcp_xr(const call_port& port, sdp_media& m)
{
    if (!port.offer_rtcp_xr)
        return;
    const struct {
        bool on;
        const char* text;
    } metrics[] = {
        {port.xr_loss_rle, "pkt-loss-rle"},
        {port.xr_dup_rle, "pkt-dup-rle"},
        {port.xr_rcpt_times, "pkt-rcpt-times"},
        {port.xr_rcvr_rtt, "rcvr-rtt=all"},
        {port.xr_stat_summary, "stat-summary=loss,dup,jitt"},
        {port.xr_voip_metrics, "voip-metrics"},
    };
    str line;
    for (const auto& metric : metrics) {
        if (!metric.on)
            continue;
        line.append_cstr(line.is_empty() ? "a=rtcp-xr:" : " ");
        line.append_cstr(metric.text);
    }
    if (!line.is_empty())
        m.lines.push_back(line);
}

// Our direction mirrors the peer's: what it only sends we only receive. The
// last audio section of the peer that restricts the direction decides.
str answer_direction(const call_port& port)
{
    str d("sendrecv");
    for (const sdp_media& remote : port.remote_sdp.media) {
        if (remote.media_type != "audio")
            continue;
        if (remote.direction == "a=sendonly")
            d = "recvonly";
        else if (remote.direction == "a=recvonly")
            d = "sendonly";
        else if (remote.direction == "a=inactive")
            d = "inactive";
    }
    return d;
}

void add_ice(call_port& port, sdp_media& m)
{
    if (!trunk_wants_ice(port.trunk))
        return;
    // Browsers drop a session whose credentials change without an ICE
    // restart, so the pair is drawn once and repeated.
    if (port.local_ice_ufrag.is_empty() || port.local_ice_pwd.is_empty()) {
        port.local_ice_ufrag = random_ice_text(16);
        port.local_ice_pwd = random_ice_text(24);
    }
    m.lines.push_back(str("a=ice-ufrag:") + port.local_ice_ufrag);
    m.lines.push_back(str("a=ice-pwd:") + port.local_ice_pwd);
    str rtp("a=candidate:1 1 UDP ");
    rtp.append(str(host_candidate_priority(1), 1));
    rtp.append_cstr(" {x-pre-adrs} {x-pre-lport} typ host");
    m.lines.push_back(rtp);
    str rtcp("a=candidate:1 2 UDP ");
    rtcp.append(str(host_candidate_priority(2), 1));
    rtcp.append_cstr(" {x-pre-adrs} {x-pre-cport} typ host");
    m.lines.push_back(rtcp);
}

// The format words and lines written here stay for the length of the call;
// built one by one, each holds a block of its own (a header and a size class
// for some twenty bytes). Copied into one block, they view it together.
void pack_section(sdp_media& m)
{
    int total = 0;
    for (const str& word : m.formats)
        total += word.length();
    for (const str& line : m.lines)
        total += line.length();
    if (total == 0)
        return;
    str all;
    all.reserve(total);
    for (const str& word : m.formats)
        all.append(word);
    for (const str& line : m.lines)
        all.append(line);
    int offset = 0;
    for (str& word : m.formats) {
        const int n = word.length();
        word = all.substr(offset, n);
        offset += n;
    }
    for (str& line : m.lines) {
        const int n = line.length();
        line = all.substr(offset, n);
        offset += n;
    }
    m.formats.shrink_to_fit();
    m.lines.shrink_to_fit();
}

}  // namespace

str port_crypto_line(const call_port& port)
{
    return sdes_crypto_line(port.crypto_tag, port.crypto_suite, port.srtp_send_key);
}

void write_port_sdp(call_port& port)
{
    for (sdp_media& m : port.local_sdp.media) {
        if (m.media_type != "audio")
            continue;
        m.formats.clear();
        m.lines.clear();
        if (!port.srtp_send_key.is_empty() && port.srtp_mode != "false") {
            m.lines.push_back(port_crypto_line(port));
            m.protocol = port.media_profile;
        }
        add_codec_lines(port, m);
        add_ptime(port, m);
        add_rtcp_xr(port, m);
        m.lines.push_back(str("a=") + answer_direction(port));
        add_ice(port, m);
        pack_section(m);
    }
}

void write_crypto_lines(call_port& port)
{
    for (sdp_media& m : port.local_sdp.media) {
        if (m.media_type != "audio")
            continue;
        for (str& line : m.lines) {
            if (line.left(9) == "a=crypto:") {
                line = port_crypto_line(port);
                break;
            }
        }
    }
}

void restart_port_ice(call_port& port)
{
    port.local_ice_ufrag = str();
    port.local_ice_pwd = str();
}
