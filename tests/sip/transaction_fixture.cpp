#include "transaction_fixture.h"

#include "core/mutex.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "net/dns_servers.h"
#include "net/network_flags.h"
#include "server/srv_threads.h"
#include "sip/dns_resolver.h"
#include <fstream>
#include <unistd.h>
#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/cseq_table.h"
#include "sip/packet_assembly.h"
#include "sip/send_events.h"
#include "sip/transaction.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "system/threads.h"

namespace {
// No test reaches the DNS servers of the machine: the resolver is pointed
// at loopback port 9, where nothing answers, and names a test routes are
// put into the cache first.
void isolate_resolver()
{
    static std::string path;
    if (path.empty()) {
        std::string pattern = process_scratch_pattern("pbx-transaction-test");
        const int fd = mkstemp(pattern.data());
        if (fd >= 0)
            close(fd);
        path = pattern;
        std::ofstream(path) << "nameserver 127.0.0.1\n";
    }
    dns_query_port = 9;
    set_resolv_conf_path(str(path.c_str()));
    set_dns_servers(str());
    reset_resolver();
}
}  // namespace

void reset_resolver()
{
    dns_resolver& r = server_dns_resolver;
    r.pending.clear();
    r.pending_by_name.clear();
    r.cache.clear();
    r.servers.clear();
    r.current_server.clear();
}

void cache_answer(const char* name, int type, const char* value)
{
    server_dns_resolver.add_cache(str(name), str(value), 300, type, false);
}

void transaction_test::SetUp()
{
    start_log_capture();
    isolate_resolver();
    network_use_ipv4 = true;
    network_use_ipv6 = true;
    event_queue.mutex.lock("transaction_test", 1);
    event_queue.events.clear();
    event_queue.mutex.unlock("transaction_test", 2);
    srv_run_mutex.lock("transaction_test", 1);
    locked = true;
    clear_pending_packets();
    cseq_table.clear();
    free_ports();
}

void transaction_test::TearDown()
{
    reset_resolver();
    clear_pending_packets();
    cseq_table.clear();
    free_ports();
    if (locked)
        srv_run_mutex.unlock("transaction_test", 2);
    stop_log_capture();
}

std::vector<posted_packet> transaction_test::take_posted()
{
    event_queue.mutex.lock("take_posted", 1);
    std::vector<str> events;
    events.swap(event_queue.events);
    event_queue.mutex.unlock("take_posted", 2);
    std::vector<posted_packet> out;
    for (str outer : events) {
        int tag = 0;
        str value;
        while (tlv_decode_next(outer, tag, value)) {
            if (tag != evt_send_sip_packet && tag != evt_keep_connection)
                continue;
            posted_packet p;
            p.tag = tag;
            str rest = value;
            int t = 0;
            str e;
            while (tlv_decode_next(rest, t, e)) {
                switch (t) {
                case send_tag_call_port: p.call_port = e.to_int(); break;
                case send_tag_domain: p.domain = e.to_int(); break;
                case send_tag_media_port: p.media_port = e.to_int(); break;
                case send_tag_connection: p.connection = e; break;
                case send_tag_address: p.destination.ip = e; break;
                case send_tag_port: p.destination.port = e.to_int(); break;
                case send_tag_transport: p.transport = e; break;
                case send_tag_packet: p.pieces = e; break;
                case send_tag_cseq_method: p.cseq_method = e; break;
                case send_tag_target_host: p.target_host = e; break;
                case send_tag_trusted: p.trusted = e == "true"; break;
                case send_tag_trunk: p.trunk = e; break;
                case send_tag_display_name: p.name = e; break;
                case send_tag_number: p.number = e; break;
                case send_tag_call_id: p.call_id = e; break;
                case send_tag_seconds: p.seconds = e.to_int(); break;
                default: ADD_FAILURE() << "unexpected element " << t; break;
                }
            }
            if (!p.pieces.is_empty()) {
                str method;
                const str transport = p.transport.is_empty() ? str("udp") : p.transport;
                p.text = assemble_sip_packet(p.pieces, ipv4("192.0.2.200", 5060), str(), transport, method);
            }
            out.push_back(p);
        }
    }
    return out;
}

pending_packet_ptr transaction_test::record_of(const str& call_id, int n)
{
    auto range = pending_packets.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (n-- == 0)
            return it->second;
    return pending_packet_ptr();
}

void transaction_test::fire(timeout& t)
{
    ASSERT_TRUE(t.is_armed());
    callback_argument work = t.work;
    t.clear();
    work.invoke();
}

sip_message outgoing_request(const char* method, const char* uri, const char* call_id)
{
    name_addr from(str("\"Alice\" <sip:alice@pbx.example.com>"));
    from.set_tag(str("ftag1"));
    name_addr to(str("<sip:bob@example.net>"));
    sip_message m = sip_message::make_request(str(method), from, to, str(call_id), str(method));
    m.request_uri.assign(str(uri));
    return m;
}

sip_message received(const std::string& text, const ip_address& source)
{
    sip_message m(str(text.data(), int(text.size())));
    m.remote = source;
    m.transport = sip_transport(1);
    m.connection = str("udp:0");
    return m;
}

ip_address ipv4(const char* text, int port)
{
    return ip_address(parse_ip(str(text)), port);
}

std::string header_of(const str& text, const char* name)
{
    const std::string t = to_std(text);
    const std::string key = std::string("\r\n") + name + ": ";
    const size_t at = t.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return t.substr(start, t.find("\r\n", start) - start);
}

std::string start_line_of(const str& text)
{
    const std::string t = to_std(text);
    return t.substr(0, t.find("\r\n"));
}

void take_port(int index, const char* call_id)
{
    call_port* port = get_call_port(index);
    port->index = index;
    port->call_id = str(call_id);
    if (*call_id)
        call_port_map.emplace(str(call_id), index);
}

void free_ports()
{
    call_port_map.clear();
    for (int i = 0; i < 1024; i++) {
        get_call_port(i)->index = -1;
        get_call_port(i)->call_id = str();
    }
}
