#include "net/listeners.h"

#include "core/format.h"
#include "core/never_destroyed.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/hostport.h"
#include "net/interfaces.h"
#include "net/network_flags.h"
#include "net/tunnel_client.h"
#include "core/hooks.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/threads.h"

std::list<listen_port> listener_list;
std::list<udp_socket> snmp_sockets;
std::list<udp_socket> tftp_sockets;
std::list<udp_socket> syslog_sockets;
std::map<int, udp_socket> sip_udp_sockets;

namespace {
never_destroyed<timeout> http_port_timer_storage;
}
timeout& http_port_timer = http_port_timer_storage.value;

namespace {


constexpr int64_t http_port_period_ns = 120LL * 1000000000LL;

// The texts the UDP sets were last built from; built says the set was
// built at all (an empty text is a setting too).
struct udp_set_state {
    str text;
    bool built = false;
};
udp_set_state snmp_state;
udp_set_state tftp_state;
udp_set_state syslog_state;
udp_set_state sip_udp_state;

// Set when a reconcile opened or closed a socket of the main loop.
bool sockets_changed = false;

const str sip_multicast_group = str("\xe0\x00\x01\x4b", 4);   // 224.0.1.75

bool same_listener(const listen_port& port, int kind, bool secure, const ip_address& wanted)
{
    return port.kind == kind && port.secure == secure && port.get_port() == wanted.port &&
           port.get_address() == wanted.ip;
}

// The address bytes of an expanded entry, refusing text that is not an
// address: a name must not silently become the wildcard.
bool parse_entry_address(const str& text, str& address)
{
    const str host = text.field(0, '/');
    if (!is_address_literal(host)) {
        PBX_LOG(fac_general, 3, "Listener address %s is not an IP address", format_arg_str(log_outside_text(host)));
        return false;
    }
    address = parse_ip(host);
    return true;
}

// A port as a setting writes it: decimal digits only, 1 to 65535.
int port_number_of(const str& text)
{
    if (text.is_empty() || text.length() > 5 || !text.is_digits())
        return 0;
    const int port = text.to_int();
    return port >= 1 && port <= 65535 ? port : 0;
}

struct udp_set_texts {
    const char* name;            // in the log lines
};

struct udp_entry {
    ip_address address;
    bool usable = false;   // false: the address is no address literal
};

// The entries of a UDP setting; one that cannot be read is logged and left
// out (it opens nothing).
std::vector<udp_entry> udp_entries(const str& text, const udp_set_texts& set)
{
    std::vector<udp_entry> out;
    for (const ip_address& address : read_port_setting(text, set.name)) {
        udp_entry e;
        e.address = address;
        e.usable = true;
        out.push_back(e);
    }
    return out;
}

bool holds_socket(const std::list<udp_socket>& sockets, const ip_address& address)
{
    for (const udp_socket& socket : sockets)
        if (socket.get_local_port() == address.port && socket.get_local_address().ip == address.ip)
            return true;
    return false;
}

// A changed text rebuilds the set; the same text opens only the entries
// whose port was taken before (retried as the TCP listeners are), leaving
// the open sockets alone.
void rebuild_udp_list(std::list<udp_socket>& sockets, udp_set_state& state, int setting, const udp_set_texts& set)
{
    const str text = ctrl_read_registry(setting);
    const bool rebuild = !state.built || text != state.text;
    state.text = text;
    state.built = true;
    if (rebuild && !sockets.empty()) {
        sockets.clear();
        sockets_changed = true;
    }
    for (const udp_entry& entry : udp_entries(text, set)) {
        if (!rebuild && entry.usable && holds_socket(sockets, entry.address))
            continue;
        udp_socket& socket = sockets.emplace_back();
        if (!entry.usable || !socket.open(entry.address.port, entry.address.ip, true))
            PBX_LOG(fac_general, 0, "Could not open UDP port %d for %s", format_arg_int(entry.address.port),
                    format_arg_cstr(set.name));
        if (!socket.is_open())
            sockets.pop_back();
        else
            sockets_changed = true;
    }
}

} // namespace

bool read_port_entry(const str& entry, ip_address& out, bool& every_address)
{
    every_address = false;
    const int port = port_number_of(entry);
    if (port != 0) {
        every_address = true;
        out = ip_address(str(), port);
        return true;
    }
    // "address:port" or "[v6]:port": the port follows the last colon, and
    // an IPv6 address only counts inside brackets (else its colons would
    // be read as the port's).
    const int colon = entry.rfind(str(":"));
    if (colon <= 0)
        return false;
    str host = entry.left(colon);
    const int entry_port = port_number_of(entry.substr_from(colon + 1));
    if (entry_port == 0)
        return false;
    const bool bracketed = host.length() > 2 && host.at(0) == '[' && host.at(host.length() - 1) == ']';
    if (bracketed) {
        host = host.substr(1, host.length() - 2);
        if (host.find_char(':') < 0 || !is_address_literal(host))
            return false;
    } else if (host.find_char(':') >= 0 || !is_address_literal(host)) {
        return false;
    }
    const str address = parse_ip(host);
    if (address.length() != (bracketed ? 16 : 4))
        return false;
    out = ip_address(address, entry_port);
    return true;
}

std::vector<ip_address> read_port_setting(const str& text, const char* name)
{
    std::vector<ip_address> out;
    for (int i = 0;; i++) {
        const str entry = text.field(i, ' ');
        if (entry.is_empty())
            break;
        ip_address address;
        bool every_address = false;
        if (!read_port_entry(entry, address, every_address)) {
            PBX_LOG(fac_general, 3, "%s: \"%s\" is no port, address:port or [address]:port; nothing opened for it",
                    format_arg_cstr(name), format_arg_str(log_outside_text(entry)));
            continue;
        }
        if (!every_address) {
            out.push_back(address);
            continue;
        }
        if (network_use_ipv4)
            out.push_back(ip_address(ipv4_any, address.port));
        if (network_use_ipv6)
            out.push_back(ip_address(ipv6_any, address.port));
    }
    return out;
}

std::vector<str> expand_port_list(const str& text)
{
    std::vector<str> out;
    for (const ip_address& address : read_port_setting(text, "Port setting"))
        out.push_back(format("%s/%d", format_arg_str(ip_to_string(address.ip, true)), format_arg_int(address.port)));
    return out;
}

bool parse_listener_entry(const str& text, bool secure, ip_address& out)
{
    (void)secure;
    const int port = port_number_of(text.field(1, '/'));
    if (port == 0) {
        PBX_LOG(fac_general, 3, "HTTP: Port number %s is invalid; nothing opened for it",
                format_arg_str(log_outside_text(text.field(1, '/'))));
        return false;
    }
    out = ip_address(str(), port);
    return parse_entry_address(text, out.ip);
}

void http_set_port2(const str& text, bool secure, int kind)
{
    const std::vector<str> wanted_texts = expand_port_list(text);
    std::vector<ip_address> wanted;
    std::vector<bool> usable;
    for (const str& entry : wanted_texts) {
        ip_address address;
        usable.push_back(parse_listener_entry(entry, secure, address));
        wanted.push_back(address);
    }
    for (auto it = listener_list.begin(); it != listener_list.end();) {
        bool keep = it->kind != kind || it->secure != secure;
        for (size_t i = 0; i < wanted.size() && !keep; i++)
            keep = usable[i] && same_listener(*it, kind, secure, wanted[i]);
        if (keep) {
            ++it;
            continue;
        }
        PBX_LOG(fac_general, 0, "Removing TCP port %d", format_arg_int(it->get_port()));
        it = listener_list.erase(it);
        sockets_changed = true;
    }
    for (size_t i = 0; i < wanted.size(); i++) {
        if (!usable[i]) {
            PBX_LOG(fac_general, 0, "Could not open TCP port %d", format_arg_int(wanted[i].port));
            continue;
        }
        bool present = false;
        for (const listen_port& port : listener_list)
            present = present || same_listener(port, kind, secure, wanted[i]);
        if (present)
            continue;
        ctrl_run_mutex.must_own("http_set_port2", 1);
        listen_port& port = listener_list.emplace_back();
        port.secure = secure;
        port.kind = kind;
        if (!port.open(wanted[i].port, wanted[i].ip))
            PBX_LOG(fac_general, 0, "Could not open TCP port %d", format_arg_int(wanted[i].port));
        if (port.get_fd() < 0)
            listener_list.pop_back();
        else
            sockets_changed = true;
    }
}

void http_set_port()
{
    ctrl_run_mutex.must_own("http_set_port", 1);
    resource_usage_scope scope("Set HTTP port");
    const str http = ctrl_read_registry(setting::ip_http_port);
    const str https = ctrl_read_registry(setting::ip_https_port);
    const str ldap = ctrl_read_registry(setting::ip_ldap_port);
    const str ldaps = ctrl_read_registry(setting::ip_ldaps_port);
    const str sip_tcp = ctrl_read_registry(setting::ip_sip_tcp_port);
    const str sip_tls = ctrl_read_registry(setting::ip_sip_tls_port);
    const str ftp = ctrl_read_registry(setting::ip_ftp_port);
    if (http.is_empty() && https.is_empty())
        PBX_LOG(fac_general, 0, "Web access(HTTP/HTTPS) to the PBX is not available");
    if (ldap.is_empty())
        PBX_LOG(fac_general, 1, "LDAP to the PBX is not available");
    http_set_port2(http, false, listener_web);
    http_set_port2(https, true, listener_web);
    http_set_port2(ldap, false, listener_ldap);
    http_set_port2(ldaps, true, listener_ldap);
    http_set_port2(sip_tcp, false, listener_sip);
    http_set_port2(sip_tls, true, listener_sip);
    http_set_port2(ftp, false, listener_ftp);
    // The UDP sets already built get the same retry: a port that was taken
    // at start (SIP 5060 held briefly by another program) opens once free.
    if (snmp_state.built)
        set_snmp_port();
    if (syslog_state.built)
        set_syslog_port();
    if (tftp_state.built)
        set_tftp_port();
    if (sip_udp_state.built)
        set_sip_udp_ports();
    if (hooks::retry_dhcp_monitor())
        sockets_changed = true;
    ctrl_run_mutex.must_own("http_set_port", 2);
    // From the job thread the main loop is waiting on the old set: it is
    // woken to close what went (no poll may hold it) and watch what came.
    if (sockets_changed)
        hooks::wake_main_loop();
    sockets_changed = false;
    http_port_timer.callback(job_queue, http_port_period_ns, callback_argument(http_set_port));
}

void set_snmp_port()
{
    ctrl_run_mutex.must_own("set_snmp_port", 1);
    rebuild_udp_list(snmp_sockets, snmp_state, setting::ip_snmp_port, udp_set_texts{"SNMP"});
}

void set_tftp_port()
{
    ctrl_run_mutex.must_own("set_tftp_port", 1);
    rebuild_udp_list(tftp_sockets, tftp_state, setting::ip_tftp_port, udp_set_texts{"TFTP"});
}

void set_syslog_port()
{
    ctrl_run_mutex.must_own("set_syslog_port", 1);
    rebuild_udp_list(syslog_sockets, syslog_state, setting::ip_syslog_port, udp_set_texts{"SYSLOG"});
}

void set_sip_udp_ports()
{
    ctrl_run_mutex.must_own("set_sip_udp_ports", 1);
    const str text = ctrl_read_registry(setting::ip_sip_udp_port);
    // The same text fills only the gaps that a taken port left (the index
    // names the socket in connection ids, so the open ones stay as they are).
    const bool rebuild = !sip_udp_state.built || text != sip_udp_state.text;
    sip_udp_state.text = text;
    sip_udp_state.built = true;
    if (rebuild && !sip_udp_sockets.empty()) {
        sip_udp_sockets.clear();
        sockets_changed = true;
    }
    int index = 0;
    for (const udp_entry& entry : udp_entries(text, udp_set_texts{"SIP"})) {
        const int port = entry.address.port;
        if (!rebuild && sip_udp_sockets.count(index)) {
            index++;
            continue;
        }
        udp_socket& socket = sip_udp_sockets[index];
        if (!entry.usable || !socket.open(port, entry.address.ip, true))
            PBX_LOG(fac_general, 0, "Could not open UDP port %d for SIP", format_arg_int(port));
        if (!socket.is_open()) {
            sip_udp_sockets.erase(index++);
            continue;
        }
        sockets_changed = true;
        socket.set_tos(ctrl_read_registry(setting::tos_sip));
        // A phone gone without unregistering draws an ICMP error for the
        // request sent to it: kept, it ends the request at once.
        if (!socket.keep_send_errors())
            PBX_LOG(fac_general, 5, "UDP port %d for SIP does not keep send errors", format_arg_int(port));
        // Phones that look for a provisioning server by multicast send to
        // the SIP group on the standard port.
        if (port == 5060 && ctrl_read_registry(setting::ip_dhcp_monitor) == "67" && entry.address.ip.length() == 4)
            socket.join_group(sip_multicast_group, entry.address.ip);
        index++;
    }
}

namespace {

int web_port_number(int setting, int fallback)
{
    const str text = ctrl_read_registry(setting);
    for (int i = 0;; i++) {
        const str entry = text.field(i, ' ');
        if (entry.is_empty())
            break;
        ip_address address;
        bool every_address = false;
        if (read_port_entry(entry, address, every_address))
            return address.port;
    }
    return fallback;
}

} // namespace

int http_port_number()
{
    ctrl_run_mutex.must_own("http_port_number", 1);
    return web_port_number(setting::ip_http_port, 80);
}

int https_port_number()
{
    ctrl_run_mutex.must_own("https_port_number", 1);
    return web_port_number(setting::ip_https_port, 443);
}

str http_identity(const str& destination, bool secure)
{
    ctrl_run_mutex.must_own("http_identity", 1);
    int port = 0;
    for (const listen_port& listener : listener_list) {
        if ((listener.kind == 0 || listener.kind == 1) && listener.secure == secure)
            port = listener.get_port();
    }
    const int default_port = secure ? 443 : 80;
    const str local = get_ip_adr(destination);
    if (local.is_empty()) {
        if (port == default_port)
            return str("localhost");
        return format("localhost:%d", format_arg_int(port));
    }
    if (port == default_port)
        return ip_to_string(local, true);
    return ip_address(local, port).to_string();
}

void start_tunnel_client()
{
    const str text = ctrl_read_registry(setting::tunnel_server);
    if (text.is_empty())
        return;
    const str host = get_host_from_hostport(text);
    if (host.is_empty())
        return;
    int port = get_port_from_hostport(text).to_int();
    if (port <= 0 || port > 65535)
        port = 80;
    tunnel_client_start(host, port);
}
