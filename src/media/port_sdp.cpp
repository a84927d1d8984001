#include "media/port_sdp.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/hooks.h"
#include "core/never_destroyed.h"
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

    // Appends the views to formats and lines.
    void finish(std::vector<str>& formats, std::vector<str>& lines)
    {
        if (items.empty())
            return;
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
        formats.reserve(formats.size() + format_count);
        lines.reserve(lines.size() + items.size() - format_count);
        int offset = 0;
        for (const item& i : items) {
            (i.format ? formats : lines).push_back(packed.substr(offset, i.length));
            offset += i.length;
        }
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
        // An audio section has a dozen or two formats and lines: room for
        // them at once rather than growing one by one.
        if (before == 0) {
            all.reserve(512);
            items.reserve(24);
        }
        write();
        items.push_back(item{format, all.length() - before});
        format_count += format ? 1 : 0;
    }

    void append_int(int value) { all.append_decimal(value); }

    str all;
    std::vector<item> items;
    size_t format_count = 0;
};

// A codec as the section announces it: its id and its payload type.
struct announced_codec {
    int codec;
    int pt;
    bool operator==(const announced_codec&) const = default;
};

// The directions an answer can take, as printed after "a=".
enum answer_word { answer_sendrecv, answer_recvonly, answer_sendonly, answer_inactive };
const char* const answer_words[] = {"sendrecv", "recvonly", "sendonly", "inactive"};

// Everything the shared part of an audio section (its formats, codec
// lines, ptime, rtcp-xr and direction) is written from: two ports with
// equal inputs announce the same bytes.
struct section_inputs {
    std::vector<announced_codec> codecs;
    str ptime;
    uint32_t rtcp_xr = 0;  // a bit per metric offered, in the line's order
    int direction = answer_sendrecv;
    bool operator==(const section_inputs&) const = default;
};

// The codecs of offer_codecs the section announces, in that order.
void read_codecs(const call_port& port, std::vector<announced_codec>& codecs)
{
    codecs.clear();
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
        codecs.push_back(announced_codec{codec, pt});
    }
}

void add_codec_lines(const std::vector<announced_codec>& codecs, section_writer& w)
{
    for (const auto& [codec, pt] : codecs) {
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

str ptime_of(const call_port& port)
{
    if (port.ptime_text.is_empty() && srv_registry_cell(setting::always_send_ptime) == "true")
        return srv_read_registry(setting::packet_size);
    return port.ptime_text;
}

const char* const rtcp_xr_metrics[] = {
    "pkt-loss-rle", "pkt-dup-rle", "pkt-rcpt-times", "rcvr-rtt=all", "stat-summary=loss,dup,jitt", "voip-metrics",
};

uint32_t rtcp_xr_bits(const call_port& port)
{
    if (!port.offer_rtcp_xr)
        return 0;
    const bool on[] = {port.xr_loss_rle,   port.xr_dup_rle,      port.xr_rcpt_times,
                       port.xr_rcvr_rtt,   port.xr_stat_summary, port.xr_voip_metrics};
    uint32_t bits = 0;
    for (size_t i = 0; i < std::size(on); i++)
        if (on[i])
            bits |= 1u << i;
    return bits;
}

void add_rtcp_xr(uint32_t bits, section_writer& w)
{
    str line;
    for (size_t i = 0; i < std::size(rtcp_xr_metrics); i++) {
        if (!(bits & (1u << i)))
            continue;
        line.append_cstr(line.is_empty() ? "a=rtcp-xr:" : " ");
        line.append_cstr(rtcp_xr_metrics[i]);
    }
    if (!line.is_empty())
        w.add_line(line);
}

// Our direction mirrors the peer's: what it only sends we only receive. The
// last audio section of the peer that restricts the direction decides.
int answer_direction(const call_port& port)
{
    int d = answer_sendrecv;
    for (const sdp_media& remote : port.remote_sdp.media) {
        if (remote.media_type != "audio")
            continue;
        if (remote.direction == "a=sendonly")
            d = answer_recvonly;
        else if (remote.direction == "a=recvonly")
            d = answer_sendonly;
        else if (remote.direction == "a=inactive")
            d = answer_inactive;
    }
    return d;
}

// The shared parts of the audio sections written last, each with the
// inputs it was written from. Ports with the same codecs and options
// announce the same bytes (a call's offer and its answer are two such
// kinds, and most calls of a system repeat them), so a port whose inputs
// match one takes views of it (the block is pinned and never moves) rather
// than writing and packing a dozen lines again. Caller holds srv_run_mutex.
struct shared_section {
    section_inputs inputs;
    std::vector<str> formats;
    std::vector<str> lines;
    uint64_t used = 0;  // when last taken; 0 = never written
};

struct shared_sections {
    static constexpr int count = 4;
    shared_section kept[count];
    section_inputs next;  // the inputs being compared, kept for their room
    uint64_t uses = 0;
};

never_destroyed<shared_sections> shared_sections_storage;

const shared_section& current_section(const call_port& port)
{
    shared_sections& all = shared_sections_storage.value;
    section_inputs& next = all.next;
    read_codecs(port, next.codecs);
    next.ptime = ptime_of(port);
    next.rtcp_xr = rtcp_xr_bits(port);
    next.direction = answer_direction(port);
    shared_section* oldest = &all.kept[0];
    for (shared_section& s : all.kept) {
        if (s.used != 0 && s.inputs == next) {
            s.used = ++all.uses;
            return s;
        }
        if (s.used < oldest->used)
            oldest = &s;
    }
    shared_section& s = *oldest;
    std::swap(s.inputs, next);
    section_writer w;
    add_codec_lines(s.inputs.codecs, w);
    if (!s.inputs.ptime.is_empty())
        w.add_line("a=ptime:", s.inputs.ptime);
    add_rtcp_xr(s.inputs.rtcp_xr, w);
    w.add_line("a=", str(answer_words[s.inputs.direction]));
    s.formats.clear();
    s.lines.clear();
    w.finish(s.formats, s.lines);
    s.used = ++all.uses;
    return s;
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
    const shared_section* shared = nullptr;
    for (sdp_media& m : port.local_sdp.media) {
        if (m.media_type != "audio")
            continue;
        if (!shared)
            shared = &current_section(port);
        // The crypto line first and the ICE lines last are the port's own.
        std::vector<str> lines;
        lines.reserve(shared->lines.size() + 5);
        if (!port.srtp_send_key.is_empty() && port.srtp_mode != "false") {
            lines.push_back(port_crypto_line(port));
            m.protocol = port.media_profile;
        }
        lines.insert(lines.end(), shared->lines.begin(), shared->lines.end());
        section_writer ice;
        add_ice(port, ice);
        std::vector<str> no_formats;
        ice.finish(no_formats, lines);
        m.formats = shared->formats;
        m.lines = std::move(lines);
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
