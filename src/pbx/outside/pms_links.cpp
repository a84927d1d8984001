// Hotel PMS links; see pms_links.h.
#include "pbx/outside/pms_links.h"

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/hostport.h"
#include "pbx/account/account_names.h"
#include "server/dns_lookup.h"
#include "server/loopback_pair.h"

namespace {

// Kept past static destruction: a link's armed timer points into the job
// queue.
never_destroyed<std::map<int, pms_link>> links_storage;

constexpr char stx = 0x02;
constexpr char etx = 0x03;

str domain_name(int domain) { return get_domain_name(domain); }

// The position of the byte at or after from; -1 when there is none.
int find_from(const str& text, char byte, int from)
{
    for (int i = from; i < text.length(); i++)
        if (text.at(i) == static_cast<unsigned char>(byte))
            return i;
    return -1;
}

bool domain_says_false(int domain, const str& column) { return tbl_domains.get(domain, column) == "false"; }

bool is_gcpabx(const pms_link& link) { return link.type.to_lower() == "gcpabx"; }

void retry_job(int domain);

// The wait before the next attempt: 1 s after the first failure, doubling
// up to the limit; a connection that works starts again from 1 s.
void schedule_retry(pms_link& link)
{
    link.state = pms_idle;
    link.retry_seconds = link.retry_seconds <= 0 ? 1 : link.retry_seconds * 2;
    if (link.retry_seconds > pms_max_retry_seconds)
        link.retry_seconds = pms_max_retry_seconds;
    PBX_LOG(fac_webserver, 5, "PMS: Link to %s from domain %s lost, trying again in %d s",
            format_arg_str(link.address), format_arg_str(domain_name(link.domain)),
            format_arg_int(link.retry_seconds));
    link.retry.callback(job_queue, seconds_to_ns(link.retry_seconds), callback_argument(retry_job, link.domain));
}

// Hands queued records to the socket while it holds no output of its own.
// A record counts as gone once the socket wrote all of it; one that is
// still partly in the socket when the connection ends is sent again whole.
void write_queue(pms_link& link)
{
    if (link.state != pms_connected || !link.socket.is_open())
        return;
    for (;;) {
        if (link.front_in_socket) {
            if (link.socket.has_output())
                return;
            link.queue.pop_front();
            link.front_in_socket = false;
            link.records_sent++;
        }
        if (link.queue.empty())
            return;
        if (!link.socket.send(link.queue.front())) {
            // A write error closed the descriptor; the record stays queued.
            pms_on_closed(link);
            return;
        }
        link.front_in_socket = true;
    }
}

void start_connect(pms_link& link)
{
    link.retry.clear();
    link.input.clear();
    link.front_in_socket = false;
    link.state = pms_connecting;
    link.socket.connect(link.destination, true);
    if (!link.socket.is_open()) {
        schedule_retry(link);
        return;
    }
    // A job may set the link up while the main loop waits without it.
    wake_main_loop();
}

// Resolves (when needed) and connects the link to its configured address.
void open_link(pms_link& link)
{
    link.socket.close();
    const str host = get_host_from_hostport(link.address);
    const str port_text = get_port_from_hostport(link.address);
    const int port = port_text.is_integer() ? port_text.to_int() : 0;
    if (host.is_empty() || port <= 0 || port > 65535) {
        PBX_LOG(fac_webserver, 3, "PMS: Address %s of domain %s names no host and port",
                format_arg_str(link.address), format_arg_str(domain_name(link.domain)));
        link.state = pms_idle;
        return;
    }
    if (is_address_literal(host)) {
        link.destination = ip_address(parse_ip(host), port);
        start_connect(link);
        return;
    }
    link.destination = ip_address(str(), port);
    link.state = pms_resolving;
    post_dns_lookup(host, format("pms %d", format_arg_int(link.domain)), str("a"));
}

void retry_job(int domain)
{
    auto it = pms_links.find(domain);
    if (it == pms_links.end() || it->second.state != pms_idle)
        return;
    open_link(it->second);
}

void enqueue(pms_link& link, const str& record)
{
    if (link.queue.size() >= pms_max_queued) {
        PBX_LOG(fac_webserver, 2, "PMS: %d records wait for the link of domain %s, dropping the oldest",
                format_arg_size(link.queue.size()), format_arg_str(domain_name(link.domain)));
        if (link.front_in_socket) {
            // The one in the socket goes on; the next one makes room.
            if (link.queue.size() > 1)
                link.queue.erase(link.queue.begin() + 1);
        } else {
            link.queue.pop_front();
        }
    }
    link.queue.push_back(record);
    write_queue(link);
}

// The value of a record's field ("RN1234" -> "1234"), empty without it.
str record_field(const std::vector<str>& fields, const char* name)
{
    for (size_t i = 1; i < fields.size(); i++)
        if (fields[i].length() >= 2 && fields[i].left(2) == name)
            return fields[i].substr_from(2);
    return str();
}

void handle_record(pms_link& link, const str& record)
{
    const str_vector fields = str_split(record, '|');
    const str kind = fields.front();
    link.records_received++;
    PBX_LOG(fac_webserver, 8, "PMS: Received %s record from domain %s", format_arg_str(kind),
            format_arg_str(domain_name(link.domain)));
    const str room = record_field(fields, "RN").trim(whitespace_str);
    if (kind == "GI" && !room.is_empty()) {
        link.checked_in.insert(room);
    } else if (kind == "GO" && !room.is_empty()) {
        link.checked_in.erase(room);
    }
}

}  // namespace

std::map<int, pms_link>& pms_links = links_storage.value;

str gcpabx_dnd_record(const str& room, bool on)
{
    return format("%sRE|RN%s|DN%s|%s", format_arg_str(str(stx, 1)), format_arg_str(room),
                  format_arg_cstr(on ? "Y" : "N"), format_arg_str(str(etx, 1)));
}

str gcpabx_room_status_record(const str& room, int status, bool checked_in)
{
    // Dirty, clean or inspected, each vacant or occupied; see the header
    // for what each of the maid's states means.
    const int base = status == 8 ? 5 : status == 0 || status == 1 || status == 4 ? 3 : 1;
    return format("%sRE|RN%s|RS%d|%s", format_arg_str(str(stx, 1)), format_arg_str(room),
                  format_arg_int(base + (checked_in ? 1 : 0)), format_arg_str(str(etx, 1)));
}

void start_pms_links()
{
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain)) {
        const str address = tbl_domains.get(domain, col::domains::uhll_adr).trim(whitespace_str);
        if (!address.is_empty())
            pms_connect_domain(domain, address, tbl_domains.get(domain, col::domains::uhll_dmm),
                               tbl_domains.get(domain, col::domains::uhll_type));
    }
}

void pms_connect_domain(int domain, const str& address, const str& dmm, const str& type)
{
    PBX_LOG(fac_webserver, 5, "PMS: Connecting to %s from domain %s", format_arg_str(address),
            format_arg_str(domain_name(domain)));
    auto [it, made] = pms_links.try_emplace(domain);
    pms_link& link = it->second;
    link.domain = domain;
    link.address = address.trim(whitespace_str);
    link.dmm = dmm;
    if (!made && link.type != type) {
        link.told_no_format = false;
        link.told_no_charges = false;
    }
    link.type = type;
    link.retry_seconds = 0;
    open_link(link);
}

void pms_disconnect_domain(int domain)
{
    PBX_LOG(fac_webserver, 5, "PMS: Disconnecting uhll connection from domain %s",
            format_arg_str(domain_name(domain)));
    auto it = pms_links.find(domain);
    if (it == pms_links.end())
        return;
    it->second.retry.clear();
    it->second.socket.close();
    pms_links.erase(it);
    wake_main_loop();
}

void pms_on_input(pms_link& link, const str& bytes)
{
    link.input.append(bytes);
    // A peer that answers at all has a working link.
    link.retry_seconds = 0;
    int used = 0;
    const int n = link.input.length();
    while (used < n) {
        const int begin = find_from(link.input, stx, used);
        if (begin < 0) {
            // Nothing but bytes between records: none of them can start one.
            used = n;
            break;
        }
        const int end = find_from(link.input, etx, begin + 1);
        if (end < 0) {
            used = begin;
            break;
        }
        // A record that holds another start lost its end: the later start
        // begins the next record.
        const int restart = link.input.substr(begin + 1, end - begin - 1).find_char(stx);
        if (restart >= 0) {
            PBX_LOG(fac_webserver, 4, "PMS: Broken record from domain %s skipped",
                    format_arg_str(domain_name(link.domain)));
            used = begin + 1 + restart;
            continue;
        }
        const str record = link.input.substr(begin + 1, end - begin - 1);
        if (!record.is_empty())
            handle_record(link, record);
        used = end + 1;
    }
    link.input = link.input.substr_from(used);
    if (link.input.length() > pms_max_record) {
        PBX_LOG(fac_webserver, 3, "PMS: Record of more than %d bytes from domain %s dropped",
                format_arg_int(pms_max_record), format_arg_str(domain_name(link.domain)));
        link.input.clear();
    }
}

void pms_on_closed(pms_link& link)
{
    link.retry.clear();
    link.socket.close();
    link.input.clear();
    link.front_in_socket = false;
    schedule_retry(link);
}

void pms_on_writable(pms_link& link)
{
    if (link.state == pms_connecting) {
        const int error = link.socket.take_error();
        if (error != 0) {
            PBX_LOG(fac_webserver, 4, "PMS: Could not connect to %s from domain %s (error %d)",
                    format_arg_str(link.address), format_arg_str(domain_name(link.domain)), format_arg_int(error));
            pms_on_closed(link);
            return;
        }
        link.state = pms_connected;
        link.retry_seconds = 0;
        PBX_LOG(fac_webserver, 5, "PMS: Connected to %s from domain %s", format_arg_str(link.address),
                format_arg_str(domain_name(link.domain)));
        write_queue(link);
        return;
    }
    if (link.socket.has_output() && !link.socket.send(str())) {
        pms_on_closed(link);
        return;
    }
    write_queue(link);
}

bool pms_wants_write(const pms_link& link)
{
    return link.state == pms_connecting || link.socket.has_output();
}

void pms_on_dns_answer(const str& domain, const str& type, const str& name, const str& answer)
{
    auto it = pms_links.find(domain.to_int());
    if (it == pms_links.end() || it->second.state != pms_resolving)
        return;
    pms_link& link = it->second;
    if (!answer.is_empty()) {
        link.destination = ip_address(parse_ip(answer), link.destination.port);
        start_connect(link);
        return;
    }
    if (type == "a") {
        post_dns_lookup(name, format("pms %d", format_arg_int(link.domain)), str("aaaa"));
        return;
    }
    PBX_LOG(fac_webserver, 3, "PMS: Host %s of domain %s has no address", format_arg_str(name),
            format_arg_str(domain_name(link.domain)));
    schedule_retry(link);
}

// Only the gcpabx records have a known form; another link type is told
// once that nothing reaches it.
static bool has_record_form(pms_link& link)
{
    if (is_gcpabx(link))
        return true;
    if (!link.told_no_format) {
        link.told_no_format = true;
        PBX_LOG(fac_webserver, 3, "PMS: Link type %s of domain %s has no known record form, nothing is sent",
                format_arg_str(link.type), format_arg_str(domain_name(link.domain)));
    }
    return false;
}

void send_pms_room_status(pms_link& link, const str& room, const str& status)
{
    if (domain_says_false(link.domain, col::domains::uhll_maid_code))
        return;
    if (!has_record_form(link))
        return;
    enqueue(link, gcpabx_room_status_record(room, status.to_int(), link.checked_in.count(room) > 0));
}

void send_pms_dnd(pms_link& link, const str& room, const str& state)
{
    if (domain_says_false(link.domain, col::domains::uhll_dnd))
        return;
    if (!has_record_form(link))
        return;
    enqueue(link, gcpabx_dnd_record(room, state == "1"));
}

void pms_post_call_charge(pms_link& link, const str& number, const str& cost, const str& account_name,
                          const str& start_local, int64_t duration)
{
    (void)number;
    (void)cost;
    (void)account_name;
    (void)start_local;
    (void)duration;
    if (domain_says_false(link.domain, col::domains::uhll_call_charge))
        return;
    if (!link.told_no_charges) {
        link.told_no_charges = true;
        PBX_LOG(fac_webserver, 3, "PMS: No posting form is known for call charges on the %s link of domain %s, "
                "nothing is sent",
                format_arg_str(link.type), format_arg_str(domain_name(link.domain)));
    }
}
