// Counting toward automatic black-listing. All maps live under
// access_list_mutex; settings are read, and log lines and notifications
// written, with the lock released.
#include "net/blacklist.h"

#include <cstring>
#include <map>
#include <utility>

#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/str_hash.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/sip_intake.h"
#include "core/hooks.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {

struct connection_counter {
    int count = 0;
    timeout clear;
};

struct failure_record {
    time_ns first;
    int weight = 0;
    // The weight of the last REGISTER or INVITE that carried no answer to a
    // challenge (it is challenged now), 0 when none is open: the same
    // request again with its answer completes that attempt.
    int open_weight = 0;
};

// The weights of the requests that are challenged (REGISTER, INVITE): an
// ACK or another small packet between a challenge and its answer leaves
// the attempt open.
constexpr int challenged_weight = 16;

// Whether a SIP packet of this weight answers the challenge of the
// record's open attempt; updates what stays open.
bool completes_open_attempt(failure_record& record, int weight, bool answers)
{
    if (weight < challenged_weight)
        return false;
    const bool completes = answers && record.open_weight == weight;
    record.open_weight = answers ? 0 : weight;
    return completes;
}

std::map<str, connection_counter> connection_counters[2];   // 0 TCP, 1 HTTP
std::map<str, failure_record> auth_failures;
// How many records were ever made: a record's absence told once stands
// while this does not move.
uint64_t failure_records_added = 0;
std::multimap<time_ns, str> auth_failure_log;

std::map<str, connection_counter>& counters_of(int list) { return connection_counters[list == 2 ? 0 : 1]; }

str failure_key(const ip_address& address)
{
    str key = address.ip;
    key.append_char(char(uint8_t(address.port >> 8)));
    key.append_char(char(uint8_t(address.port)));
    return key;
}

// Removes pairs from the oldest on while they are older than the age, and
// with them the records that are older too. Each record ages over its own
// window from its first failure: a pass never erases a record that is
// younger than the age, whoever's pair started it.
void prune_failures_nolock(time_ns now, int64_t age_ms)
{
    while (!auth_failure_log.empty()) {
        auto oldest = auth_failure_log.begin();
        if (ns_diff_ms(now, oldest->first) < age_ms)
            break;
        // A pair this old belongs to a window that has passed; its record
        // goes only when the record's own window has passed too.
        auto row = auth_failures.find(oldest->second);
        if (row != auth_failures.end() && ns_diff_ms(now, row->second.first) >= age_ms)
            auth_failures.erase(row);
        auth_failure_log.erase(oldest);
    }
}

// Keeps the record and log sizes bounded whatever the spread of sources:
// the oldest pairs and their records give way first.
void bound_failures_nolock()
{
    while (!auth_failure_log.empty() &&
           (int(auth_failures.size()) > blacklist_max_rows || int(auth_failure_log.size()) > blacklist_max_log)) {
        auto oldest = auth_failure_log.begin();
        auth_failures.erase(oldest->second);
        auth_failure_log.erase(oldest);
    }
}

// "METHOD user@host" (or the status code of a response) of a SIP message,
// read from its first line and From header; account gets "user@host".
str sip_summary(const str& message, str* account = nullptr)
{
    str text = message;
    str first_line = text.pop_line().trim(str(" \r\t"));
    str what = first_line.word(0, str(" "));
    if (what.equals("SIP/2.0"))
        what = first_line.word(1, str(" "));
    str uri;
    for (int lines = 0; lines < 200 && !text.is_empty(); lines++) {
        str line = text.pop_line().trim_right(str("\r"));
        if (line.is_empty())
            break;
        int colon = line.find_char(':');
        if (colon <= 0)
            continue;
        str name = line.left(colon).trim(str(" \t"));
        if (!name.equals_nocase("From") && !name.equals_nocase("f"))
            continue;
        str value = line.substr_from(colon + 1).trim(str(" \t"));
        int open = value.find_char('<');
        if (open >= 0) {
            value = value.substr_from(open + 1);
            int close = value.find_char('>');
            if (close >= 0)
                value = value.left(close);
        } else {
            int semicolon = value.find_char(';');
            if (semicolon >= 0)
                value = value.left(semicolon);
        }
        uri = value;
        break;
    }
    str user, host;
    int scheme = uri.find_char(':');
    if (scheme >= 0) {
        str scheme_name = uri.left(scheme);
        str rest = uri.substr_from(scheme + 1);
        int params = rest.find_char(';');
        if (params >= 0)
            rest = rest.left(params);
        if (scheme_name.equals_nocase("tel")) {
            user = rest;
        } else {
            int at = rest.find_char('@');
            if (at >= 0) {
                user = rest.left(at);
                int password = user.find_char(':');
                if (password >= 0)
                    user = user.left(password);
                rest = rest.substr_from(at + 1);
            }
            host = rest;
            if (host.length() > 0 && host.data()[0] == '[') {
                int close = host.find_char(']');
                if (close >= 0)
                    host = host.left(close + 1);
            } else {
                int port = host.find_char(':');
                if (port >= 0)
                    host = host.left(port);
            }
        }
    }
    if (account)
        *account = format("%s@%s", format_arg_str(user), format_arg_str(host));
    return format("%s %s@%s", format_arg_str(what), format_arg_str(user), format_arg_str(host));
}

bool is_all_zero(const str& bytes)
{
    for (int i = 0; i < bytes.length(); i++)
        if (bytes.data()[i] != 0)
            return false;
    return true;
}

void blacklist_address(time_ns now, const ip_address& address, int list, const str& message, const str& comment,
                       const str& account)
{
    if (address.ip.is_empty() || is_all_zero(address.ip))
        return;
    if (check_address_lists(address, list) != 0)
        return;
    int duration = ctrl_read_registry(setting::blacklist_expires).to_int();
    int attempts = ctrl_read_registry(setting::blacklist_attempts).to_int();
    // Only records whose own window has passed go: pruning every record
    // older than blacklist_period here would restart the count of every
    // other address each time one is black-listed, and a guesser spread
    // over many addresses would never be.
    {
        std::lock_guard<std::mutex> guard(access_list_mutex);
        prune_failures_nolock(now, int64_t(blacklist_max_age_s) * 1000);
    }
    str text;
    if (list >= 1 && list <= 3) {
        // With its port, so that the entry forgets the record that reached
        // the threshold: a record left behind would black-list the address
        // again at its next packet once the entry is lifted.
        add_address_entry(address, address.ip.length() == 16 ? 128 : 32, false, list, duration, comment);
        // A failure counted for the address alone (web logins) names no
        // port.
        text = address.port != 0 ? address.to_string() : ip_to_string(address.ip, true);
    }
    str subject = format("Address %s has been blacklisted", format_arg_str(text));
    str body = format("The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful authentication attempts.",
                      format_arg_str(text), format_arg_int((duration + 30) / 60), format_arg_int(attempts));
    if (is_log_enabled(fac_app, 4)) {
        log_add_message_global(fac_app, 4, 0, body, message);
        // The body names the address with the port that failed; the entry
        // covers every port, and the operator wants the account guessed.
        log_add_message_global(fac_app, 4, 0,
                               format("Address %s (every port) black-listed after failed authentication of account %s",
                                      format_arg_str(ip_to_string(address.ip, true)),
                                      format_arg_str(log_outside_text(account))),
                               str());
    }
    hooks::send_event_mail(0, setting::email_blacklist_ip, subject, body, message);
}

void clear_counter(int list, const str& address_bytes, const char* scope_name)
{
    resource_usage_scope scope(scope_name);
    std::lock_guard<std::mutex> guard(access_list_mutex);
    counters_of(list).erase(address_bytes);
}

}  // namespace

void count_connection(const ip_address& peer, int list, int weight)
{
    uint32_t threshold = uint32_t(ctrl_read_registry(setting::blacklist_conthres).to_int());
    if (threshold == 0)
        return;
    int auto_list = list == 2 ? 2 : 3;
    int quiet = ctrl_read_registry(setting::blacklist_contdur).to_int();
    str address = peer.ip;
    int count = 0;
    // A white-listed address (an administrator's entry, loopback too once
    // it is listed) is never counted: a scan that it runs is its own.
    const bool white = check_address_lists(ip_address(address, 0), auto_list) > 0;
    {
        std::lock_guard<std::mutex> guard(access_list_mutex);
        auto& counters = counters_of(auto_list);
        if (white || white_count_nolock(auto_list, address) > 0) {
            counters.erase(address);
            return;
        }
        auto found = counters.find(address);
        if (found == counters.end()) {
            // A flood from ever new addresses: one counter gives way, so
            // the map stays bounded.
            if (int(counters.size()) >= blacklist_max_rows)
                counters.erase(counters.begin());
            found = counters.emplace(address, connection_counter()).first;
        }
        found->second.count += weight;
        callback_fn_s job = auto_list == 2 ? clear_tcp_counter : clear_http_counter;
        found->second.clear.callback(job_queue, seconds_to_ns(quiet), callback_argument(job, address));
        count = found->second.count;
        if (uint32_t(count) < threshold)
            return;
        bitstring key = bitstring::of_address(ip_address(address, 0)).address_only();
        if (auto_list_holds_nolock(auto_list, key))
            return;
    }
    int duration = ctrl_read_registry(setting::blacklist_expires).to_int();
    add_address_entry(ip_address(address, 0), address.length() == 16 ? 128 : 32, false, auto_list, duration, str("Connection"));
    str text = ip_to_string(address, true);
    str subject = format("Address %s has been blacklisted", format_arg_str(text));
    str body = format("The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful connections.",
                      format_arg_str(text), format_arg_int((duration + 30) / 60), format_arg_int(int(threshold)));
    PBX_LOG(fac_app, 4, "%s", format_arg_str(body));
    hooks::send_event_mail(0, setting::email_blacklist_ip, subject, body, str());
}

void take_back_connection(const ip_address& peer, int list, int weight)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    auto& counters = counters_of(list == 2 ? 2 : 3);
    auto found = counters.find(peer.ip);
    if (found == counters.end())
        return;
    found->second.count = found->second.count > weight ? found->second.count - weight : 0;
}

void reset_connection_count(const str& address_bytes, int list)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    reset_connection_count_nolock(address_bytes, list);
}

void reset_connection_count_nolock(const str& address_bytes, int list)
{
    counters_of(list).erase(address_bytes);
}

void clear_tcp_counter(const str& address_bytes) { clear_counter(2, address_bytes, "Clear SIP/TCP"); }
void clear_http_counter(const str& address_bytes) { clear_counter(3, address_bytes, "Clear HTTP"); }

void record_auth_failure(time_ns now, const ip_address& address, int weight, int list, const str& kind, const str& message)
{
    // A white-listed address is never black-listed, so nothing is kept.
    if (check_address_lists(address, list) > 0)
        return;
    str key = failure_key(address);
    int limit = 16 * ctrl_read_registry(setting::blacklist_attempts).to_int();
    const int64_t window_ms = int64_t(blacklist_max_age_s) * 1000;
    const bool sip = kind.equals("SIP");
    const bool answers = sip && has_digest_response(message);
    {
        std::lock_guard<std::mutex> guard(access_list_mutex);
        prune_failures_nolock(now, window_ms);
        auto found = auth_failures.find(key);
        if (found == auth_failures.end() || ns_diff_ms(now, found->second.first) >= window_ms) {
            // A first failure, or one after this record's window has
            // passed: the count starts (again) here.
            failure_record fresh{now, weight};
            if (sip)
                completes_open_attempt(fresh, weight, answers);
            auth_failures[key] = fresh;
            failure_records_added++;
            auth_failure_log.emplace(now, key);
            bound_failures_nolock();
            return;
        }
        // The challenged request again with its answer: the attempt was
        // charged when it was challenged.
        if (sip && completes_open_attempt(found->second, weight, answers))
            return;
        found->second.weight += weight;
        auth_failure_log.emplace(now, key);
        int total = found->second.weight;
        bound_failures_nolock();
        if (total < limit)
            return;
    }
    str account = kind;
    str comment = kind.equals("SIP") ? sip_summary(message, &account) : kind;
    blacklist_address(now, address, list, message, comment, account);
}

void forget_address_failures(const str& address_bytes)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    // Keys are the address bytes followed by two port bytes, so the
    // address's records lie together in the map's order. The log pairs of
    // their keys stay; pruning skips pairs without a record.
    for (auto it = auth_failures.lower_bound(address_bytes); it != auth_failures.end();) {
        const str& key = it->first;
        if (key.length() < address_bytes.length() || !(key.left(address_bytes.length()) == address_bytes))
            break;
        if (key.length() == address_bytes.length() + 2)
            it = auth_failures.erase(it);
        else
            ++it;
    }
    connection_counters[0].erase(address_bytes);
    connection_counters[1].erase(address_bytes);
}

int auth_failure_weight(const ip_address& address)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    auto found = auth_failures.find(failure_key(address));
    return found == auth_failures.end() ? 0 : found->second.weight;
}

namespace {

// The addresses and ports last found without a record, while no record
// was added since: every packet sent to a trusted destination forgets the
// failures of that destination again, and after the first time there are
// none (a record only comes with record_auth_failure). A call has two
// such peers, and more are kept in turn.
struct absent_failure {
    unsigned char ip[16] = {};
    int ip_length = -1;
    int port = 0;
    uint64_t records_added = 0;
};
constexpr int kept_absences = 4;
absent_failure absent_failures[kept_absences];
int next_absent_failure = 0;

bool known_absent(const ip_address& address)
{
    const int n = address.ip.length();
    for (const absent_failure& a : absent_failures)
        if (a.records_added == failure_records_added && a.ip_length == n && a.port == address.port &&
            std::memcmp(a.ip, address.ip.bytes(), size_t(n)) == 0)
            return true;
    return false;
}

void note_absent(const ip_address& address)
{
    const int n = address.ip.length();
    if (n > 16)
        return;
    absent_failure& a = absent_failures[next_absent_failure];
    next_absent_failure = (next_absent_failure + 1) % kept_absences;
    std::memcpy(a.ip, address.ip.bytes(), size_t(n));
    a.ip_length = n;
    a.port = address.port;
    a.records_added = failure_records_added;
}

} // namespace

void forget_auth_failure_nolock(const ip_address& address)
{
    // The log pairs of the key stay; pruning skips pairs without a record.
    // Every packet to a trusted destination passes here, nearly always with
    // no failure recorded at all: then there is no key to make.
    if (auth_failures.empty() || known_absent(address))
        return;
    // The records of an address lie together in the map's order, from the
    // first key at or above its bytes: the one of this port is found among
    // them without its key made.
    const str_key ip(address.ip);
    const unsigned char port[2] = {uint8_t(address.port >> 8), uint8_t(address.port)};
    for (auto it = auth_failures.lower_bound(address.ip); it != auth_failures.end(); ++it) {
        const str_key key(it->first);
        if (key.length() < ip.length() || std::memcmp(key.bytes(), ip.bytes(), size_t(ip.length())) != 0)
            break;
        if (key.length() == ip.length() + 2 && std::memcmp(key.bytes() + ip.length(), port, 2) == 0) {
            auth_failures.erase(it);
            break;
        }
    }
    note_absent(address);
}

void clear_blacklist_counters_nolock()
{
    connection_counters[0].clear();
    connection_counters[1].clear();
    auth_failures.clear();
    auth_failure_log.clear();
}

int auth_failure_count()
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    return int(auth_failures.size());
}

int auth_failure_log_size()
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    return int(auth_failure_log.size());
}

int connection_counter_rows(int list)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    return int(counters_of(list).size());
}

namespace {

struct json_rows {
    str text;
    int count = 0;
    const char* transport = "";
    void add(const str& row)
    {
        if (count++ > 0)
            text.append_char(',');
        text.append(row);
    }
};

const char* const transport_names[3] = {"udp", "tcp", "http"};

str manual_entry_comment(int id)
{
    return table_by_name(str("accesslist"))->get(id, str("comment"));
}

}  // namespace

str access_lists_json()
{
    json_rows rows;
    std::lock_guard<std::mutex> guard(access_list_mutex);
    for (int list = 1; list <= 3; list++) {
        rows.transport = transport_names[list - 1];
        walk_white_counts(list, [](const str& address, int count, void* context) {
            json_rows* out = static_cast<json_rows*>(context);
            out->add(format("{\"type\":\"white\",\"transport\":\"%s\",\"adr\":%j,\"count\":%d}", format_arg_cstr(out->transport),
                            format_arg_str(ip_to_string(address, true)), format_arg_int(count)));
        }, &rows);
    }
    for (int list = 2; list <= 3; list++)
        for (const auto& row : counters_of(list))
            rows.add(format("{\"type\":\"accept\",\"transport\":\"%s\",\"adr\":%j,\"count\":%d}", format_arg_cstr(transport_names[list - 1]),
                            format_arg_str(ip_to_string(row.first, true)), format_arg_int(row.second.count)));
    return format("[%s]", format_arg_str(rows.text));
}

str access_entries_json()
{
    json_rows rows;
    std::lock_guard<std::mutex> guard(access_list_mutex);
    for (int list = 1; list <= 3; list++) {
        rows.transport = transport_names[list - 1];
        walk_auto_entries(list, [](const auto_entry_view& entry, void* context) {
            json_rows* out = static_cast<json_rows*>(context);
            out->add(format("{\"adr\":%j,\"port\":%d,\"mask\":%d,\"type\":\"%s\",\"duration\":%d,\"enabled\":%s,\"comment\":%j}",
                            format_arg_str(entry.key.address_text()), format_arg_int(entry.key.port), format_arg_int(entry.key.bits),
                            format_arg_cstr(out->transport), format_arg_int(entry.seconds_left),
                            format_arg_cstr(entry.allow ? "true" : "false"), format_arg_str(entry.comment)));
        }, &rows);
    }
    walk_manual_entries([](const manual_entry_view& entry, void* context) {
        json_rows* out = static_cast<json_rows*>(context);
        str address = ip_to_string(str(entry.key.address, entry.ipv6 ? 16 : 4), true);
        out->add(format("{\"adr\":%j,\"mask\":%d,\"type\":\"manual\",\"comment\":%j,\"enabled\":%s,\"id\":%d}", format_arg_str(address),
                        format_arg_int(entry.key.bits), format_arg_str(manual_entry_comment(entry.id)),
                        format_arg_cstr(entry.allow ? "true" : "false"), format_arg_int(entry.id)));
    }, &rows);
    return format("[%s]", format_arg_str(rows.text));
}

str access_counters_json()
{
    json_rows rows;
    std::lock_guard<std::mutex> guard(access_list_mutex);
    static const char* const auto_names[3] = {"auto_sip_udp", "auto_sip_tcp", "auto_http"};
    static const char* const white_names[3] = {"white_ports_sip_udp", "white_ports_sip_tcp", "white_ports_http"};
    for (int list = 1; list <= 3; list++)
        if (auto_list_size(list) > 0)
            rows.add(format("\"%s\":%d", format_arg_cstr(auto_names[list - 1]), format_arg_int(auto_list_size(list))));
    for (int list = 1; list <= 3; list++)
        if (white_count_rows(list) > 0)
            rows.add(format("\"%s\":%d", format_arg_cstr(white_names[list - 1]), format_arg_int(white_count_rows(list))));
    if (!connection_counters[0].empty())
        rows.add(format("\"accept_sip_tcp\":%d", format_arg_size(connection_counters[0].size())));
    if (!connection_counters[1].empty())
        rows.add(format("\"accept_http\":%d", format_arg_size(connection_counters[1].size())));
    for (int i = 0; i < 15; i++)
        if (manual_list_size(false, i) > 0)
            rows.add(format("\"ipv4_manual[%d]\":%d", format_arg_int(i), format_arg_int(manual_list_size(false, i))));
    for (int i = 0; i < 4; i++)
        if (manual_list_size(true, i) > 0)
            rows.add(format("\"ipv6_manual[%d]\":%d", format_arg_int(i), format_arg_int(manual_list_size(true, i))));
    if (!auth_failures.empty())
        rows.add(format("\"authentication_failures\":%d", format_arg_size(auth_failures.size())));
    if (!auth_failure_log.empty())
        rows.add(format("\"authentication_list\":%d", format_arg_size(auth_failure_log.size())));
    return format("{%s}", format_arg_str(rows.text));
}
