// Arbitrary bytes as what the transaction layer reads from peers and DNS:
// the top Via of a request it answers, NAPTR and SRV answers it routes by,
// and a digest challenge it answers with stored credentials. The parts are
// separated by NUL bytes. No query leaves: the resolver points at a port
// where nothing listens and its sockets stay closed.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

#include "net/dns_servers.h"
#include "server/srv_threads.h"
#include "sip/digest_answer.h"
#include "sip/dns_resolver.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

str part(const str& input, int n)
{
    int start = 0;
    for (int i = 0; i < n; i++) {
        const int at = input.substr_from(start).find_char('\0');
        if (at < 0)
            return str();
        start += at + 1;
    }
    const str rest = input.substr_from(start);
    const int end = rest.find_char('\0');
    return end < 0 ? rest : rest.left(end);
}

void reset_resolver()
{
    dns_resolver& r = server_dns_resolver;
    r.pending.clear();
    r.pending_by_name.clear();
    r.cache.clear();
}

void isolate_resolver()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char pattern[] = "/tmp/pbx-fuzz-routing-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0)
        close(fd);
    std::ofstream(pattern) << "nameserver 127.0.0.1\n";
    dns_query_port = 9;
    set_resolv_conf_path(str(pattern));
    set_dns_servers(str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    isolate_resolver();
    const str input(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));

    // A response to a request with the fuzzed top Via.
    const str request_text = str("OPTIONS sip:100@192.0.2.1 SIP/2.0\r\nVia: ") + part(input, 0) +
                             "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: fuzz\r\nCSeq: 1 OPTIONS\r\n\r\n";
    sip_message request(request_text);
    send_packet(sip_message::make_response(200, str("Ok"), request));

    // Routing through fuzzed NAPTR and SRV answers.
    server_dns_resolver.add_cache(str("n.fuzz.example"), part(input, 1), 60, dns_naptr, false);
    server_dns_resolver.add_cache(str("_sip._udp.n.fuzz.example"), part(input, 2), 60, dns_srv, false);
    name_addr from(str("<sip:a@b>"));
    from.set_tag(str("1"));
    sip_message m = sip_message::make_request(str("INVITE"), from, name_addr(str("<sip:c@d>")), str("fuzz-2"),
                                              str("INVITE"));
    m.request_uri.assign(str("sip:+4930@n.fuzz.example"));
    m.route_steps = str("naptr n.fuzz.example\r\nenum n.fuzz.example\r\nsrv udp _sip._udp.n.fuzz.example\r\n");
    send_packet(m);

    // A challenge answered with stored credentials.
    std::vector<str> www{part(input, 3)};
    answer_challenge(request, m, www, std::vector<str>(), str("alice"), str("secret"), -1);

    clear_pending_packets();
    reset_resolver();
    return 0;
}
