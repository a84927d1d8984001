#include "media/port_sdp.h"

#include <algorithm>
#include <vector>

#include "core/hooks.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/security/sdes.h"
#include "system/srv_registry.h"
#include "system/settings_table.h"

namespace {

str random_ice_text(int n)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str text;
    for (int i = 0; i < n; i++)
        text.append_char(alphabet[random_below(36)]);
    return text;
}

// The format words and lines of one section, written one after the other
// into one block: they stay for the length of the call, and each built on
// its own would hold a block of its own (a header and a size class for some
// twenty bytes). finish() hands out views of the block in written order.
class section_writer {
public:
    // An audio section has a dozen or two formats and lines: room for them
    // at once rather than growing one by one.
    section_writer() { items.reserve(24); }

    void add_line(const str& line) { add(false, [&] { all.append(line); }); }
    void add_line(const char* prefix, const str& rest)
    {
        add(false, [&] {
            all.append_cstr(prefix);
            all.append(rest);
        });
    }
    // prefix, the payload type, a blank and rest: "a=rtpmap:0 PCMU/8000".
    void add_pt_line(const char* prefix, int pt, const str& rest, const char* suffix = nullptr)
    {
        add(false, [&] {
            all.append_cstr(prefix);
            append_int(pt);
            all.append_char(' ');
            all.append(rest);
            if (suffix != nullptr)
                all.append_cstr(suffix);
        });
    }
    void add_format(int pt) { add(true, [&] { append_int(pt); }); }

    void finish(sdp_media& m)
    {
        // The section keeps its bytes for the call: they move to a block of
        // their own size rather than keep the room written in.
        str packed;
        packed.reserve(all.length());
        packed.append(all);
        all = str();
        // Pinned: the views leave together when the section goes (a reset,
        // the next offer), so moving the rest to a smaller block as each one
        // leaves would only copy bytes that are about to go as well.
        (void)packed.bytes();
        std::vector<str> formats, lines;
        formats.reserve(format_count);
        lines.reserve(items.size() - format_count);
        int offset = 0;
        for (const item& i : items) {
            (i.format ? formats : lines).push_back(packed.substr(offset, i.length));
            offset += i.length;
        }
        m.formats = std::move(formats);
        m.lines = std::move(lines);
    }

private:
    struct item {
        bool format;
        int length;
    };

    template <typename Write>
    void add(bool format, Write write)
    {
        const int before = all.length();
        if (before == 0)
            all.reserve(512);
        write();
        items.push_back(item{format, all.length() - before});
        format_count += format ? 1 : 0;
    }

    void append_int(int value) { all.append_decimal(value); }

    str all;
    std::vector<item> items;
    size_t format_count = 0;
};

void add_codec_lines(const call_port& port, section_writer& w)
{
    // Payload types already announced: 0..127 by number, any other a
    // default table might hold in a list.
    bool used[128] = {};
    std::vector<int> used_other;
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
        if (pt < 0)
            continue;
        if (pt <= 127) {
            if (used[pt])
                continue;
            used[pt] = true;
        } else {
            if (std::find(used_other.begin(), used_other.end(), pt) != used_other.end())
                continue;
            used_other.push_back(pt);
        }
        // Opus always carries its channel count in the rtpmap (RFC 7587).
        w.add_pt_line("a=rtpmap:", pt, get_codec_name(codec), codec == codec_opus ? "/2" : nullptr);
        w.add_format(pt);
        switch (codec) {
        case codec_telephone_event: {
            static const str events("0-15");
            w.add_pt_line("a=fmtp:", pt, events);
            break;
        }
        case codec_g729: {
            static const str no_annex_b("annexb=no");
            w.add_pt_line("a=fmtp:", pt, no_annex_b);
            break;
        }
        case codec_opus: {
            static const str opus_parameters(
                "maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;stereo=0;"
                "sprop-stereo=0;usedtx=0");
            w.add_pt_line("a=fmtp:", pt, opus_parameters);
            break;
        }
        default:
            break;  // no format parameters
        }
    }
}

void add_ptime(const call_port& port, section_writer& w)
{
    str ptime = port.ptime_text;
    if (ptime.is_empty() && srv_registry_cell(setting::always_send_ptime) == "true")
        ptime = srv_read_registry(setting::packet_size);
    if (ptime.is_empty())
        return;
    w.add_line("a=ptime:", ptime);
}

void add_rtcp_xr(const call_port& port, section_writer& w)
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
        w.add_line(line);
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

void add_ice(call_port& port, section_writer& w)
{
    if (!hooks::trunk_wants_ice(port.trunk))
        return;
    // Browsers drop a session whose credentials change without an ICE
    // restart, so the pair is drawn once and repeated.
    if (port.local_ice_ufrag.is_empty() || port.local_ice_pwd.is_empty()) {
        port.local_ice_ufrag = random_ice_text(16);
        port.local_ice_pwd = random_ice_text(24);
    }
    w.add_line("a=ice-ufrag:", port.local_ice_ufrag);
    w.add_line("a=ice-pwd:", port.local_ice_pwd);
    str rtp("a=candidate:1 1 UDP ");
    rtp.append(str(host_candidate_priority(1), 1));
    rtp.append_cstr(" {x-pre-adrs} {x-pre-lport} typ host");
    w.add_line(rtp);
    str rtcp("a=candidate:1 2 UDP ");
    rtcp.append(str(host_candidate_priority(2), 1));
    rtcp.append_cstr(" {x-pre-adrs} {x-pre-cport} typ host");
    w.add_line(rtcp);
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
        section_writer w;
        if (!port.srtp_send_key.is_empty() && port.srtp_mode != "false") {
            w.add_line(port_crypto_line(port));
            m.protocol = port.media_profile;
        }
        add_codec_lines(port, w);
        add_ptime(port, w);
        add_rtcp_xr(port, w);
        w.add_line("a=", answer_direction(port));
        add_ice(port, w);
        w.finish(m);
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
