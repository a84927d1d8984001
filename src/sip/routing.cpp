// Destination resolution (RFC 3263, ENUM per RFC 6116, trunk address
// discovery): the candidate lines of a transaction record are worked from
// the front until the message is handed to transmission, a DNS query is
// outstanding or nothing is left. Resolution never waits: a cache miss
// starts a query whose callback is route_pending_packet itself, holding a
// handle of the record, and the front line is worked again on the answer.
// Server half, srv_run_mutex held; the DNS cache has its own lock.
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/log_text.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "core/str_constant.h"
#include "core/text_util.h"
#include "net/network_flags.h"
#include "sip/dns_resolver.h"
#include "net/sip/host_port.h"
#include "sip/pattern.h"
#include "sip/pending_packet.h"
#include "sip/routing.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_links.h"
#include "system/threads.h"

namespace {

// NAPTR rules come from DNS: beyond the pattern engine's step bound, a rule
// or a result longer than this is refused (RFC 3402 keeps a rule within
// one 255-byte character-string; URIs beyond this are not ours to send).
constexpr int max_naptr_rule = 255;
constexpr int max_naptr_result = 1024;

// Word n of a line, words parted by runs of blanks (as str::word with " "
// cuts them): every step of every packet routed reads its line here.
str word(const str& line, int n)
{
    const unsigned char* p = line.bytes();
    const int len = line.length();
    int i = 0;
    while (i < len && p[i] == ' ')
        i++;
    for (int k = 0; k < n; k++) {
        while (i < len && p[i] != ' ')
            i++;
        while (i < len && p[i] == ' ')
            i++;
        if (i >= len)
            return str();
    }
    if (i >= len)
        return str();
    int j = i;
    while (j < len && p[j] != ' ')
        j++;
    return i == 0 && j == len ? line : line.substr(i, j - i);
}

// A host an IP version 4 address in plain dotted form (four parts of one
// to three digits, each at most 255): no host name, whatever is_host_name
// would find. Every URL step of a packet sent to an address asks this
// before the full test.
bool is_plain_dotted_quad(const str& host)
{
    const unsigned char* p = host.bytes();
    const int len = host.length();
    int i = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (i >= len || p[i] != '.')
                return false;
            i++;
        }
        int value = 0, digits = 0;
        while (i < len && p[i] >= '0' && p[i] <= '9' && digits < 4) {
            value = value * 10 + (p[i] - '0');
            digits++;
            i++;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
    }
    return i == len;
}

bool is_transport_word(const str& t)
{
    return t == "udp" || t == "tcp" || t == "tls";
}

// Every byte a hex digit or ":" and at least one ":" (no brackets).
bool is_ipv6_text(const str& text)
{
    bool colon = false;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c == ':')
            colon = true;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return colon;
}

// Every byte a digit or "." and exactly three dots.
bool is_dotted_quad(const str& text)
{
    int dots = 0;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c == '.')
            dots++;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

// Empty, with its buffer given back.
static void drop_candidates(pending_packet& p)
{
    std::vector<str>().swap(p.candidates);
}

void push_front(pending_packet& p, const str& line)
{
    p.candidates.insert(p.candidates.begin(), line);
}

void push_front(pending_packet& p, str&& line)
{
    p.candidates.insert(p.candidates.begin(), std::move(line));
}

void pop_front(pending_packet& p)
{
    if (p.candidates.empty())
        return;
    p.candidates.erase(p.candidates.begin());
    if (p.candidates.empty())
        p.candidates.shrink_to_fit();
}

// Looks the name up; on a miss starts the query that re-enters routing.
// False while the answer is outstanding.
bool lookup_or_ask(const pending_packet_ptr& packet, const str& name, int type, str& answer, bool all)
{
    if (server_dns_resolver.cache_lookup(name, type, answer, all))
        return true;
    server_dns_resolver.request_dns(name, type, callback_argument(route_pending_packet, packet));
    return false;
}

// The port word of a transmitting line, its n bytes at text: a decimal
// number that fits a port; no word reads as 0.
bool read_port(const unsigned char* text, int n, int& port)
{
    if (n <= 0) {
        port = 0;
        return true;
    }
    if (n > 5)
        return false;
    int value = 0;
    for (int i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    port = value;
    return port <= 65535;
}

// The failure reasons a routing step records: every packet routed records
// one, so each text is made once.
const str& reason_text(int which)
{
    static const str reasons[] = {str("Network Failure"), str("Insecure Transport Layer"),
                                  str("Address Resolution Problem"), str("Address Resolution Failed")};
    return reasons[which];
}
enum : int { network_failure, insecure_transport, resolution_problem, resolution_failed };

// The address bytes of the last two destination texts: a call's packets go
// to its two peers in turn, and each was read from the same text before.
// Server half only (srv_run_mutex).
struct parsed_destination {
    str text;
    str ip;
};
struct parsed_destinations {
    parsed_destination slots[2];
    int next = 0;
};
never_destroyed<parsed_destinations> last_destinations;

// The address bytes of the n bytes of a destination text at from (a word
// of line): read from the memo when it was one of the last two texts.
const str& destination_ip(const str& line, int from, int n)
{
    if (n <= 0) {
        static const str parsed_empty = parse_ip(str());
        return parsed_empty;
    }
    const unsigned char* bytes = line.bytes() + from;
    parsed_destinations& last = last_destinations.value;
    for (const parsed_destination& d : last.slots)
        if (d.text.length() == n && memcmp(d.text.bytes(), bytes, size_t(n)) == 0)
            return d.ip;
    parsed_destination& slot = last.slots[last.next];
    last.next = 1 - last.next;
    // A copy of its own: the memo does not keep a packet's block.
    slot.text = str(bytes, n);
    slot.ip = parse_ip(slot.text);
    return slot.ip;
}

// The address and port words of a transmit line, found in one walk, and
// the port read where it lies; false for a port that is no port.
bool transmit_words(const str& line, int& address_from, int& address_length, int& port)
{
    const unsigned char* b = line.bytes();
    const int len = line.length();
    int bounds[3][2] = {};
    int i = 0;
    for (int w = 0; w < 3; w++) {
        while (i < len && b[i] == ' ')
            i++;
        bounds[w][0] = i;
        while (i < len && b[i] != ' ')
            i++;
        bounds[w][1] = i;
    }
    address_from = bounds[1][0];
    address_length = bounds[1][1] - bounds[1][0];
    return read_port(b + bounds[2][0], bounds[2][1] - bounds[2][0], port);
}

// The packet goes to the destination the record names now (transport and
// address set); true when it went out.
bool transmit_to_destination(const pending_packet_ptr& packet)
{
    pending_packet& p = *packet.get();
    p.set_failure(500, reason_text(network_failure));
    if (p.message().method == sip_names::discover) {
        add_to_trusted(p.message().trunk_name, p.transport, p.destination);
        return false;
    }
    const bool udp = p.transport.is_udp();
    if (udp && p.message().secure_only) {
        p.set_failure(500, reason_text(insecure_transport));
        return false;
    }
    send_a_packet(packet);
    if (udp && p.retransmit) {
        p.backoff = 1;
        p.retransmit_timer.callback(sip_timer_queue, ms_to_ns(500), callback_argument(resend_packet, packet));
    } else {
        p.retransmit_timer.clear();
    }
    return true;
}

bool step_transmit(const pending_packet_ptr& packet, const str& line, sip_transport transport)
{
    pending_packet& p = *packet.get();
    // Every packet sent to a line takes this step.
    int address_from = 0, address_length = 0, port = 0;
    if (!transmit_words(line, address_from, address_length, port)) {
        PBX_LOG(fac_sip, 1, "Invalid port in destination %s", format_arg_str(line));
        pop_front(p);
        return false;
    }
    p.transport = transport;
    // The address is read where it lies in the line, before the line
    // leaves the list.
    p.destination.ip = destination_ip(line, address_from, address_length);
    p.destination.port = port;
    pop_front(p);
    return transmit_to_destination(packet);
}

// The parts of a URI the url step reads.
struct url_parts {
    str transport;  // lower case
    str host;
    str port;
    bool secure = false;
};

url_parts parts_of(const sip_uri& uri)
{
    url_parts u;
    u.transport = uri.get_param(str_constant<"transport">()).to_lower();
    u.host = uri.get_host();
    u.port = uri.get_port();
    u.secure = u.transport == "tls" || uri.get_scheme() == "sips";
    return u;
}

// A host that is no name to resolve: an address, as the transmit step
// takes it.
bool is_address_host(const str& host)
{
    return is_plain_dotted_quad(host) || !is_host_name(host);
}

// The port of a URI whose host is an address, as its transmit line names it.
int transmit_port(const url_parts& u)
{
    const int number = u.port.to_int();
    return number != 0 ? number : u.secure ? 5061 : 5060;
}

// The transport of a URI whose host is an address, as its transmit line
// names it.
sip_transport transmit_transport(const url_parts& u)
{
    return sip_transport(u.secure ? 3 : u.transport == "tcp" ? 2 : 1);
}

// The transmit line of a URI whose host is an address.
str transmit_line(const url_parts& u)
{
    const int number = transmit_port(u);
    const char* kind = u.secure ? "tls " : u.transport == "tcp" ? "tcp " : "udp ";
    // Built in one block: every request sent to an address has one.
    char digits[16];
    int count = 0;
    const bool negative = number < 0;
    for (int64_t v = negative ? -int64_t(number) : number; count == 0 || v > 0; v /= 10)
        digits[count++] = char('0' + v % 10);
    if (negative)
        digits[count++] = '-';
    char tail[20];
    tail[0] = ' ';
    for (int k = 0; k < count; k++)
        tail[1 + k] = digits[count - 1 - k];
    str next;
    next.reserve(4 + u.host.length() + 1 + count);
    next.append_bytes(kind, 4);
    next.append(u.host);
    next.append_bytes(tail, 1 + count);
    return next;
}

bool step_url(const pending_packet_ptr& packet, const str& line)
{
    pending_packet& p = *packet.get();
    const sip_uri uri(word(line, 1));
    pop_front(p);
    const url_parts u = parts_of(uri);
    const str& t = u.transport;
    const str& host = u.host;
    const str& port = u.port;
    const bool secure = u.secure;
    if (is_address_host(host)) {
        push_front(p, transmit_line(u));
        return false;
    }
    if (!port.is_empty()) {
        const char* t_word = secure ? " tls " : t == "tcp" ? " tcp " : " udp ";
        if (network_use_ipv6)
            push_front(p, str("aaaa") + t_word + host + " " + port);
        if (network_use_ipv4)
            push_front(p, str("a") + t_word + host + " " + port);
        return false;
    }
    const char* suffix = secure ? " tls" : t == "tcp" ? " tcp" : t == "udp" ? " udp" : "";
    push_front(p, str("naptr ") + host + suffix);
    return false;
}

// Host and port of the word of a "naptr" or "enum" line: a SIP URI, or a
// bare name that is its own host.
void name_of(const str& text, str& host, str& port)
{
    const sip_uri uri(text);
    host = uri.get_host();
    port = uri.get_port();
    if (host.is_empty()) {
        host = get_host_part(text).to_lower();
        port = get_port_part(text);
    }
}

struct naptr_services {
    bool sip = false, sips = false, d2u = false, d2t = false, e2u = false;
};

naptr_services read_services(const str& text)
{
    naptr_services s;
    for (int i = 0;; i++) {
        const str w = text.word(i, str(":+")).to_upper();
        if (w.is_empty())
            break;
        if (w == "SIP")
            s.sip = true;
        else if (w == "SIPS")
            s.sips = true;
        else if (w == "D2U")
            s.d2u = true;
        else if (w == "D2T")
            s.d2t = true;
        else if (w == "E2U" || w == "E2T")
            s.e2u = true;
    }
    return s;
}

// The target of one NAPTR record: the rule applied to the request's user
// (or number), else the replacement.
str naptr_target(const pending_packet& p, const str& regexp, const str& replacement)
{
    str target;
    if (!regexp.is_empty()) {
        const str subject = p.message().request_uri.get_user_or_number();
        if (regexp.length() > max_naptr_rule || subject.length() > max_naptr_result) {
            PBX_LOG(fac_sip, 1, "NAPTR: rule too long, ignored");
        } else {
            target = pattern_substitute(subject, regexp);
            if (target.length() > max_naptr_result) {
                PBX_LOG(fac_sip, 1, "NAPTR: result too long, ignored");
                target.clear();
            }
        }
    }
    if (target.is_empty())
        target = replacement;
    return target;
}

bool step_naptr(const pending_packet_ptr& packet, const str& line, bool is_enum)
{
    pending_packet& p = *packet.get();
    str name, port;
    name_of(word(line, 1), name, port);
    const str t = word(line, 2);
    name = server_dns_resolver.canonical_name(name);
    str answer;
    if (!lookup_or_ask(packet, name, dns_naptr, answer, true))
        return true;
    pop_front(p);
    if (!answer.is_empty()) {
        std::vector<str> yielded;
        for (const str& record : sort_dns_records(answer, false)) {
            const str flags = word(record, 2).to_upper();
            const str services = word(record, 3);
            str regexp = word(record, 4);
            if (regexp == "-")
                regexp.clear();
            const str replacement = word(record, 5);
            const bool s = flags.contains_char('S'), a = flags.contains_char('A'), u = flags.contains_char('U'),
                       pf = flags.contains_char('P');
            const str target = naptr_target(p, regexp, replacement);
            if (target.is_empty())
                continue;
            const naptr_services sv = read_services(services);
            const char* t_word = nullptr;
            const char* default_port = "5060";
            if (!is_enum && (t == "udp" || t.is_empty()) && sv.sip && sv.d2u)
                t_word = "udp";
            else if (!is_enum && (t == "tcp" || t.is_empty()) && sv.sip && sv.d2t)
                t_word = "tcp";
            else if (!is_enum && (t == "tls" || t.is_empty()) && sv.sips && sv.d2t) {
                t_word = "tls";
                default_port = "5061";
            } else if (is_enum && sv.e2u)
                t_word = "udp";
            else
                continue;
            if (pf) {
                PBX_LOG(fac_sip, 1, "P Flag on NAPTR record ignored");
                continue;
            }
            if (!s && !a && !u) {
                PBX_LOG(fac_sip, 1, "NAPTR: No flag set");
                continue;
            }
            if (s)
                yielded.push_back(is_enum ? str("srv ? ") + target : str("srv ") + t_word + " " + target);
            if (a) {
                if (network_use_ipv6)
                    yielded.push_back(str("aaaa ") + t_word + " " + target + " " + default_port);
                if (network_use_ipv4)
                    yielded.push_back(str("a ") + t_word + " " + target + " " + default_port);
            }
            if (u) {
                if (is_enum) {
                    p.message().request_uri.assign(target);
                    drop_candidates(p);
                }
                yielded.push_back(str("url ") + target);
            }
        }
        // One at a time at the front: the list holds them reversed.
        for (const str& l : yielded)
            push_front(p, l);
        return false;
    }
    std::vector<str> lines;
    if (t == "tls" || t.is_empty()) {
        lines.push_back(str("srv tls _sip._tls.") + name);
        lines.push_back(str("srv tls _sips._tcp.") + name);
    }
    if (t == "tcp" || t.is_empty())
        lines.push_back(str("srv tcp _sip._tcp.") + name);
    if (t == "udp" || t.is_empty())
        lines.push_back(str("srv udp _sip._udp.") + name);
    str t_word("udp");
    int number = port.to_int();
    if (t == "tls") {
        t_word = str("tls");
        if (number == 0)
            number = 5061;
    } else {
        if (t == "tcp")
            t_word = str("tcp");
        if (number == 0)
            number = 5060;
    }
    const str rest = str(" ") + t_word + " " + name + " " + str(number, 0);
    if (network_use_ipv6)
        lines.push_back(str("aaaa") + rest);
    if (network_use_ipv4)
        lines.push_back(str("a") + rest);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        push_front(p, *it);
    return false;
}

bool step_srv(const pending_packet_ptr& packet, const str& line)
{
    pending_packet& p = *packet.get();
    p.set_failure(500, reason_text(resolution_problem));
    const str t = word(line, 1);
    if (!is_transport_word(t)) {
        PBX_LOG(fac_sip, 3, "Unknown transport layer %s", format_arg_str(log_outside_text(t)));
        pop_front(p);
        return false;
    }
    const str name = server_dns_resolver.canonical_name(word(line, 2));
    str answer;
    if (!lookup_or_ask(packet, name, dns_srv, answer, true))
        return true;
    pop_front(p);
    if (answer.is_empty())
        return false;
    std::vector<str> lines;
    for (const str& record : sort_dns_records(answer, true)) {
        const str target = word(record, 2);
        const str port = word(record, 3);
        if (target.is_empty())
            continue;
        if (is_host_name(target)) {
            if (network_use_ipv4)
                lines.push_back(str("a ") + t + " " + target + " " + port);
            if (network_use_ipv6)
                lines.push_back(str("aaaa ") + t + " " + target + " " + port);
            if (p.message().method == sip_names::discover && p.resolve_limit <= 99)
                p.resolve_limit += 4;
        } else {
            lines.push_back(t + " " + target + " " + port);
        }
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        push_front(p, *it);
    return false;
}

bool step_address(const pending_packet_ptr& packet, const str& line, bool v6)
{
    pending_packet& p = *packet.get();
    p.set_failure(500, reason_text(resolution_failed));
    const str t = word(line, 1);
    if (!is_transport_word(t)) {
        PBX_LOG(fac_sip, 3, "Unknown transport layer %s", format_arg_str(log_outside_text(t)));
        pop_front(p);
        return false;
    }
    const str host = word(line, 2);
    if ((!v6 && is_ipv6_text(host)) || (v6 && is_dotted_quad(host))) {
        pop_front(p);
        return false;
    }
    str port = word(line, 3);
    if (port.is_empty())
        port = str("5060");
    str address;
    if ((host.length() > 2 && host.at(0) == '[' && host.at(host.length() - 1) == ']') || !is_host_name(host)) {
        address = host;
    } else if (!lookup_or_ask(packet, server_dns_resolver.canonical_name(host), v6 ? dns_aaaa : dns_a, address,
                              false)) {
        return true;
    }
    pop_front(p);
    if (address.is_empty())
        return false;
    if (is_host_name(address))
        push_front(p, str(v6 ? "aaaa " : "a ") + t + " " + address + " " + port);
    else
        push_front(p, t + " " + address + " " + port);
    return false;
}

bool step_discover(const pending_packet_ptr& packet, const str& line)
{
    pending_packet& p = *packet.get();
    p.set_failure(500, reason_text(resolution_failed));
    const str argument = word(line, 1);
    const str host = get_host_part(argument);
    const int port = get_port_part(argument).to_int();
    const str& trunk = p.message().trunk_name;
    if (is_dotted_quad(host) || is_ipv6_text(host)) {
        add_to_inbound(trunk, argument);
        pop_front(p);
        return false;
    }
    const str name = server_dns_resolver.canonical_name(host);
    str a_answer, aaaa_answer;
    if (!lookup_or_ask(packet, name, dns_a, a_answer, true))
        return true;
    if (!lookup_or_ask(packet, name, dns_aaaa, aaaa_answer, true))
        return true;
    pop_front(p);
    for (const str* answer : {&a_answer, &aaaa_answer}) {
        str rest = *answer;
        while (!rest.is_empty()) {
            const str address = rest.pop_line().trim(str(" \t"));
            if (address.is_empty())
                continue;
            // An IPv6 address takes brackets before its port, or the port
            // would read as one more group of the address.
            const str host = is_ipv6_text(address) ? "[" + address + "]" : address;
            const str entry = port > 0 ? host + ":" + str(port, 0) : address;
            if (is_host_name(address))
                push_front(p, str("discover ") + entry);
            else
                add_to_inbound(trunk, entry);
        }
    }
    return false;
}

// Reads an unsigned decimal word; a word without digits counts as 0, and a
// value past 32 bits is capped (keys only order the records).
uint32_t key_number(const str& text)
{
    uint64_t v = 0;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
        if (v > 0xffffffffu)
            return 0xffffffffu;
    }
    return uint32_t(v);
}

// The step a line asks for, by its first word (words parted by blanks,
// compared byte for byte); word_unknown for any other word. Every step of
// every packet routed is told apart here, without a text for the word.
enum step_word : int {
    word_udp,
    word_tcp,
    word_tls,
    word_url,
    word_naptr,
    word_enum,
    word_srv,
    word_a,
    word_aaaa,
    word_discover,
    word_unknown
};

step_word step_of(const str& line)
{
    struct name {
        const char* text;
        int length;
    };
    static constexpr name names[] = {{"udp", 3}, {"tcp", 3},  {"tls", 3}, {"url", 3},  {"naptr", 5},
                                     {"enum", 4}, {"srv", 3}, {"a", 1},   {"aaaa", 4}, {"discover", 8}};
    static_assert(sizeof names / sizeof names[0] == word_unknown, "one name per step");
    const unsigned char* p = line.bytes();
    const int len = line.length();
    int i = 0;
    while (i < len && p[i] == ' ')
        i++;
    int j = i;
    while (j < len && p[j] != ' ')
        j++;
    for (int k = 0; k < word_unknown; k++)
        if (names[k].length == j - i && memcmp(p + i, names[k].text, size_t(j - i)) == 0)
            return step_word(k);
    return word_unknown;
}

}  // namespace

std::vector<str> sort_dns_records(const str& answer, bool randomise)
{
    std::multimap<uint32_t, str> sorted;
    str rest = answer;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        if (line.is_empty())
            break;
        uint32_t second = 0;
        if (randomise) {
            // RFC 2782: a random share of the weight; 0 for weight 0.
            const uint64_t weight = key_number(word(line, 1));
            second = uint32_t((uint64_t(random_below(32768)) * weight + 16384) >> 15);
        } else {
            second = key_number(word(line, 1));
        }
        sorted.emplace(uint32_t(key_number(word(line, 0)) << 16) + second, line);
    }
    std::vector<str> out;
    out.reserve(sorted.size());
    for (const auto& entry : sorted)
        out.push_back(entry.second);
    return out;
}

void route_pending_packet(const pending_packet_ptr& packet)
{
    srv_run_mutex.must_own("route_pending_packet", 1);
    pending_packet& p = *packet.get();
    // Ended while a name server was asked (its time-out answered it).
    if (p.answered && p.is_request())
        return;
    if (p.direct) {
        // The destination the sender set stands for the transmit step of
        // its line, and is counted as that step.
        p.direct = false;
        p.resolve_steps++;
        if (transmit_to_destination(packet))
            return;
    }
    while (!p.candidates.empty()) {
        PBX_LOG(fac_sip, 9, "Resolve %d: %s", format_arg_uint(p.id), format_arg_str(p.candidates.front()));
        if (p.resolve_steps > p.resolve_limit) {
            PBX_LOG(fac_sip, 1, "Cannot route packet %d (too many iterations): %s", format_arg_uint(p.id),
                    format_arg_str(p.candidates.front()));
            drop_candidates(p);
            return;
        }
        p.resolve_steps++;
        bool done = false;
        const step_word step = step_of(p.candidates.front());
        if (step == word_udp || step == word_tcp || step == word_tls) {
            // The transmit step takes its line off the list at once: the
            // line is moved out rather than copied, and the step's pop
            // drops what is left of it.
            const str line = std::move(p.candidates.front());
            const sip_transport transport(step == word_udp ? 1 : step == word_tcp ? 2 : 3);
            if (step_transmit(packet, line, transport))
                return;
            continue;
        }
        const str line = p.candidates.front();
        switch (step) {
        case word_url: done = step_url(packet, line); break;
        case word_naptr: done = step_naptr(packet, line, false); break;
        case word_enum: done = step_naptr(packet, line, true); break;
        case word_srv: done = step_srv(packet, line); break;
        case word_a: done = step_address(packet, line, false); break;
        case word_aaaa: done = step_address(packet, line, true); break;
        case word_discover: done = step_discover(packet, line); break;
        default:
            // The step words come from a Via, a Contact or a DNS answer:
            // a word we cannot resolve is a fault of that input.
            PBX_LOG(fac_sip, 3, "Internal error: Unknown DNS resolve type %s",
                    format_arg_str(log_outside_text(word(line, 0))));
            pop_front(p);
            break;
        }
        if (done)
            return;
    }
    const sip_message& m = p.message();
    if (m.method == sip_names::discover) {
        PBX_LOG(fac_sip, 8, "Trunk %s: Received reply for discover method", format_arg_str(m.trunk_name));
        finish_trusted_address(m.trunk_name);
        erase_pending_packet(packet, m.call_id);
        return;
    }
    PBX_LOG(fac_sip, 6, "Could not determine destination address on %d", format_arg_uint(p.id));
    if (m.is_request && m.method != sip_names::ack) {
        // Every destination that was found had lost its path.
        sip_message response = p.path_lost ? sip_message::make_response(503, str("Service Unavailable"), m)
                                           : sip_message::make_response(404, str("Not Found"), m);
        response.is_local = true;
        travel_backward(response);
    }
}

bool add_url_candidate(pending_packet& p, const sip_uri& target)
{
    // The url step's line, read back, would be this URI again: its text
    // stands as one word there. A step shows in the routing log, so only
    // while that log is off is the step taken here.
    if (is_log_enabled(fac_sip, 9))
        return false;
    const str& text = target.text();
    if (text.is_empty() || text.find_char(' ') >= 0)
        return false;
    const url_parts u = parts_of(target);
    if (!is_address_host(u.host))
        return false;
    // Counted as the step it stands for.
    p.resolve_steps++;
    // The first destination of the record is set as its line would name
    // it; a port the transmit step would refuse keeps the line, for that
    // step's log line.
    const int port = transmit_port(u);
    if (p.candidates.empty() && !u.host.is_empty() && port > 0 && port <= 65535) {
        p.transport = transmit_transport(u);
        p.destination.ip = destination_ip(u.host, 0, u.host.length());
        p.destination.port = port;
        p.direct = true;
        return true;
    }
    p.candidates.push_back(transmit_line(u));
    return true;
}

bool read_transmit_line(const str& line, sip_transport& transport, ip_address& destination)
{
    const step_word step = step_of(line);
    if (step != word_udp && step != word_tcp && step != word_tls)
        return false;
    int address_from = 0, address_length = 0, port = 0;
    if (!transmit_words(line, address_from, address_length, port))
        return false;
    transport = sip_transport(step == word_udp ? 1 : step == word_tcp ? 2 : 3);
    destination.ip = destination_ip(line, address_from, address_length);
    destination.port = port;
    return true;
}
