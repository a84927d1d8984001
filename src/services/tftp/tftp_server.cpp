#include "services/tftp/tftp_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/byte_order.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/never_destroyed.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/web_files.h"
#include "services/provisioning/pnp_operations.h"
#include "services/provisioning/template_expander.h"
#include "system/registry.h"
#include "system/resource_usage.h"

namespace {

never_destroyed<std::list<tftp_transfer>> transfers_storage;

constexpr int block_size = 512;
constexpr int idle_seconds = 60;
constexpr int resend_seconds = 1;
constexpr int max_sendings = 4;

tftp_transfer* find_transfer(int local_port)
{
    for (tftp_transfer& t : tftp_transfers)
        if (t.socket.get_local_port() == local_port)
            return &t;
    return nullptr;
}

void remove_transfer(const tftp_transfer* transfer)
{
    for (auto it = tftp_transfers.begin(); it != tftp_transfers.end(); ++it) {
        if (&*it == transfer) {
            tftp_transfers.erase(it);
            return;
        }
    }
}

void arm_idle_timer(tftp_transfer& t)
{
    t.idle_due = time_ns(time_ns::now().value + seconds_to_ns(idle_seconds));
    if (!t.idle_timer.is_armed())
        t.idle_timer.callback(job_queue, seconds_to_ns(idle_seconds),
                              callback_argument(tftp_close_port, t.socket.get_local_port()));
}

// (Re)sends the DATA packet in flight: at most four sendings, one second
// apart, then the transfer is dropped.
void send_last_packet(tftp_transfer& t)
{
    t.retries++;
    if (t.retries > max_sendings) {
        PBX_LOG(fac_prov, 3, "TFTP: Retransmit timeout on %s", format_arg_str(t.peer.to_string()));
        remove_transfer(&t);
        return;
    }
    t.socket.set_destination(t.peer);
    t.socket.send(t.last_packet);
    t.resend_due = time_ns(time_ns::now().value + seconds_to_ns(resend_seconds));
    if (!t.retransmit_timer.is_armed())
        t.retransmit_timer.callback(job_queue, seconds_to_ns(resend_seconds),
                                    callback_argument(tftp_resend, t.socket.get_local_port()));
}

bool room_for_transfer(const ip_address& source)
{
    if (int(tftp_transfers.size()) < tftp_max_transfers)
        return true;
    PBX_LOG(fac_prov, 3, "TFTP: %d transfers running, request from %s dropped", format_arg_int(tftp_max_transfers),
            format_arg_str(source.to_string()));
    return false;
}

str u16_bytes(uint16_t n)
{
    return str(char(n >> 8), char(n & 0xff));
}

// A write transfer's DATA: only the expected block is appended; the block
// before it (its ACK was lost) is acknowledged again.
void receive_block(tftp_transfer& t, const str& data)
{
    const uint16_t n = load_be16(data.bytes() + 2);
    if (t.received_complete || n == uint16_t(t.block - 1)) {
        tftp_send_ack(t, n);
        return;
    }
    if (n != t.block) {
        PBX_LOG(fac_prov, 7, "TFTP: Unexpected block %d for %s ignored", format_arg_int(n), format_arg_str(t.name));
        return;
    }
    const str payload = data.substr_from(4);
    t.received.append(payload);
    arm_idle_timer(t);
    if (payload.length() < block_size) {
        t.received_complete = 1;
        if (is_log_enabled(fac_prov, 6))
            log_add_message_global(fac_prov, 6, 0, format("TFTP: Receive %s:", format_arg_str(t.name)), t.received);
        if (ctrl_read_registry(setting::tftp_write) == "true") {
            if (is_safe_path(t.name))
                write_file(t.received, str("tftp/") + t.name);
            else
                PBX_LOG(fac_prov, 4, "TFTP: Refusing to store %s", format_arg_str(t.name));
        }
        tftp_send_ack(t, n);
        return;
    }
    tftp_send_ack(t, n);
    if (t.block == 65535) {
        // Block numbers would wrap: the file is larger than a plain
        // transfer can carry, so it is not stored.
        PBX_LOG(fac_prov, 4, "TFTP: %s exceeds 65535 blocks, transfer ended", format_arg_str(t.name));
        tftp_send_error(t.socket, 3, str("Disk full or allocation exceeded"), t.peer);
        remove_transfer(&t);
        return;
    }
    t.block++;
}

} // namespace

std::list<tftp_transfer>& tftp_transfers = transfers_storage.value;

tftp_transfer::~tftp_transfer()
{
    if (from_file && file_descriptor >= 0)
        ::close(file_descriptor);
    socket.close();
    idle_timer.clear();
    retransmit_timer.clear();
}

str text_before_nul(const str& bytes)
{
    const int at = bytes.find_char(0);
    return at < 0 ? str() : bytes.left(at);
}

void tftp_on_listener_packet(udp_socket& listener, const str& data, const ip_address& source)
{
    resource_usage_scope scope("TFTP", data);
    if (data.length() < 2 || data.at(0) != 0)
        return;
    switch (data.at(1)) {
    case 1:
        tftp_read_request(listener, data, source);
        break;
    case 2:
        tftp_write_request(listener, data, source);
        break;
    default:
        PBX_LOG(fac_prov, 9, "TFTP: Opcode %d ignored on a listener", format_arg_int(data.at(1)));
        break;
    }
}

void tftp_read_request(udp_socket& listener, const str& data, const ip_address& source)
{
    str name = text_before_nul(data.substr_from(2));
    name = name.trim_left_char('/').trim_left_char('\\');
    for (const tftp_transfer& t : tftp_transfers) {
        if (t.peer == source && t.name == name) {
            PBX_LOG(fac_prov, 7, "TFTP: Message repetition, dropping read request for %s", format_arg_str(name));
            return;
        }
    }
    if (!room_for_transfer(source))
        return;
    PBX_LOG(fac_prov, 8, "TFTP: Request for %s from %s", format_arg_str(name), format_arg_str(source.to_string()));
    if (tftp_serve_folder_file(name, source)) {
        PBX_LOG(fac_prov, 8, "TFTP: %s found in the TFTP folder", format_arg_str(name));
        return;
    }
    const tftp_device device = identify_tftp_device(name, str(), source);
    if (device.template_name.is_empty()) {
        tftp_send_error(listener, 1, str("File Not Found"), source);
        return;
    }
    std::map<str, str> properties;
    if (!device.mac.is_empty() && device.mac != "000000000000") {
        properties[str("mac")] = device.mac;
        const int row = tbl_macs.find_first(str("adr"), device.mac);
        if (row > 0) {
            const str rps = tbl_macs.get(row, str("rps"));
            if (!rps.is_empty())
                properties[str("rps")] = rps;
        }
    }
    properties[str("ip")] = source.ip;
    secret_map secrets;
    str date;
    const str text = get_file(device.template_name, date, 0, 0);
    const str content = pnp_expand_template(0, text, name, device.encoding, {}, properties, 0, secrets);
    if (is_log_enabled(fac_prov, 8))
        log_add_message_global(fac_prov, 8, 0,
                               format("TFTP: Generated %s for %s", format_arg_str(name), format_arg_str(device.mac)),
                               pnp_mask_secrets(content, secrets));
    tftp_start_text_transfer(content, source, name);
}

bool tftp_serve_folder_file(const str& name, const ip_address& source)
{
    if (!is_safe_path(name))
        return false;
    // The NUL that open() needs: str bytes end without one.
    const str path = str("tftp/") + name + str(char(0), 1);
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A folder (or anything else but a file) opens too, but holds nothing
    // to send: the name is asked of the model script as a missing file is.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    tftp_start_file_transfer(fd, source, name);
    return true;
}

namespace {

tftp_transfer& open_transfer(const ip_address& source, const str& name, const str& bind_address)
{
    tftp_transfer& t = tftp_transfers.emplace_back();
    t.peer = source;
    t.name = name;
    if (!t.socket.open(0, bind_address, true))
        PBX_LOG(fac_prov, 3, "TFTP: Could not open a transfer port for %s", format_arg_str(source.to_string()));
    PBX_LOG(fac_prov, 7, "Open TFTP port %d", format_arg_int(t.socket.get_local_port()));
    arm_idle_timer(t);
    return t;
}

str wildcard_for(const ip_address& source)
{
    return source.ip.length() == 16 ? str(char(0), 16) : str(char(0), 4);
}

} // namespace

void tftp_start_file_transfer(int file_descriptor, const ip_address& source, const str& name)
{
    tftp_transfer& t = open_transfer(source, name, wildcard_for(source));
    t.from_file = true;
    t.file_descriptor = file_descriptor;
    tftp_send_block(t);
}

void tftp_start_text_transfer(const str& content, const ip_address& source, const str& name)
{
    tftp_transfer& t = open_transfer(source, name, wildcard_for(source));
    t.pending = content;
    tftp_send_block(t);
}

namespace {

// The next block of a file transfer into to (block_size bytes of room);
// fewer bytes only at the end of the file (or at a read error, which ends
// the transfer as the end would).
int next_file_block(tftp_transfer& t, unsigned char* to)
{
    if (t.ahead_end - t.ahead_at < size_t(block_size) && !t.file_ended) {
        const size_t rest = t.ahead_end - t.ahead_at;
        if (t.ahead.size() < tftp_read_ahead)
            t.ahead.resize(tftp_read_ahead);
        if (rest > 0)
            memmove(t.ahead.data(), t.ahead.data() + t.ahead_at, rest);
        t.ahead_at = 0;
        t.ahead_end = rest;
        while (t.ahead_end < size_t(block_size) && !t.file_ended) {
            const ssize_t got = ::read(t.file_descriptor, t.ahead.data() + t.ahead_end, t.ahead.size() - t.ahead_end);
            if (got > 0)
                t.ahead_end += size_t(got);
            else
                t.file_ended = true;
        }
    }
    const size_t n = std::min(size_t(block_size), t.ahead_end - t.ahead_at);
    if (n > 0)
        memcpy(to, t.ahead.data() + t.ahead_at, n);
    t.ahead_at += n;
    return int(n);
}

} // namespace

void tftp_send_block(tftp_transfer& t)
{
    // The packet is put together in place and copied into its value once.
    unsigned char packet[4 + block_size];
    packet[0] = 0;
    packet[1] = 3;
    packet[2] = static_cast<unsigned char>(t.block >> 8);
    packet[3] = static_cast<unsigned char>(t.block & 0xff);
    int length = 0;
    if (t.from_file) {
        length = next_file_block(t, packet + 4);
    } else {
        const str data = t.pending.left(block_size);
        length = data.length();
        for (int i = 0; i < length; i++)
            packet[4 + i] = data.at(i);
        t.pending = t.pending.substr_from(length);
    }
    t.last_block_sent = length < block_size;
    arm_idle_timer(t);
    t.last_packet = str(packet, 4 + length);
    t.retries = 0;
    send_last_packet(t);
}

void tftp_resend(int local_port)
{
    resource_usage_scope scope("TFTP retransmit");
    tftp_transfer* t = find_transfer(local_port);
    if (t == nullptr)
        return;
    const int64_t early = t->resend_due.value - time_ns::now().value;
    if (early > 0) {
        // A newer block moved the due time: wait for the rest of it.
        t->retransmit_timer.callback(job_queue, early, callback_argument(tftp_resend, local_port));
        return;
    }
    send_last_packet(*t);
}

void tftp_close_port(int local_port)
{
    resource_usage_scope scope("Close TFTP port");
    tftp_transfer* t = find_transfer(local_port);
    if (t == nullptr)
        return;
    const int64_t early = t->idle_due.value - time_ns::now().value;
    if (early > 0) {
        t->idle_timer.callback(job_queue, early, callback_argument(tftp_close_port, local_port));
        return;
    }
    PBX_LOG(fac_prov, 7, "Close TFTP port %d", format_arg_int(local_port));
    remove_transfer(t);
}

void tftp_on_transfer_packet(tftp_transfer& t, const str& data, const ip_address& source)
{
    resource_usage_scope scope("TFTP", data);
    if (!(source == t.peer)) {
        // RFC 1350 section 4: a packet from a foreign transfer id is
        // answered with an error and does not disturb the transfer.
        PBX_LOG(fac_prov, 5, "TFTP: Datagram from %s on the transfer port of %s refused",
                format_arg_str(source.to_string()), format_arg_str(t.peer.to_string()));
        tftp_send_error(t.socket, 5, str("Unknown transfer ID"), source);
        t.socket.set_destination(t.peer);
        return;
    }
    if (data.length() < 4 || data.at(0) != 0)
        return;
    switch (data.at(1)) {
    case 4: {
        if (t.writing)
            return;
        if (load_be16(data.bytes() + 2) != t.block)
            return;
        if (!t.last_block_sent) {
            t.block++;
            tftp_send_block(t);
        } else {
            PBX_LOG(fac_prov, 8, "TFTP: Transfer finished successfully");
            remove_transfer(&t);
        }
        return;
    }
    case 3:
        if (!t.writing)
            return;
        receive_block(t, data);
        return;
    case 5: {
        const int code = load_be16(data.bytes() + 2);
        str message = data.substr_from(4);
        if (!message.is_empty() && message.at(message.length() - 1) == 0)
            message = message.left(message.length() - 1);
        PBX_LOG(fac_prov, code == 0 ? 9 : 5, "TFTP: Received error %d: %s", format_arg_int(code),
                format_arg_str(message));
        remove_transfer(&t);
        return;
    }
    default:
        return;
    }
}

void tftp_write_request(udp_socket& listener, const str& data, const ip_address& source)
{
    const str name = text_before_nul(data.substr_from(2));
    // A write that would not be stored is refused at once (RFC 1350 error
    // 2), rather than acknowledged block by block as if it were taken.
    const bool writes_on = ctrl_read_registry(setting::tftp_write).equals("true");
    if (!writes_on || !is_safe_path(name)) {
        PBX_LOG(fac_prov, 5, "TFTP: Write request for %s from %s refused: %s", format_arg_str(log_outside_text(name)),
                format_arg_str(source.to_string()),
                format_arg_cstr(writes_on ? "not a name inside the folder" : "writes are off (tftp_write)"));
        tftp_send_error(listener, 2, str("Access violation"), source);
        return;
    }
    if (!room_for_transfer(source))
        return;
    tftp_transfer& t = open_transfer(source, name, listener.get_local_address().ip);
    t.writing = true;
    tftp_send_ack(t, 0);
}

void tftp_send_ack(tftp_transfer& t, uint16_t block)
{
    t.socket.set_destination(t.peer);
    t.socket.send(str(char(0), char(4)) + u16_bytes(block));
}

void tftp_send_error(udp_socket& socket, int code, const str& message, const ip_address& destination)
{
    str packet(char(0), char(5));
    packet.append(str(char(0), char(code & 0xff)));
    packet.append(message);
    packet.append_char(0);
    socket.set_destination(destination);
    socket.send(packet);
}
