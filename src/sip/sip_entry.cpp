// The entry of received SIP traffic into the server half.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/text_util.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "media/call_port_map.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/packet_capture.h"
#include "net/access_list.h"
#include "net/framing.h"
#include "sip/constants.h"
#include "sip/domain_aliases.h"
#include "sip/domain_log_filters.h"
#include "sip/header_name_key.h"
#include "net/sip/host_port.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "sip/pending_packet.h"
#include "sip/port_dialog.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"

std::atomic<uint64_t> sip_received_count{0};

namespace {

struct user_agent_filter {
    std::set<str> names;
    str setting_copy;
    bool built = false;
};

user_agent_filter& ua_filter()
{
    static user_agent_filter filter;
    return filter;
}

struct watch_list {
    std::vector<str> entries;
    str setting_copy;
};

str source_text(const ip_address& source)
{
    return ip_to_string(source.ip, true);
}

void rebuild_user_agents(const str& text)
{
    user_agent_filter& f = ua_filter();
    f.names.clear();
    str current;
    bool quoted = false;
    for (int i = 0; i < text.length(); i++) {
        const char c = char(text.at(i));
        if (c == '\\' && i + 1 < text.length()) {
            current += char(text.at(++i));
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!current.is_empty())
                f.names.insert(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.is_empty())
        f.names.insert(current);
    str listed;
    for (const str& name : f.names)
        listed += (listed.is_empty() ? str() : str(" ")) + "\"" + name + "\"";
    PBX_LOG(fac_sip, 5, "Ignore traffic from user-agents %s", format_arg_str(listed));
    f.setting_copy = text;
    f.built = true;
}

// The call port of a message by its Call-ID and tags: our tag is the To tag
// of a request and the From tag of a response.
int find_port_of(const sip_message& message)
{
    // The tags are read where the addresses hold them: nothing changes the
    // message during the look-up.
    const str& to_tag = message.to.get_tag();
    const str& from_tag = message.from.get_tag();
    return message.is_request ? find_port(message.call_id, to_tag, from_tag, false)
                              : find_port(message.call_id, from_tag, to_tag, false);
}

void answer(const sip_message& request, int status, const str& reason)
{
    send_packet(sip_message::make_response(status, reason, request));
}

// RFC 3261 18.2.2 ("received") and RFC 3581 ("rport"): the answer goes back
// where the request came from. The Via of a refused request cannot be
// trusted to say where that is (it may name a transport the request did not
// come over, or a protocol version nobody speaks), so the answer is sent to
// the source address and port over the transport it arrived on; over a
// stream it goes back on the connection itself.
void answer_at_source(const sip_message& request, int status, const str& reason, const ip_address& source)
{
    sip_message response = sip_message::make_response(status, reason, request);
    response.route_steps = request.transport.name() + " " + ip_to_string(source.ip, true) + " " + str(source.port, 0);
    send_packet(response);
}

}  // namespace

bool srv_is_watched_address(const str& address)
{
    static watch_list list;
    const str text = srv_read_registry(setting::log_sip_watchlist);
    if (text != list.setting_copy) {
        list.setting_copy = text;
        list.entries.clear();
        for (int i = 0;; i++) {
            const str entry = text.word(i, " ");
            if (entry.is_empty())
                break;
            list.entries.push_back(entry);
        }
    }
    for (const str& entry : list.entries)
        if (!entry.is_empty() && parse_ip(entry) == address)
            return true;
    return false;
}

void srv_log_sip_rx(const sip_message& message)
{
    if (!is_log_enabled(fac_packets, 5))
        return;
    int category = setting::log_sip_other;
    if (message.cseq_method == sip_names::register_)
        category = setting::log_sip_register;
    else if (message.cseq_method == sip_names::invite || message.cseq_method == sip_names::cancel || message.port >= 0)
        category = setting::log_sip_dialog;
    else if (message.cseq_method == sip_names::subscribe || message.cseq_method == sip_names::notify)
        category = setting::log_sip_subnot;
    if (srv_registry_cell(category) == "false" && !srv_is_watched_address(message.remote.ip))
        return;
    log_add_message_global(fac_packets, 5, 0, format("SIP Rx %s:", format_arg_ip(message.remote)),
                           hide_log_secrets(message.text));
}

void srv_log_sip_rx_domain(sip_message& message, int domain, int port)
{
    if (domain == 0 || message.is_local)
        return;
    message.domain = domain;
    if (message.domain_logged)
        return;
    message.domain_logged = true;
    // The domains' SIP log filters are set by the control half; without a
    // filter nothing is written.
    const sip_log_filter* filter = find_domain_sip_log_filter(domain);
    if (filter == nullptr || !is_domain_log_enabled(fac_packets, 5, domain) ||
        !filter->accepts(message.cseq_method, message.remote, port))
        return;
    log_add_message_domain(fac_packets, 5, domain, format("SIP Rx %s:", format_arg_ip(message.remote)),
                           hide_log_secrets(message.text));
}

bool is_known_call_id(const sip_message& message)
{
    return srv_registration_exists(message.call_id) || call_port_map.count(message.call_id) > 0;
}

void sip_connection_closed(const str& connection, const ip_address& source)
{
    const str kind = connection.field(0, ':');
    // The system's own connection to a trunk or proxy: what waits for an
    // answer on it has lost its way back.
    if (kind == "ctcp" || kind == "ctls") {
        fail_requests_over_closed_connection(source, kind == "ctls");
        return;
    }
    if (kind != "tcp" && kind != "tls" && kind != "ws")
        return;
    PBX_LOG(fac_sip, 7, "Connection from %s closed", format_arg_ip(source));
    // WebSocket flows are registered as TLS.
    const str key = address_key(sip_transport(kind == "tcp" ? 2 : 3), source);
    std::vector<str> call_ids;
    auto range = ipadr2regs.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        call_ids.push_back(it->second);
    for (const str& call_id : call_ids) {
        auto found = reg_ins.find(call_id);
        if (found == reg_ins.end())
            continue;
        PBX_LOG_DOMAIN(fac_register, 5, found->second.log_domain, "Registration %s closed connection, removing it",
                       format_arg_str(call_id));
        registration_expired(call_id);
    }
}

namespace {

// What a byte after the protocol word of a Via means to via_surely_kept.
enum class via_tail_byte : unsigned char { plain, refused, host_end, r };

struct via_tail_table {
    via_tail_byte kinds[256] = {};
    constexpr via_tail_table()
    {
        for (int c = 0; c <= ' '; c++)
            kinds[c] = via_tail_byte::refused;
        kinds[0x7f] = via_tail_byte::refused;
        kinds[static_cast<unsigned char>('"')] = via_tail_byte::refused;
        kinds[static_cast<unsigned char>('\\')] = via_tail_byte::refused;
        kinds[static_cast<unsigned char>('/')] = via_tail_byte::refused;
        kinds[static_cast<unsigned char>(':')] = via_tail_byte::host_end;
        kinds[static_cast<unsigned char>(';')] = via_tail_byte::host_end;
        kinds[static_cast<unsigned char>('r')] = via_tail_byte::r;
    }
    constexpr via_tail_byte operator[](unsigned char c) const { return kinds[c]; }
};
constexpr via_tail_table via_tail_bytes;

// Whether the Via stays as it came, told over its bytes for the usual
// form alone: a protocol word with its two slashes ("SIP/2.0/UDP"), one
// blank, a host (neither bracketed nor starting with ":") that is the
// source's address, a port, parameters without quotes, escapes or any
// "rport". Nearly every request is of that form and needs none of the
// values the full reading below cuts; anything else (false here) is read
// in full.
bool via_surely_kept(const str& via, const unsigned char* ip, int ip_length)
{
    const unsigned char* p = via.bytes();
    const int n = via.length();
    int i = 0;
    int slashes = 0;
    for (; i < n && p[i] != ' '; i++) {
        if (p[i] <= ' ' || p[i] == ';' || p[i] == '"' || p[i] == '\\')
            return false;
        if (p[i] == '/')
            slashes++;
    }
    // A transport after the second slash: "SIP/2.0/ host" would read the
    // host as the transport.
    if (slashes != 2 || i == 0 || i >= n || p[i - 1] == '/')
        return false;
    const int host = ++i;
    if (host >= n || p[host] == '[' || p[host] == ':' || p[host] == ';')
        return false;
    int host_end = -1;
    for (; i < n; i++) {
        // The bytes that need no look of their own are passed over in one
        // go: nearly all of them.
        while (i < n && via_tail_bytes[p[i]] == via_tail_byte::plain)
            i++;
        if (i == n)
            break;
        switch (via_tail_bytes[p[i]]) {
        case via_tail_byte::refused:
            return false;
        case via_tail_byte::host_end:
            if (host_end < 0)
                host_end = i;
            break;
        case via_tail_byte::r:
            if (i + 5 <= n && memcmp(p + i, "rport", 5) == 0)
                return false;
            break;
        case via_tail_byte::plain:
            break;
        }
    }
    if (host_end < 0)
        host_end = n;
    return host_end - host == ip_length && memcmp(p + host, ip, size_t(ip_length)) == 0;
}

// The text of an IPv4 address as ip_to_string prints it, written into out
// (16 bytes): its length. Every request's Via is compared with it, and
// nearly always it is all that is needed of the source's address.
int dotted_text(char* out, const unsigned char* address)
{
    int n = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            out[n++] = '.';
        const unsigned value = address[i];
        if (value >= 100)
            out[n++] = char('0' + value / 100);
        if (value >= 10)
            out[n++] = char('0' + value / 10 % 10);
        out[n++] = char('0' + value % 10);
    }
    return n;
}

}  // namespace

int via_sent_by_start(const str& via, str* protocol)
{
    const unsigned char* b = via.bytes();
    const int n = via.length();
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    int i = 0;
    while (i < n && blank(b[i]))
        i++;
    int parts[3][2];
    for (int part = 0; part < 3; part++) {
        if (part > 0) {
            while (i < n && blank(b[i]))
                i++;
            if (i >= n || b[i] != '/')
                break;
            i++;
            while (i < n && blank(b[i]))
                i++;
        }
        const int start = i;
        while (i < n && !blank(b[i]) && b[i] != '/')
            i++;
        if (i == start)
            break;
        parts[part][0] = start;
        parts[part][1] = i - start;
        if (part < 2)
            continue;
        // A fourth part ("SIP/2.0/UDP/X") is no protocol of this form.
        if (i < n && !blank(b[i]))
            break;
        if (protocol) {
            // Written tightly (nearly always) it is a slice of the value.
            if (parts[1][0] == parts[0][0] + parts[0][1] + 1 && parts[2][0] == parts[1][0] + parts[1][1] + 1)
                *protocol = via.substr(parts[0][0], i - parts[0][0]);
            else
                *protocol = via.substr(parts[0][0], parts[0][1]) + "/" + via.substr(parts[1][0], parts[1][1]) +
                            "/" + via.substr(parts[2][0], parts[2][1]);
        }
        while (i < n && blank(b[i]))
            i++;
        return i;
    }
    i = second_word_start(b, n);
    if (protocol) {
        int start = 0;
        while (start < n && blank(b[start]))
            start++;
        int end = start;
        while (end < n && !blank(b[end]))
            end++;
        *protocol = via.substr(start, end - start);
    }
    return i;
}

void rewrite_top_via(sip_message& message, const ip_address& source)
{
    if (message.via.empty())
        return;
    // Separators only read, made once: every received message passes here.
    static const str blanks(" \t");
    const str& via = message.via.front();
    if (source.ip.length() == 4) {
        char dotted[16];
        const int n = dotted_text(dotted, source.ip.bytes());
        if (via_surely_kept(via, reinterpret_cast<const unsigned char*>(dotted), n))
            return;
    }
    const str ip = ip_to_string(source.ip, false);
    if (source.ip.length() != 4 && via_surely_kept(via, ip.bytes(), ip.length()))
        return;
    const str port(source.port, 0);
    // The protocol as written, its inner blanks and tabs kept.
    const str protocol = via.left(via_sent_by_start(via)).trim(blanks);
    int slash = via.find_char('/');
    slash = slash < 0 ? -1 : via.substr_from(slash + 1).find_char('/') + slash + 1;
    if (slash <= 0)
        return;
    const str rest = via.substr_from(slash + 1).trim(blanks);
    const str after_transport = rest.words_from(1, blanks);
    const int semicolon = after_transport.find_char(';');
    const str sent_by = semicolon < 0 ? after_transport : after_transport.left(semicolon);
    const str params = semicolon < 0 ? str() : after_transport.substr_from(semicolon + 1).trim(blanks);
    const str sent_by_trimmed = sent_by.trim(blanks);
    bool differs;
    if (sent_by_trimmed.at(0) == '[')
        differs = !get_host_part(sent_by_trimmed).equals_nocase(ip);
    else
        differs = sent_by_trimmed.field(0, ':') != ip;
    // The parameters are rebuilt only when one of them is "rport": most
    // requests keep their Via as it came, and building it anew for nothing
    // would cost a value per parameter.
    auto is_rport = [](const str& item) {
        const int equals = item.find_char('=');
        return (equals < 0 ? item : item.left(equals)) == "rport";
    };
    bool rport = false;
    for (int i = 0; !params.is_empty() && !rport; i++) {
        const str item = get_list_item(params, i, ';');
        if (item.is_empty())
            break;
        rport = is_rport(item);
    }
    str result = via;
    bool changed = false;
    if (rport) {
        str rebuilt;
        for (int i = 0;; i++) {
            const str item = get_list_item(params, i, ';');
            if (item.is_empty())
                break;
            if (is_rport(item))
                rebuilt += ";rport=" + port;
            else
                rebuilt += ";" + item;
        }
        result = protocol + " " + sent_by + rebuilt;
        changed = true;
    }
    if (!rport && differs && source.ip.length() == 4) {
        result += ";rport=" + port;
        changed = true;
    }
    if (differs) {
        result += ";received=" + ip;
        message.received = ip;
        changed = true;
    }
    if (changed)
        message.via.front() = std::move(result);
}

namespace {

// What the parser folds away but RFC 3261 forbids: a second value of a
// header that may appear once (section 7.3.1), and, over UDP, a body shorter
// than its Content-Length (section 18.3). Read from the text as received,
// over its bytes: every message passes here, and slicing each header line
// into values would cost more than the look itself.
str framing_fault(const sip_message& message, bool datagram)
{
    static const str blanks(" \t");
    static const char* const single[][2] = {{"Call-ID", "i"}, {"CSeq", ""}, {"From", "f"},
                                            {"To", "t"},      {"Max-Forwards", ""}};
    // Those names as compared; a key of length 0 where there is no compact
    // form (no name looked at here is empty).
    static constexpr header_name_key single_keys[][2] = {
        {make_header_name_key("Call-ID"), make_header_name_key("i")},
        {make_header_name_key("CSeq"), header_name_key()},
        {make_header_name_key("From"), make_header_name_key("f")},
        {make_header_name_key("To"), make_header_name_key("t")},
        {make_header_name_key("Max-Forwards"), header_name_key()}};
    static constexpr header_name_key content_length_key = make_header_name_key("Content-Length");
    static constexpr header_name_key compact_length_key = make_header_name_key("l");
    // The parser told the answer on its way over the block, when the block
    // is of the form that both readings cut alike (nearly every message).
    const uint8_t facts = message.framing_facts;
    if (facts & sip_message::framing_read) {
        const int repeat = (facts >> sip_message::framing_repeat_shift) & 7;
        if (repeat > 0 && repeat <= 5)
            return format("Multiple %s Values", format_arg_cstr(single[repeat - 1][0]));
        if (datagram && (facts & sip_message::framing_length_beyond))
            return str("Content-Length Larger Than Message");
        return str();
    }
    int seen[5] = {};
    const str& t = message.text;
    const unsigned char* p = t.bytes();
    const int n = t.length();
    // The line ends are found with memchr: most of the bytes are header
    // values, which nothing here reads.
    auto line_end_from = [&](int from) {
        const void* found = from < n ? memchr(p + from, '\n', size_t(n - from)) : nullptr;
        return found ? int(static_cast<const unsigned char*>(found) - p) : n;
    };
    // The start line.
    int at = line_end_from(0) + 1;
    int64_t declared = -1;
    while (at < n) {
        const int end = line_end_from(at);
        const int line = at;
        at = end + 1;
        // Every name looked for starts with one of these letters: a line
        // that starts with any other byte but a blank, a tab or a line end
        // holds text, so it neither ends the block nor matters here, and it
        // is passed over without trimming it or looking for its colon.
        const unsigned char first_byte = line < end ? p[line] : '\n';
        switch (first_byte) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            break;
        default:
            switch (first_byte | 0x20) {
            case 'c':
            case 'i':
            case 'f':
            case 't':
            case 'm':
            case 'l':
                break;
            default:
                continue;
            }
        }
        int line_end = end;
        while (line_end > line && (p[line_end - 1] == ' ' || p[line_end - 1] == '\t' || p[line_end - 1] == '\r'))
            line_end--;
        if (line_end == line)
            break;
        if (p[line] == ' ' || p[line] == '\t' || p[line] == '\r')
            continue;  // a folded continuation, or a line that only a CR ends
        const void* colon_at = memchr(p + line, ':', size_t(line_end - line));
        if (colon_at == nullptr)
            continue;
        const int colon = int(static_cast<const unsigned char*>(colon_at) - p);
        // The line starts with no blank, so only the name's end is trimmed.
        int name_end = colon;
        while (name_end > line && (p[name_end - 1] == ' ' || p[name_end - 1] == '\t'))
            name_end--;
        const unsigned char* name = p + line;
        const int name_length = name_end - line;
        // Only a name as long as one of those looked for is compared:
        // most lines are other headers.
        if (name_length != 1 && name_length != 2 && name_length != 4 && name_length != 7 && name_length != 12 &&
            name_length != 14)
            continue;
        // The length and the first letter leave at most one of the names
        // looked for, which alone is compared.
        const unsigned char first = static_cast<unsigned char>(name[0] | 0x20);
        int candidate = -1;
        int form = 0; // 0: the full name, 1: the compact form
        switch (name_length) {
        case 1:
            candidate = first == 'i' ? 0 : first == 'f' ? 2 : first == 't' ? 3 : -1;
            form = 1;
            break;
        case 2:
            candidate = first == 't' ? 3 : -1;
            break;
        case 4:
            candidate = first == 'c' ? 1 : first == 'f' ? 2 : -1;
            break;
        case 7:
            candidate = first == 'c' ? 0 : -1;
            break;
        case 12:
            candidate = first == 'm' ? 4 : -1;
            break;
        default:
            break;
        }
        if (candidate >= 0 && header_name_matches(name, name_length, single_keys[candidate][form])) {
            if (++seen[candidate] > 1)
                return format("Multiple %s Values", format_arg_cstr(single[candidate][0]));
        }
        if (header_name_matches(name, name_length, content_length_key) ||
            header_name_matches(name, name_length, compact_length_key)) {
            // Plain digits (every usual length) are read over the bytes;
            // anything else as the text's own number reading has it.
            int from = colon + 1;
            int to = line_end;
            while (from < to && (p[from] == ' ' || p[from] == '\t'))
                from++;
            while (to > from && (p[to - 1] == ' ' || p[to - 1] == '\t'))
                to--;
            int digits = 0;
            int64_t number = 0;
            while (digits < to - from && digits < 18 && p[from + digits] >= '0' && p[from + digits] <= '9')
                number = number * 10 + (p[from + digits++] - '0');
            if (digits > 0 && digits == to - from) {
                declared = number;
            } else {
                const str value = t.substr(colon + 1, line_end - colon - 1).trim(blanks);
                declared = value.is_integer() ? value.to_int64() : -1;
            }
        }
    }
    if (datagram && declared >= 0 && at <= n && declared > int64_t(n - std::min(at, n)))
        return str("Content-Length Larger Than Message");
    return str();
}

// The bytes that whitespace_str trims.
bool is_line_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// RFC 3261 section 20.42: every Via value is "SIP / version / transport"
// and a sent-by, blanks allowed around the slashes (RFC 4475 3.1.1.1).
bool via_valid(const str& via)
{
    // Read over the bytes, trimmed of " \t\r\n" at both ends by bounds:
    // every Via of every request passes here.
    const unsigned char* p = via.bytes();
    int end = via.length();
    int at = 0;
    trim_line_blanks(p, at, end);
    auto blanks = [&] {
        while (at < end && is_line_blank(p[at]))
            at++;
    };
    auto token = [&] {
        const int start = at;
        while (at < end && p[at] != '/' && p[at] != ';' && !is_line_blank(p[at]))
            at++;
        return at > start;
    };
    for (int part = 0; part < 3; part++) {
        if (part > 0) {
            blanks();
            if (at >= end || p[at] != '/')
                return false;
            at++;
            blanks();
        }
        if (!token())
            return false;
    }
    blanks();
    return at < end && p[at] != ';' && p[at] != ',';
}

// RFC 3261 section 25.1: display-name = *(token LWS) / quoted-string. A
// bare name holding a character that makes the header read otherwise (RFC
// 4475 3.1.2.6: a comma, which splits it into a list; a semicolon, quote,
// "@", ":" or backslash, which start parameters, strings or addresses) is
// refused. Other bytes pass, as phones send bare names with them (UTF-8,
// "&", parentheses) that cannot be misread.
bool display_name_valid(const name_addr& address)
{
    const str text = address.get_text();
    const unsigned char* p = text.bytes();
    int end = text.length();
    int at = 0;
    trim_line_blanks(p, at, end);
    if (at == end || p[at] == '"')
        return true;
    const void* found = memchr(p + at, '<', size_t(end - at));
    if (!found)
        return true;
    const int angle = int(static_cast<const unsigned char*>(found) - p);
    for (int i = at; i < angle; i++) {
        switch (p[i]) {
        case ',':
        case ';':
        case '"':
        case '@':
        case ':':
        case '\\':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool vias_valid(const sip_message& message)
{
    for (const str& via : message.via)
        if (!via_valid(via))
            return false;
    return true;
}

}  // namespace

namespace {

// Whether the start line (the first line after leading blanks and line
// ends, up to its CR or LF) holds a fourth word between blanks or tabs: a
// Request-URI with whitespace in it. Over the bytes: every request is asked.
bool start_line_has_fourth_word(const str& text)
{
    const unsigned char* p = text.bytes();
    const int n = text.length();
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    int i = 0;
    while (i < n && (blank(p[i]) || p[i] == '\r' || p[i] == '\n'))
        i++;
    int words = 0;
    while (i < n && p[i] != '\r' && p[i] != '\n') {
        if (++words == 4)
            return true;
        while (i < n && !blank(p[i]) && p[i] != '\r' && p[i] != '\n')
            i++;
        while (i < n && blank(p[i]))
            i++;
    }
    return false;
}

// Whether the URI text surely has the scheme "sip", "sips" or "tel" (any
// letter case), told over its first bytes without taking the URI apart: the
// scheme and its ":" open the text and an "@" follows them, so that the
// reading of the URI takes exactly those letters as its scheme. False
// tells nothing: the URI is then asked for its scheme.
bool has_usual_scheme(const str& uri)
{
    const unsigned char* p = uri.bytes();
    const int n = uri.length();
    auto lower = [p](int i) { return p[i] >= 'A' && p[i] <= 'Z' ? p[i] + 32 : int(p[i]); };
    int colon = 0;
    if (n > 4 && lower(0) == 't' && lower(1) == 'e' && lower(2) == 'l')
        colon = 3;
    else if (n > 4 && lower(0) == 's' && lower(1) == 'i' && lower(2) == 'p')
        colon = lower(3) == 's' ? 4 : 3;
    if (colon == 0 || colon >= n || p[colon] != ':')
        return false;
    const void* at = memchr(p, '@', size_t(n));
    return at && static_cast<const unsigned char*>(at) - p > colon;
}

} // namespace

int request_refusal(const sip_message& request, str& reason)
{
    // The parser told the answer on its way over the start line, when the
    // line is of the form that both readings cut alike.
    const uint8_t facts = request.framing_facts;
    const bool start_told = (facts & sip_message::framing_read) && (facts & sip_message::start_line_read);
    if (start_told ? (facts & sip_message::start_line_fourth_word) != 0 : start_line_has_fourth_word(request.text)) {
        reason = "Whitespace In Request-URI";
        return 400;
    }
    if (request.version != sip_names::sip_version) {
        reason = "Version Not Supported";
        return 505;
    }
    if (request.call_id.is_empty()) {
        reason = "Missing Call-ID";
        return 400;
    }
    if (request.from.get_text().is_empty()) {
        reason = "Missing From";
        return 400;
    }
    if (request.to.get_text().is_empty()) {
        reason = "Missing To";
        return 400;
    }
    if (request.cseq_method.is_empty()) {
        reason = "Missing CSeq";
        return 400;
    }
    if (!request.malformed.is_empty()) {
        reason = request.malformed;
        return 400;
    }
    if (request.cseq_method != request.method) {
        reason = "CSeq Method Mismatch";
        return 400;
    }
    if (!display_name_valid(request.from) || !display_name_valid(request.to)) {
        reason = "Invalid Display Name";
        return 400;
    }
    if (!vias_valid(request)) {
        reason = "Invalid Via";
        return 400;
    }
    const str& uri_text = request.request_uri.text();
    if (uri_text.contains_char('<') || uri_text.contains_char('>')) {
        reason = "Invalid Request-URI";
        return 400;
    }
    const str fault = framing_fault(request, request.transport.is_udp());
    if (!fault.is_empty()) {
        reason = fault;
        return 400;
    }
    if (has_usual_scheme(request.request_uri.text()))
        return 0;
    // The usual schemes match without a lowered copy; any other is lowered
    // as text (a non-ASCII letter may lower to an ASCII one) and looked at
    // again.
    const str scheme = request.request_uri.get_scheme();
    if (!scheme.equals_nocase("sip") && !scheme.equals_nocase("sips") && !scheme.equals_nocase("tel")) {
        const str lowered = scheme.to_lower();
        if (lowered != "sip" && lowered != "sips" && lowered != "tel") {
            reason = "Unsupported URI Scheme";
            return 416;
        }
    }
    return 0;
}

void filter_sip_traffic(const str& connection, const str& packet, const ip_address& source,
                        const ip_address& local, const str& transport_name)
{
    if (packet.length() <= 4) {
        if (packet.is_empty() && transport_name == sip_text::transport_undelivered)
            fail_requests_never_delivered(connection, source);
        else if (packet.is_empty())
            sip_connection_closed(connection, source);
        return;
    }
    // A WebSocket flow counts as TLS.
    const str& transport = transport_name == "ws" ? str_constant<"tls">() : transport_name;
    const int listed = check_address_lists(source, transport == "udp" ? 1 : 2);
    if (listed < 0) {
        PBX_LOG(fac_sip, 9, "Traffic from %s ignored", format_arg_str(source_text(source)));
        return;
    }
    sip_message message(packet);
    message.remote = source;
    message.transport = sip_transport::from_text(transport);
    message.connection = connection;
    message.local = local;
    message.transport_authenticated = transport_name == "ws";
    message.webrtc = transport_name == "ws";
    sip_received_count.fetch_add(1, std::memory_order_relaxed);
    message.port = find_port_of(message);
    srv_log_sip_rx(message);

    if (message.is_request) {
        static const str user_agent_name("User-Agent");
        // The agent's name is looked up only when some name is listed: most
        // servers list none, and every request passes here.
        const str setting_text = srv_read_registry(setting::blacklist_user_agent);
        if (!ua_filter().built || setting_text != ua_filter().setting_copy)
            rebuild_user_agents(setting_text);
        if (!ua_filter().names.empty()) {
            const str agent = message.get_header(user_agent_name, empty_str).word(0, space_str).field(0, '/');
            if (!agent.is_empty() && ua_filter().names.count(agent)) {
                PBX_LOG(fac_sip, 9, "Traffic from %s ignored because of user-agent %s",
                        format_arg_str(source_text(source)), format_arg_str(agent));
                return;
            }
        }
        if (listed == 0 && srv_registry_cell(setting::ignore_wrong_domain) == "true") {
            const str host = message.request_uri.get_host();
            const bool served = srv_domain_aliases.count(str("localhost")) || srv_domain_aliases.count(host) ||
                                !find_trunk(message, true).is_empty() || is_known_call_id(message);
            if (!served) {
                PBX_LOG(fac_sip, 9, "Traffic from %s ignored because domain %s was not found",
                        format_arg_str(source_text(source)), format_arg_str(host));
                return;
            }
        }
    }
    // RFC 3261 refusals: a request that must not be processed is answered
    // (when it can be: a Via is needed to route the answer); a response
    // with such a fault is dropped.
    if (message.via.empty())
        return;
    str reason;
    const int refusal = message.is_request ? request_refusal(message, reason)
                                           : (message.malformed.is_empty() && !message.call_id.is_empty() &&
                                                      !message.cseq_method.is_empty() && vias_valid(message) &&
                                                      framing_fault(message, message.transport.is_udp()).is_empty()
                                                  ? 0
                                                  : 400);
    if (refusal) {
        PBX_LOG(fac_sip, 5, "Refusing SIP message from %s: %s", format_arg_str(source_text(source)),
                format_arg_str(message.malformed.is_empty() ? reason : message.malformed));
        if (message.is_request && message.method != sip_names::ack) {
            rewrite_top_via(message, source);
            answer_at_source(message, refusal, reason, source);
        }
        return;
    }
    if (message.is_request && message.via.size() > 0 &&
        ((message.method == sip_names::notify &&
          message.get_header(str("Event"), str("o")).equals_nocase("keep-alive") &&
          transport_name.equals_nocase("udp")) ||
         message.method == sip_names::ping)) {
        rewrite_top_via(message, source);
        answer(message, 200, str("Keep Alive"));
        return;
    }
    if (message.port >= 0 && message.port < 1024) {
        srv_log_sip_rx_domain(message, get_call_port(message.port)->log_domain, message.port);
        pcap_add_sip(*get_call_port(message.port), packet, source, local, transport == "tls", true);
    }
    // A provisional answer to a port's INVITE lets a CANCEL go that waited
    // for it, whether or not the answer goes on to the port.
    if (!message.is_request && message.status < 200 && message.cseq_method == sip_names::invite)
        if (call_port* port = get_call_port(message.port); port && !port->is_free())
            take_provisional(*port);
    if (message_repetition(message, transport)) {
        PBX_LOG(fac_sip, 9, "Message repetition, packet dropped");
        return;
    }
    if (message.is_request) {
        rewrite_top_via(message, source);
        travel_forward(message);
    } else {
        travel_backward(message);
    }
}
