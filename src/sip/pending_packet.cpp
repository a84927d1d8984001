#include "sip/pending_packet.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "sip/port_link.h"
#include "sip/sip_entry.h"
#include "sip/trunk_links.h"
#include "sip/user_agent.h"
#include "system/threads.h"

namespace {
never_destroyed<pending_packet_table> storage;
never_destroyed<pending_expiry_index> expiry_storage;

// Records older than this are swept out of the table: no transaction lives
// that long, so such an entry is a leak worth a log line.
constexpr int64_t expired_after_seconds = 600;
constexpr int32_t default_transaction_ms = 32000;
}  // namespace

pending_packet_table& pending_packets = storage.value;
pending_expiry_index& pending_expiry = expiry_storage.value;
uint32_t pending_link_count = 0;
uint32_t next_pending_packet_id = 1;

pending_packet::pending_packet() : id(next_pending_packet_id++), created(monotonic_now()), failure_reason("Not Found")
{
}

pending_packet_ptr::pending_packet_ptr(pending_packet* r) : record(r)
{
    if (record)
        record->ref_count++;
}

pending_packet_ptr::pending_packet_ptr(const pending_packet_ptr& other) : record(other.record)
{
    if (record)
        record->ref_count++;
}

pending_packet_ptr& pending_packet_ptr::operator=(const pending_packet_ptr& other)
{
    pending_packet* old = record;
    if (other.record)
        other.record->ref_count++;
    record = other.record;
    if (old && --old->ref_count == 0)
        delete old;
    return *this;
}

void pending_packet_ptr::release()
{
    if (!record)
        return;
    pending_packet* old = record;
    record = nullptr;
    if (--old->ref_count == 0)
        delete old;
}

int32_t transaction_timeout_ms(const sip_message& message)
{
    if (message.transaction_timeout < 1)
        return default_transaction_ms;
    // A time-out from a setting cannot overflow the millisecond count.
    const int64_t ms = int64_t(message.transaction_timeout) * 1000;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

void unlist_pending_entry(pending_packet_table::iterator entry)
{
    auto same = [&](pending_expiry_index::iterator e) { return e->second == entry; };
    auto range = pending_expiry.equal_range(entry->second->created.value);
    auto found = range.second;
    for (auto e = range.first; e != range.second; ++e)
        if (same(e)) {
            found = e;
            break;
        }
    if (found == range.second) {
        // The record's creation time was changed while it was listed: the
        // index entry is elsewhere, and must not outlive the table entry.
        for (auto e = pending_expiry.begin(); e != pending_expiry.end(); ++e)
            if (same(e)) {
                found = e;
                break;
            }
    }
    if (found != pending_expiry.end())
        pending_expiry.erase(found);
    pending_packets.erase(entry);
}

void link_pending_packet(const str& call_id, const pending_packet_ptr& packet)
{
    srv_run_mutex.must_own("link_pending_packet", 1);
    auto entry = pending_packets.emplace_hint(pending_packets.upper_bound(call_id), call_id, packet);
    pending_expiry.emplace(packet->created.value, entry);
    if (pending_link_count++ % 16 != 0)
        return;
    PBX_LOG(fac_sip, 7, "%d callids pending", format_arg_size(pending_packets.size()));
    const time_ns now = monotonic_now();
    // Oldest first: the walk stops at the first record young enough to stay.
    while (!pending_expiry.empty()) {
        const pending_packet_table::iterator oldest = pending_expiry.begin()->second;
        if (ns_diff_seconds(now, oldest->second->created) <= expired_after_seconds)
            break;
        if (is_log_enabled(fac_sip, 1))
            log_add_message_global(fac_sip, 1, 0, str("Found expired pending packet"),
                                   hide_log_secrets(oldest->second->wire_text));
        unlist_pending_entry(oldest);
    }
}

void erase_pending_packet(const pending_packet_ptr& packet, const str& call_id)
{
    srv_run_mutex.must_own("erase_pending_packet", 1);
    // The argument may be the table's own handle: hold the record while the
    // entry goes.
    const pending_packet_ptr held = packet;
    auto range = pending_packets.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == held) {
            unlist_pending_entry(it);
            break;
        }
    held->transaction_timer.clear();
    held->retransmit_timer.clear();
}

void pending_packet_timeout(const pending_packet_ptr& packet)
{
    srv_run_mutex.must_own("pending_packet_timeout", 1);
    pending_packet& p = *packet.get();
    const sip_message& m = p.message;
    if (!p.answered) {
        if (!m.is_request && m.cseq_method == sip_names::invite && m.status >= 200 && m.port >= 0 &&
            m.port < 1024) {
            PBX_LOG(fac_sip, 5, "Did not receive ACK, disconnecting call %s", format_arg_str(m.call_id));
            if (!call_port_connected(m.port))
                end_call_port_locally(m.port, str("timeout"));
            else
                send_hangup(m.port, str("timeout"));
        } else if (m.is_request && m.method != sip_names::ack) {
            sip_message response = sip_message::make_response(408, str("Request Timeout"), m);
            response.is_local = true;
            travel_backward(response);
        }
    }
    if (m.method == sip_names::discover && !m.trunk_name.is_empty())
        set_trunk_state(m.trunk_name, 4);
    erase_pending_packet(packet, m.call_id);
}

void fail_requests_to_unreachable(const ip_address& destination)
{
    srv_run_mutex.lock("fail_requests_to_unreachable", 1);
    // Collected first: the failure's way back may unlist other records.
    std::vector<std::pair<str, pending_packet_ptr>> failed;
    for (const auto& [call_id, packet] : pending_packets) {
        const pending_packet& p = *packet.get();
        const sip_message& m = p.message;
        if (p.answered || !m.is_request || m.method == sip_names::ack || !p.transport.is_udp() ||
            !(p.destination == destination))
            continue;
        failed.emplace_back(call_id, packet);
    }
    for (const auto& [call_id, packet] : failed) {
        const sip_message& m = packet->message;
        PBX_LOG(fac_sip, 5, "%s %s: %s is unreachable", format_arg_str(m.method), format_arg_str(call_id),
                format_arg_str(destination.to_string()));
        sip_message response = sip_message::make_response(503, str("Service Unavailable"), m);
        response.is_local = true;
        travel_backward(response);
        erase_pending_packet(packet, call_id);
    }
    srv_run_mutex.unlock("fail_requests_to_unreachable", 2);
}

void clear_pending_packets()
{
    // Disarmed first, so that no handle held by a timer keeps a record of
    // the emptied table alive.
    for (auto& entry : pending_packets) {
        entry.second->transaction_timer.clear();
        entry.second->retransmit_timer.clear();
    }
    pending_expiry.clear();
    pending_packets.clear();
}

void erase_port_transactions(const str& call_id, int port)
{
    auto range = pending_packets.equal_range(call_id);
    for (auto it = range.first; it != range.second;) {
        if (it->second->message.port != port) {
            ++it;
            continue;
        }
        it->second->transaction_timer.clear();
        it->second->retransmit_timer.clear();
        unlist_pending_entry(it++);
    }
}

void stop_call_retransmissions(const str& call_id)
{
    auto range = pending_packets.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        it->second->retransmit_timer.clear();
}
