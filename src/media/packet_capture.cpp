// Ownership: pcap_captures and the ports' capture fields belong to the
// server half and are touched only under srv_run_mutex; the bytes leave
// through the media file queue, which the RTP thread hands to the media
// file thread.
#include "media/packet_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/log.h"
#include "core/mutex.h"
#include "media/call_port.h"
#include "media/media_file.h"
#include "media/port_media.h"
#include "system/threads.h"

std::map<int, pcap_capture> pcap_captures;

namespace {

constexpr int64_t flush_threshold = 16384;
constexpr int64_t per_packet_overhead = 50;
// The backlog of a port without a capture lives as long as the call; a
// long call that never captures must not grow it without end.
constexpr size_t max_backlog_packets = 256;
constexpr int64_t max_backlog_bytes = int64_t(1) << 20;

// RFC 1071 sum of big-endian 16-bit words; an odd last byte is the high
// byte of a word.
uint32_t add_words(uint32_t sum, const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (i < n)
        sum += uint32_t(p[i]) << 8;
    return sum;
}

uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    const uint16_t result = uint16_t(~sum & 0xffff);
    return result == 0 ? 0xffff : result;
}

// The address bytes as the frame carries them: 4 or 16, short ones padded
// so that a damaged address never reads past its bytes.
str address_bytes(const ip_address& address, int size)
{
    str out;
    for (int i = 0; i < size; i++)
        out.append_char(i < address.ip.length() ? char(address.ip.bytes()[i]) : 0);
    return out;
}

int64_t capture_backlog_bytes(const call_port& port)
{
    return port.sip_backlog.text_bytes();
}

// Address bytes of a kept packet: at most 16 (IPv6), so that the length
// fits its byte; anything longer is not an address the capture can frame.
int backlog_address_length(const ip_address& address)
{
    return address.ip.length() <= 16 ? address.ip.length() : 0;
}

unsigned char* put_backlog_address(unsigned char* at, const ip_address& address)
{
    const int n = backlog_address_length(address);
    *at++ = static_cast<unsigned char>(n);
    if (n > 0)
        memcpy(at, address.ip.bytes(), size_t(n));
    store_le32(at + n, uint32_t(address.port));
    return at + n + 4;
}

ip_address get_backlog_address(const str& packed, int& offset)
{
    const unsigned char* at = packed.bytes() + offset;
    const int n = at[0];
    ip_address address(str(at + 1, n), int32_t(load_le32(at + 1 + n)));
    offset += 1 + n + 4;
    return address;
}

}  // namespace

str pcap_global_header()
{
    str out;
    append_le32(out, 0xa1b2c3d4u);
    append_le16(out, 2);
    append_le16(out, 4);
    append_le32(out, 0);       // time zone
    append_le32(out, 0);       // accuracy
    append_le32(out, 65535);   // snapshot length
    append_le32(out, 1);       // Ethernet
    return out;
}

str pcap_record(int64_t capture_us, const pcap_packet& packet)
{
    const bool v6 = packet.source.ip.length() == 16;
    const uint32_t payload = uint32_t(packet.payload.length());
    const uint32_t length = payload + (v6 ? 62 : 42);
    str out;
    out.reserve(int(length + 16));
    append_le32(out, uint32_t(capture_us / 1000000));
    append_le32(out, uint32_t(capture_us % 1000000));
    append_le32(out, length);
    append_le32(out, length);

    for (int i = 0; i < 12; i++)
        out.append_char(0);
    append_be16(out, v6 ? 0x86dd : 0x0800);

    const str source = address_bytes(packet.source, v6 ? 16 : 4);
    const str destination = address_bytes(packet.destination, v6 ? 16 : 4);
    const uint32_t udp_length = payload + 8;
    uint16_t udp_checksum = 0;
    if (v6) {
        out.append_char(0x60);
        out.append_char(0);
        out.append_char(0);
        out.append_char(0);
        append_be16(out, udp_length);
        out.append_char(17);
        out.append_char(1);
        out.append(source);
        out.append(destination);
        // RFC 2460 section 8.1: the pseudo-header, then the UDP header with a
        // zero checksum, then the payload.
        uint32_t sum = add_words(0, source.bytes(), 16);
        sum = add_words(sum, destination.bytes(), 16);
        sum += udp_length >> 16;
        sum += udp_length & 0xffff;
        sum += 17;
        sum += uint32_t(packet.source.port & 0xffff);
        sum += uint32_t(packet.destination.port & 0xffff);
        sum += udp_length & 0xffff;
        sum = add_words(sum, packet.payload.bytes(), size_t(payload));
        udp_checksum = fold(sum);
    } else {
        str header;
        header.append_char(0x45);
        header.append_char(0);
        append_be16(header, payload + 28);
        append_be16(header, 0);   // identification
        header.append_char(0x40);
        header.append_char(0);
        header.append_char(64);
        header.append_char(17);
        append_be16(header, 0);
        header.append(source);
        header.append(destination);
        // RFC 791 header checksum over the header with the field at zero.
        const uint16_t checksum = fold(add_words(0, header.bytes(), 20));
        out.append_bytes(header.bytes(), 10);
        append_be16(out, checksum);
        out.append_bytes(header.bytes() + 12, 8);
    }
    append_be16(out, uint32_t(packet.source.port & 0xffff));
    append_be16(out, uint32_t(packet.destination.port & 0xffff));
    append_be16(out, udp_length);
    append_be16(out, udp_checksum);
    out.append(packet.payload);
    return out;
}

void pcap_writer::open(int32_t domain, const str& name)
{
    if (name == file_name)
        return;
    close();
    log_domain = domain;
    file_name = name;
    new_file = true;
}

void pcap_writer::add_packet(const str& payload, const ip_address& source, const ip_address& destination,
                             time_ns time)
{
    if (start_wall_ms == 0) {
        start_wall_ms = time_ms::now().value;
        start_time = time;
    }
    const int64_t offset_ns = time.value - start_time.value;
    const int64_t offset_us = offset_ns >= 0 ? (offset_ns + 500) / 1000 : -((-offset_ns + 500) / 1000);
    int64_t capture_us = int64_t(start_wall_ms) * 1000 + offset_us;
    if (source.is_empty() || destination.is_empty())
        return;
    while (packets.count(capture_us))
        capture_us++;
    packets[capture_us] = pcap_packet{source, destination, payload};
    buffered_bytes += payload.length() + per_packet_overhead;
    if (buffered_bytes > flush_threshold)
        flush(false);
}

void pcap_writer::flush(bool finish)
{
    if (file_name.is_empty())
        return;
    str output;
    if (new_file && !packets.empty())
        output = pcap_global_header();
    for (const auto& [capture_us, packet] : packets)
        output.append(pcap_record(capture_us, packet));
    // One request when it fits the thread's buffer, as it does for the
    // usual batch; a batch holding a very large packet goes in pieces.
    int offset = 0;
    bool create = new_file;
    do {
        const int piece = std::min(output.length() - offset, media_file_piece);
        const bool last = offset + piece >= output.length();
        // A file already started gets its finishing request even with
        // nothing left to add; a capture that caught nothing makes no file.
        if (output.length() > 0 || (finish && !new_file)) {
            append_something(log_domain, str(), file_name, output.substr(offset, piece), wav_codec::raw, create,
                             finish && last, 0);
        }
        create = false;
        offset += piece;
    } while (offset < output.length());
    if (output.length() > 0)
        new_file = false;
    packets.clear();
    buffered_bytes = 0;
}

void pcap_writer::close()
{
    flush(true);
    start_wall_ms = 0;
    start_time = time_ns();
    packets.clear();
    buffered_bytes = 0;
    file_name = str();
    new_file = true;
}

void sip_backlog_list::clear()
{
    packed = str();
    room = 0;
    std::vector<str>().swap(shared);
    count = 0;
    texts = 0;
}

void sip_backlog_list::push_back(const str& text, const ip_address& source, const ip_address& destination,
                                 time_ns time, bool share_text)
{
    const int text_length = text.length();
    const int copied = share_text ? 0 : text_length;
    const int n = 8 + 5 + backlog_address_length(source) + 5 + backlog_address_length(destination) + 4 + copied;
    // The buffer grows by doubling, from room for a call's usual dozen
    // shared packets at once: grown by exactly each packet, every one
    // moved all the ones before it to a new block.
    if (packed.length() + n > room) {
        room = std::max(std::max(2 * room, packed.length() + n), first_room);
        packed.reserve(room);
    }
    unsigned char* at = packed.writable(n);
    for (int i = 0; i < 8; i++)
        at[i] = static_cast<unsigned char>(uint64_t(time.value) >> (8 * i));
    at = put_backlog_address(at + 8, source);
    at = put_backlog_address(at, destination);
    if (share_text) {
        store_le32(at, shared_text_flag | uint32_t(shared.size()));
        // A leg shares its INVITE, the answers, the ACK and the BYE: room
        // for them at once rather than growing by one, then two, then four.
        if (shared.empty())
            shared.reserve(8);
        shared.push_back(text);
    } else {
        store_le32(at, uint32_t(text_length));
        if (text_length > 0)
            memcpy(at + 4, text.bytes(), size_t(text_length));
    }
    count++;
    texts += text_length;
}

sip_backlog_entry sip_backlog_list::read(int& offset) const
{
    sip_backlog_entry entry;
    const unsigned char* at = packed.bytes() + offset;
    uint64_t time = 0;
    for (int i = 0; i < 8; i++)
        time |= uint64_t(at[i]) << (8 * i);
    entry.time = time_ns(int64_t(time));
    offset += 8;
    entry.source = get_backlog_address(packed, offset);
    entry.destination = get_backlog_address(packed, offset);
    const uint32_t length_field = load_le32(packed.bytes() + offset);
    offset += 4;
    if (length_field & shared_text_flag) {
        entry.text = shared[length_field & ~shared_text_flag];
        return entry;
    }
    const int text_length = int(length_field);
    entry.text = packed.substr(offset, text_length);
    offset += text_length;
    return entry;
}

sip_backlog_entry sip_backlog_list::operator[](size_t i) const
{
    int offset = 0;
    sip_backlog_entry entry;
    for (size_t k = 0; k <= i && k < size_t(count); k++)
        entry = read(offset);
    return entry;
}

void call_port::start_pcap(int number, const str& prefix)
{
    if (capture_level == number)
        return;
    if (capture_level > 0)
        pcap_close(*this);
    capture_level = number;
    if (number <= 0)
        return;
    pcap_capture& capture = pcap_captures[number];
    if (capture.ports.empty()) {
        PBX_LOG(fac_sip, 8, "Port %d: Start PCAP for %d", format_arg_int(index), format_arg_int(number));
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-%04x.pcap", unsigned(number));
        str name = prefix;
        name.append_cstr(suffix);
        capture.writer.open(log_domain, name);
    } else {
        PBX_LOG(fac_sip, 8, "Port %d: Join PCAP for %d", format_arg_int(index), format_arg_int(number));
    }
    capture.ports.insert(index);
    sip_backlog.for_each([&capture](const sip_backlog_entry& e) {
        capture.writer.add_packet(e.text, e.source, e.destination, e.time);
    });
    sip_backlog.clear();
}

void pcap_add_sip(call_port& port, const str& text, const ip_address& source, const ip_address& destination,
                  bool from_tls, bool keep_view)
{
    // Only a text from TLS is rewritten; any other is kept as it came.
    const str hidden = from_tls ? hide_log_secrets(text) : str();
    const str& shown = from_tls ? hidden : text;
    if (port.capture_level <= 0) {
        if (port.sip_backlog.size() >= max_backlog_packets ||
            capture_backlog_bytes(port) + shown.length() > max_backlog_bytes)
            return;
        port.sip_backlog.push_back(shown, source, destination, time_ns::now(), keep_view && !from_tls);
        return;
    }
    auto it = pcap_captures.find(port.capture_level);
    if (it != pcap_captures.end())
        it->second.writer.add_packet(shown, source, destination, time_ns::now());
}

void pcap_add_rtp(call_port& port, const str& packet, const ip_address& source, const ip_address& destination,
                  time_ns time)
{
    if (port.capture_level <= 0)
        return;
    auto it = pcap_captures.find(port.capture_level);
    if (it != pcap_captures.end())
        it->second.writer.add_packet(packet, source, destination, time);
}

void pcap_add_rtp(call_port& port, const str& packet, const ip_address& source, const ip_address& destination)
{
    pcap_add_rtp(port, packet, source, destination, time_ns::now());
}

void pcap_close(call_port& port)
{
    if (port.capture_level > 0) {
        auto it = pcap_captures.find(port.capture_level);
        if (it != pcap_captures.end()) {
            pcap_capture& capture = it->second;
            capture.ports.erase(port.index);
            if (capture.ports.empty()) {
                port.sip_backlog.for_each([&capture](const sip_backlog_entry& e) {
                    capture.writer.add_packet(e.text, e.source, e.destination, e.time);
                });
                capture.writer.close();
                pcap_captures.erase(it);
                if (!pcap_captures.empty())
                    PBX_LOG(fac_sip, 8, "%d open PCAP recordings", format_arg_int(int(pcap_captures.size())));
            }
        }
    }
    port.capture_level = 0;
    port.sip_backlog.clear();
}

