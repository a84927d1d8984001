#include "pbx/registrar/registrar.h"

#include "core/hooks.h"
#include "pbx/presence/dialog_states.h"
#include "pbx/starcode/star_code_lamps.h"

#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "core/ip_address.h"
#include "core/str_constant.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/devices.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/registrar/registrar_requests.h"
#include "pbx/registrar/registration_seams.h"
#include "net/sip/name_addr.h"
#include "sip/registration_intake.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

registrar_requests_record registrar_requests_seen;

namespace {

namespace reg = col::registrations;

// Names read for every request, made once: a str built from a C string
// takes a pool block each time.
const str setting_disabled("disabled");
const str setting_euse("euse");
const str param_wrtc("wrtc");

int kept_min_expires = 30;
int kept_max_expires = 360;

// Call-IDs the policy let through without a password, oldest first; the
// server half asks once per Call-ID, so the list only needs to outlive the
// first request of each.
constexpr size_t waiver_limit = 4096;
std::map<str, int>& waivers = *new std::map<str, int>();
std::deque<str>& waiver_order = *new std::deque<str>();

// The exception list of `update_exceptions` and the text it came from.
str exceptions_text;
std::vector<std::pair<str, str>> exceptions;
bool exceptions_built = false;

// Whether the text holds the word (lower-case ASCII letters only) with its
// letters in any case.
bool holds_letters_nocase(const str& text, const char* word)
{
    const int n = text.length(), m = int(std::strlen(word));
    for (int i = 0; i + m <= n; i++) {
        int k = 0;
        while (k < m && (text.at(i + k) | 0x20) == word[k])
            k++;
        if (k == m)
            return true;
    }
    return false;
}

int setting_int(int index)
{
    return ctrl_registry_cell(index).to_int();
}

bool setting_true(int index)
{
    return ctrl_registry_cell(index) == "true";
}

str row_date_after(time_ns start, int seconds)
{
    time_ns due = start;
    due.value += seconds_to_ns(seconds);
    return time_to_hex(due);
}

// Writes "date" (and "ad" when rows are kept across restarts) for the
// granted expiry.
void write_expiry(int row, time_ns start, int granted)
{
    const int grace = setting_int(setting::reg_grace);
    tbl_registrations.set(row, reg::date, row_date_after(start, granted + grace), save::later);
    if (setting_true(setting::save_registration)) {
        time_ms wall = time_ms::now();
        ms_add_seconds(wall, granted + grace);
        tbl_registrations.set(row, reg::ad, format_seconds_ms(wall), save::now);
    }
}

// The connection a socket text names: "tcp:ID", "tls:ID", "ttc:x:ID",
// "ttl:x:ID"; 0 for any other text.
int64_t socket_connection_id(const str& socket)
{
    const str kind = socket.field(0, ':');
    str id;
    if (kind == "tcp" || kind == "tls")
        id = socket.field(1, ':');
    else if (kind == "ttc" || kind == "ttl")
        id = socket.field(2, ':');
    if (id.is_empty() || id.length() > 18 || !id.is_digits())
        return 0;
    return id.to_int64();
}

void set_connection_timeout(const str& socket, int granted)
{
    const int64_t id = socket_connection_id(socket);
    if (id == 0)
        return;
    const auto it = connection_map.find(id);
    if (it != connection_map.end())
        it->second.set_idle_timeout(granted + 15);
}

bool address_usable(const ip_address& source)
{
    const int n = source.ip.length();
    return (n == 4 || n == 16) && source.port > 0 && source.port <= 65535;
}

void add_white_entry(const ip_address& source, const str& transport, int seconds, const str& comment)
{
    if (!address_usable(source) || seconds <= 0)
        return;
    add_address_entry(source, source.ip.length() == 4 ? 48 : 144, true, transport == "udp" ? 1 : 2, seconds, comment);
}

str source_text(const ip_address& source)
{
    return source.to_string();
}

// Whether two name-addr texts both begin with "<" and agree up to and
// including the first ">": the URI is what that bracket encloses, so both
// name the same URI text.
bool same_bracketed_uri(const str& a, const str& b)
{
    const int n = a.length();
    if (n < 2 || b.length() < 2 || a.at(0) != '<' || b.at(0) != '<')
        return false;
    const unsigned char* p = a.bytes();
    const void* close = std::memchr(p, '>', size_t(n));
    if (close == nullptr)
        return false;
    const size_t length = size_t(static_cast<const unsigned char*>(close) - p) + 1;
    return b.length() >= int(length) && std::memcmp(p, b.bytes(), length) == 0;
}

void rebuild_exceptions()
{
    const str text = ctrl_read_registry(setting::update_exceptions);
    if (exceptions_built && text == exceptions_text)
        return;
    exceptions_built = true;
    exceptions_text = text;
    exceptions.clear();
    str rest = text;
    for (;;) {
        const int at = rest.find_char(';');
        const str item = at < 0 ? rest : rest.left(at);
        const str event = item.field(0, ':').trim(" \t\r\n");
        const str agent = item.field(1, ':').trim(" \t\r\n").to_lower();
        if (!event.is_empty() && !agent.is_empty())
            exceptions.emplace_back(event, agent);
        if (at < 0)
            break;
        rest = rest.substr_from(at + 1);
    }
}

bool is_excepted(const str& event, const str& user_agent)
{
    rebuild_exceptions();
    const str agent = user_agent.to_lower();
    for (const auto& [e, prefix] : exceptions)
        if (e == event && (prefix == "*" || agent.left(prefix.length()) == prefix))
            return true;
    return false;
}

// Is the authenticated user one the account's credentials are given to:
// one of its names, or the MAC address of one of its phones? name is the
// one the account was found by in the domain: the user is then that
// account without looking it up again.
bool is_credential_user(int account, int domain, const str& name, const str& user)
{
    if (user == name || find_account(domain, user) == account)
        return true;
    resultset macs;
    get_account_macs(account, macs);
    for (int row : macs)
        if (tbl_macs.get(row, col::macs::adr).equals_nocase(user))
            return true;
    return false;
}

// A request that carried no Authorization header passed the server half
// only where nothing is asked: the policy waived it, the account is
// restricted to addresses, or empty passwords are allowed and it has none.
// A browser phone that registers again on its channel keeps the Call-ID of
// its first REGISTER, whose row (and waiver) went first; the server half
// still holds its record, so the policy is not asked again and the channel
// is checked here.
bool passed_without_user(const register_request_record& request, int account)
{
    if (has_policy_waiver(request.call_id, account) ||
        waive_logged_in_connection(request.connection, account, request.call_id))
        return true;
    if (!get_account_setting(account, col::extensions::auth_adr).trim(" \t").is_empty())
        return true;
    return setting_true(setting::allow_empty_passwords) && account_setting_view(account, col::extensions::password).is_empty();
}

void answer(const register_request_record& request, int code, const char* reason, int expires)
{
    send_register_response(request, request.cseq, code, str(reason), expires < 0 ? 0 : expires);
}

void device_path(const register_request_record& request, const sip_uri& from_uri, int from_domain)
{
    const str user = from_uri.get_user();
    if (request.event.is_empty() && is_dhcp_known_mac(user)) {
        const int granted = setting_int(setting::min_expires);
        answer(request, 200, "Ok", granted);
        mac_registration& entry = mac_registrations[user];
        arm_mac_registration_timer(entry, user, granted + 10);
        entry.call_id = request.call_id;
        entry.user_agent = request.user_agent;
        entry.address = ip_to_string(request.source.ip, true);
        // No access-list entry: nothing authenticated this phone, and a
        // white entry would let its address past the attack filters.
        const int row = tbl_macs.find_first(col::macs::adr, user);
        if (row && tbl_macs.get(row, col::macs::check_sync) == "false") {
            tbl_macs.set(row, col::macs::check_sync, str_constant<"true">(), save::now_and_notify);
            resync_device_registration(entry);
        }
        return;
    }
    answer(request, 404, "Not Found", 0);
    if (from_domain == 0 && tbl_domains.size() == 1)
        PBX_LOG(fac_register, 5,
                "You have only one domain and the domain %s cannot be found, consider using \"localhost\" as the "
                "domain name",
                format_arg_str(from_uri.get_host()));
}

// Whether a contacts text is one name-addr, the Contact alone: a Path (or
// Record-Route) hop comes before it, each followed by ",". A comma inside
// a quoted display name or inside angle brackets separates nothing.
bool is_lone_contact(const str& contacts)
{
    bool quoted = false;
    int depth = 0;
    const int n = contacts.length();
    for (int i = 0; i < n; i++) {
        const char c = char(contacts.at(i));
        if (quoted) {
            if (c == '\\')
                i++;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            depth++;
        } else if (c == '>') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == ',' && depth == 0) {
            return false;
        }
    }
    return true;
}

// The request's Contact as the binding searches compare it: whether it is
// one address alone, and that address. It is parsed once for the request,
// on the first stored row that needs it, not again for every row.
struct requested_contact {
    const str& text;
    bool lone;
    name_addr address;
    explicit requested_contact(const str& contacts) : text(contacts), lone(is_lone_contact(contacts)), address(contacts) {}
};

// RFC 3261 10.3 step 7: a binding is its Contact URI, compared as URIs
// (19.1.4), not as text: a phone that sends its Contact again with other
// header parameters (an "expires", a "q") or other letter case of its host
// re-registers the same binding. The Path hops must agree as text.
bool same_contact_uri(const str& stored, const requested_contact& requested)
{
    if (stored == requested.text)
        return true;
    if (!requested.lone || !is_lone_contact(stored))
        return false;
    const name_addr a(stored);
    return !a.get_uri().is_empty() && a.get_uri() == requested.address.get_uri();
}

// Whether a registration row is the binding of the same phone socket as
// the request: the same source (transport, address and port), neither
// naming an instance, no Path hop on either, and Contacts that differ in
// their user part at most. A soft phone that restarts on its port makes
// up a new Contact user (baresip writes its own memory address into it)
// and a new Call-ID; the source cannot be shared by two phones, so the
// older binding is that phone's, and keeping it would ring the phone
// twice. Behind a proxy that adds Path the source is the proxy's, which is
// why a Path keeps bindings apart.
bool same_phone_socket(int row, const register_request_record& request, const requested_contact& requested,
                       const str& adr)
{
    if (!request.instance.is_empty() || !tbl_registrations.cell(row, reg::instance).is_empty() ||
        tbl_registrations.cell(row, reg::adr) != adr)
        return false;
    if (!requested.lone)
        return false;
    const str& stored = tbl_registrations.cell(row, reg::contact);
    if (!is_lone_contact(stored))
        return false;
    const name_addr a(stored);
    const sip_uri &x = a.get_uri(), &y = requested.address.get_uri();
    static const str transport("transport");
    return !x.get_host().is_empty() && x.get_scheme().equals_nocase(y.get_scheme()) && x.get_host() == y.get_host() &&
           x.get_port() == y.get_port() && x.get_param(transport).equals_nocase(y.get_param(transport));
}

// Step 11: the row this request continues, first match wins. Rows of
// another account or domain never count: a Call-ID or an instance is the
// phone's own choice.
//
// Each search walks the rows of its selective value alone (an instance, a
// Call-ID, a key) and checks the event on the row: the rows of one event
// are nearly the whole table, and intersecting with them would cost a walk
// of its index for every request. A registration that matches none of
// them by its Contact may still come from the socket of a phone that
// restarted (same_phone_socket).
int find_existing_row(const register_request_record& request, const str& key, int account, int domain)
{
    const str account_text(account, 0), domain_text(domain, 0);
    auto ours = [&](int row) {
        return row != 0 && tbl_registrations.cell(row, reg::event) == request.event &&
               tbl_registrations.cell(row, reg::fuser) == account_text &&
               tbl_registrations.cell(row, reg::domain) == domain_text;
    };
    if (!request.instance.is_empty()) {
        for (int row : tbl_registrations.find_all(reg::instance, request.instance))
            if (tbl_registrations.cell(row, reg::tuser) == key && ours(row))
                return row;
    }
    for (int row : tbl_registrations.find_all(reg::callid, request.call_id))
        if (ours(row))
            return row;
    const resultset rows = tbl_registrations.find_all(reg::tuser, key);
    for (int row : rows)
        if (tbl_registrations.cell(row, reg::contact) == request.contacts && ours(row))
            return row;
    if (rows.is_empty())
        return 0;
    const requested_contact requested(request.contacts);
    for (int row : rows)
        if (ours(row) && same_contact_uri(tbl_registrations.cell(row, reg::contact), requested))
            return row;
    if (!request.event.is_empty())
        return 0;
    const str adr = request.transport + ":" + source_text(request.source);
    for (int row : rows)
        if (ours(row) && same_phone_socket(row, request, requested, adr))
            return row;
    return 0;
}

int registration_limit_reached(int account, int domain, const str& key)
{
    str limit = ctrl_read_registry(setting::max_regs);
    const str domain_limit = tbl_domains.get(domain, col::domains::max_regs);
    if (domain_limit.is_integer())
        limit = domain_limit;
    const str account_limit = get_account_setting(account, "max_regs");
    if (account_limit.is_integer())
        limit = account_limit;
    if (!limit.is_integer())
        return false;
    return tbl_registrations.count_2col(reg::tuser, key, reg::event, str()) >= limit.to_int();
}

void count_new_row(int domain, int account)
{
    const str d(domain, 0), a(account, 0);
    add_max_registrations(domain, account, int(tbl_registrations.size()),
                          int(tbl_registrations.count(reg::event, str())), int(tbl_registrations.count(reg::domain, d)),
                          int(tbl_registrations.count_2col(reg::domain, d, reg::event, str())),
                          int(tbl_registrations.count(reg::fuser, a)),
                          int(tbl_registrations.count_2col(reg::fuser, a, reg::event, str())));
}

// Step 17: a phone provisioning knows asks once for its configuration.
void check_phone(int account, int domain, int row, const str& login_user, const str& user_agent)
{
    if (login_user.is_empty())
        return;
    const int mac = tbl_macs.find_first(col::macs::adr, login_user);
    if (mac == 0)
        return;
    const str check = tbl_macs.get(mac, col::macs::check_sync);
    if (tbl_macs.get(mac, col::macs::vendor).is_empty() && check.is_empty() &&
        setting_true(setting::upgrade_check_sync)) {
        PBX_LOG_DOMAIN(fac_register, 4, domain, "MAC %s has no vendor: Request device to reload configuration",
                       format_arg_str(login_user));
        tbl_macs.set(mac, col::macs::check_sync, str_constant<"true">(), save::now_and_notify);
        send_subscription_notify(domain, row, hooks::script_check_sync(user_agent, false), str(), str());
        int minutes = setting_int(setting::pnp_after);
        open_plug_and_play(account, minutes < 1 ? 1 : minutes);
    } else if (check == "false") {
        tbl_macs.set(mac, col::macs::check_sync, str_constant<"true">(), save::now_and_notify);
        send_subscription_notify(domain, row, hooks::script_check_sync(user_agent, false), str(), str());
    }
}

}  // namespace

// --- Shared with the readers ---------------------------------------------------

bool check_registration_expiry(int row, time_ns now)
{
    // Asked of every contact at every ring and of every subscription at
    // every notice: the time the row's date spells is read from its text
    // again only when the row was written since (its stamp moved).
    struct kept_due {
        uint64_t stamp;
        time_ns due;
        bool dated;
    };
    static std::unordered_map<int, kept_due> kept;
    const uint64_t stamp = tbl_registrations.row_stamp(row);
    auto found = kept.find(row);
    if (found == kept.end() || found->second.stamp != stamp || stamp == 0) {
        const str& date = tbl_registrations.cell(row, reg::date);
        const kept_due read{stamp, date.is_empty() ? time_ns() : time_from_hex(date), !date.is_empty()};
        found = kept.insert_or_assign(row, read).first;
    }
    if (!found->second.dated)
        return true;
    const time_ns due = found->second.due;
    const int64_t left = (due.value - now.value + 500000000) / 1000000000;
    if (left >= 0)
        return true;
    delete_registration(row);
    return false;
}

void refresh_expiry_limits()
{
    int minimum = setting_int(setting::min_expires);
    if (minimum < 1)
        minimum = 30;
    int maximum = setting_int(setting::max_expires);
    if (maximum < minimum)
        maximum = minimum;
    kept_min_expires = minimum;
    kept_max_expires = maximum;
}

namespace {

// The longest subscription of the event that is granted.
int subscription_expiry_limit(const str& event)
{
    if (event == "as-feature-event" || event == "message-summary")
        return 5 * kept_max_expires;
    const int sub = setting_int(setting::sub_expires);
    return sub < kept_min_expires ? kept_min_expires : sub;
}

}  // namespace

int grant_expiry(const str& event, int requested)
{
    if (!event.is_empty()) {
        // RFC 6665 section 4.2.1.1: a subscription may be shortened, never
        // lengthened; one asked below the minimum was refused with 423.
        const int limit = subscription_expiry_limit(event);
        return requested < limit ? requested : limit;
    }
    if (requested < kept_min_expires)
        return kept_min_expires;
    if (requested > kept_max_expires)
        return kept_max_expires;
    return requested;
}

bool is_webrtc_contact(const str& contact)
{
    // Read for every registration and every ring: a text that spells no
    // "wrtc" (in any case) and has no escape that could spell it names no
    // such parameter, and needs no parse to say so.
    if (!contact.contains_char('%') && !holds_letters_nocase(contact, "wrtc"))
        return false;
    const name_addr parsed(contact);
    return parsed.get_uri().get_param(param_wrtc) == "true";
}

str star_code_key(int domain, const str& to_user, int subscriber, int& target, str& code)
{
    static const char* const codes[] = {"code_intercom", "code_dndt", "code_c3", "code_govm",
                                        "code_agent_toggle", "code_pickup", "code_cfat"};
    str key;
    code = str();
    for (const char* column : codes) {
        const str value = tbl_domains.get(domain, str(column));
        if (value.is_empty() || to_user.left(value.length()) != value)
            continue;
        code = value;
        const str rest = to_user.substr_from(value.length());
        target = find_account(domain, rest);
        const str subscriber_text(subscriber, 0);
        if (value == tbl_domains.get(domain, col::domains::code_agent_toggle)) {
            key = target ? value + str(target, 0) + ":" + subscriber_text : value + subscriber_text;
        } else if (value == tbl_domains.get(domain, col::domains::code_cfat)) {
            key = value + subscriber_text;
        } else if (target) {
            key = value + str(target, 0);
        } else if (rest.is_empty() && value != tbl_domains.get(domain, col::domains::code_pickup)) {
            // The bare code on a phone's own key (a DND, voicemail, cell or
            // intercom lamp) watches the subscriber's own state, which is
            // sent to the code followed by the account.
            key = value + subscriber_text;
        } else {
            // The group pickup lamp, and a code followed by no account,
            // are watched under the code alone.
            key = value;
        }
        break;
    }
    PBX_LOG_DOMAIN(fac_register, 9, domain, "Registering starcode %s to %s", format_arg_str(to_user),
                   format_arg_str(key));
    return key;
}

void note_policy_waiver(const str& call_id, int account)
{
    if (call_id.is_empty())
        return;
    if (waivers.emplace(call_id, account).second) {
        waiver_order.push_back(call_id);
    } else {
        waivers[call_id] = account;
    }
    while (waiver_order.size() > waiver_limit) {
        waivers.erase(waiver_order.front());
        waiver_order.pop_front();
    }
}

bool has_policy_waiver(const str& call_id, int account)
{
    const auto it = waivers.find(call_id);
    return it != waivers.end() && it->second == account;
}

void forget_policy_waiver(const str& call_id)
{
    // The order list keeps its entry until it ages out; erasing a missing
    // key then does nothing.
    waivers.erase(call_id);
}

// --- The requests --------------------------------------------------------------

void registration_request(const register_request_record& request)
{
    ctrl_run_mutex.must_own("registration_request", 0);
    registrar_requests_seen.requests++;
    const str& event = request.event;
    if (!event.is_empty() && event != "message-summary" && event != "dialog" && event != "as-feature-event") {
        answer(request, 489, "Bad Event", 0);
        return;
    }
    const name_addr from(request.from);
    const sip_uri& from_uri = from.get_uri();
    const str from_host = from_uri.get_host();
    const int from_domain = find_domain(from_host);
    const str from_user = from_uri.get_user_or_number();
    const int account = from_domain ? find_account(from_domain, from_user) : 0;
    if (request.policy_stamp != 0 && !kept_register_policy_holds(from_domain, account, from_uri, request.policy_stamp)) {
        register_check_record check;
        check.call_id = request.call_id;
        check.from = request.from;
        check.to = request.to;
        check.connection = request.connection;
        decide_register_policy(check);
        return;
    }
    if (account == 0) {
        device_path(request, from_uri, from_domain);
        return;
    }
    if (account_setting_view(account, setting_disabled) == "true") {
        answer(request, 404, "Not Found", 0);
        return;
    }
    // A registration names its own address in From and To: the look-ups of
    // From answer for To then, and a To URI of the same text as From's
    // need not be taken apart at all; one written in the same "<...>" as
    // From's is not even parsed.
    int to_domain = from_domain;
    str to_user = from_user;
    if (!same_bracketed_uri(request.from, request.to)) {
        const name_addr to(request.to);
        const sip_uri& to_uri = to.get_uri();
        if (to_uri.to_text() != from_uri.to_text()) {
            const str to_host = to_uri.get_host();
            if (to_host != from_host)
                to_domain = find_domain(to_host);
            to_user = to_uri.get_user_or_number();
        }
    }
    int target = 0;
    if (to_domain == from_domain && to_user == from_user)
        target = account;
    else if (to_domain)
        target = find_account(to_domain, to_user);
    str key, code;
    if (target)
        key = str(target, 0);
    else if (to_user.left(1) == "*")
        key = star_code_key(to_domain, to_user, account, target, code);
    if (key.is_empty()) {
        answer(request, 404, "Not Found", 0);
        return;
    }
    if (from_domain != to_domain) {
        answer(request, 403, "Forbidden", 0);
        return;
    }
    if (tbl_users.get(account, col::users::type) != "extensions") {
        answer(request, 404, "Registration Not Possible", 0);
        return;
    }
    const bool is_registration = event.is_empty();
    // A registration binds the authenticated user's own account: another
    // account's credentials must not move this account's calls.
    if (is_registration) {
        const bool user_ok = request.login_user.is_empty() ? passed_without_user(request, account)
                                                            : is_credential_user(account, from_domain,
                                                                                 from_user, request.login_user);
        if (target != account || !user_ok) {
            answer(request, 403, "Forbidden", 0);
            return;
        }
    }
    // Watching another account's calls or its feature state needs the
    // right to watch it. A bare feature code (nothing after it) watches
    // the subscriber's own feature state or pickup groups.
    const bool own_feature = target == 0 && !code.is_empty() && to_user.length() == code.length();
    if (((event == "dialog" && !own_feature) || (event == "as-feature-event" && target != account)) &&
        (target == 0 || !can_monitor_account(target, account))) {
        answer(request, 403, "Forbidden", 0);
        return;
    }
    const time_ns start = monotonic_now();
    if (!request.expires.is_integer())
        PBX_LOG_DOMAIN(fac_register, 3, to_domain, "Registration: Cannot handle expiration %s",
                       format_arg_str(request.expires));
    const int requested = request.expires.to_int();
    int granted = 0;
    int row = 0;
    bool new_contact = false;

    if (request.contacts == "*") {
        if (requested != 0) {
            PBX_LOG_DOMAIN(fac_register, 3, to_domain, "Registration: Cannot remove all registrations after a duration");
        } else {
            if (is_registration)
                notify_registration_change(account, "Account " + get_account_name_addr(account) +
                                                        " requested clearing of registration database");
            // Only the requester's own rows: another subscriber's watch of the
            // same key is not his to clear.
            const resultset rows = tbl_registrations.find_all_2col(reg::tuser, key, reg::event, event);
            for (int r : rows)
                if (tbl_registrations.get(r, reg::fuser) == str(account, 0))
                    delete_registration(r);
        }
    } else {
        const int existing = find_existing_row(request, key, account, from_domain);
        if (requested == 0) {
            if (existing) {
                delete_registration(existing);
                if (target)
                    hooks::csta_account_setting(to_domain, target, str_constant<"REGISTER">(), str_constant<"false">());
                if (is_registration)
                    notify_registration_change(account, "Account " + get_account_name_addr(account) +
                                                            " is removing a registration");
            }
        } else {
            refresh_expiry_limits();
            if (!is_registration && requested < kept_min_expires) {
                // RFC 6665 section 4.2.1.1: the subscriber is told the
                // shortest interval it may ask for (Min-Expires).
                answer(request, 423, "Interval Too Brief", kept_min_expires);
                return;
            }
            if (is_registration) {
                const str euse = get_account_setting(account, setting_euse);
                if (euse == "noreg" || euse == "mailbox" ||
                    (euse == "app" && !is_websocket_socket(request.connection))) {
                    answer(request, 403, "Forbidden", requested);
                    return;
                }
            }
            bool changed = false;
            row = existing;
            if (row == 0) {
                if (is_registration) {
                    if (registration_limit_reached(account, from_domain, key)) {
                        answer(request, 403, "Too Many Registrations", requested);
                        return;
                    }
                    new_contact = true;
                    count_registration_added(from_domain, account);
                }
                row = tbl_registrations.new_row(false);
                changed = true;
                if (is_registration) {
                    hooks::csta_account_setting(from_domain, account, str_constant<"REGISTER">(), str_constant<"true">());
                    update_last_call_time(account);
                }
            } else if (!is_registration && (tbl_registrations.get(row, reg::from) != request.from ||
                                            tbl_registrations.get(row, reg::to) != request.to)) {
                changed = true;
                notify_registration_change(account, format("Account %s changed tags for %s subscription",
                                                           format_arg_str(get_account_name_addr(account)),
                                                           format_arg_str(event)));
            }
            granted = grant_expiry(event, requested);
            // A browser client's day: what a registration gets, and the
            // most a subscription may get.
            if (is_webrtc_contact(request.contacts))
                granted = is_registration || requested > 86400 ? 86400 : requested;
            const str adr = request.transport + ":" + source_text(request.source);
            // A refresh leaves most indexed cells as they were: writing
            // them again would take each out of its index and put it back.
            // The plain cells likewise: an equal value written again only
            // costs a copy into the cell.
            const auto set_changed = [row](const str& column, const str& value) {
                if (tbl_registrations.cell(row, column) != value)
                    tbl_registrations.set(row, column, value, save::later);
            };
            set_changed(reg::domain, str(from_domain, 0));
            set_changed(reg::from, request.from);
            set_changed(reg::to, request.to);
            set_changed(reg::fuser, str(account, 0));
            set_changed(reg::tuser, key);
            set_changed(reg::event, event);
            set_changed(reg::callid, request.call_id);
            set_changed(reg::instance, request.instance);
            set_changed(reg::contact, request.contacts);
            set_changed(reg::www, request.web_contact);
            set_changed(reg::user_agent, request.user_agent);
            set_changed(reg::un, request.login_user);
            set_changed(reg::adr, adr);
            set_changed(reg::socket, request.connection);
            if (changed)
                tbl_registrations.set(row, reg::start, time_to_hex(start), save::later);
            write_expiry(row, start, granted);
            if (existing == 0)
                count_new_row(from_domain, account);
            set_connection_timeout(request.connection, granted);
            if (new_contact) {
                notify_registration_change(account, format("Account %s is registering a new contact from %s:%s",
                                                           format_arg_str(get_account_name(account)),
                                                           format_arg_str(request.transport),
                                                           format_arg_str(source_text(request.source))));
                contact_lists contacts;
                get_account_contacts(account, contacts);
                add_registration_history(account, time_ms::now(), true, request.user_agent, adr, request.contacts,
                                         int(contacts.registrations.size()));
                if (account_setting_view(account, "syslog") == "true")
                    add_syslog_watch(account, ip_to_string(request.source.ip, true));
            }
        }
    }

    answer(request, 200, "Ok", granted);
    if (granted > 0)
        add_white_entry(request.source, request.transport, granted, "REGISTER " + get_account_address(account));
    if (row == 0)
        return;
    if (!request.body.is_empty() && event == "as-feature-event")
        handle_feature_event_request(account, row, request.body);
    if (event == "message-summary") {
        publish_mwi(account, row);
    } else if (event == "dialog") {
        if (code.is_empty())
            send_initial_dialog_state(target, row);
        else if (code == tbl_domains.get(from_domain, col::domains::code_agent_toggle))
            // The bare code's lamp shows the subscriber's log-in to any
            // group, kept under the code itself; a group's lamp its log-in
            // to that group, kept under the code, the group and ":".
            notify_star_code_subscribers(account, own_feature ? code : code + str(target, 0) + str(":"), row);
        else if (code == tbl_domains.get(from_domain, col::domains::code_cfat))
            // The forwarding lamp is the subscriber's own, whatever follows
            // the code (the forwarding target a phone writes): its key, and
            // so its first state, is the subscriber's.
            notify_star_code_subscribers(account, code, row);
        else
            notify_star_code_subscribers(target ? target : account, code, row);
    } else if (event == "as-feature-event") {
        if (target)
            send_feature_event(target, true, true, true, true, row);
    }
    if (new_contact)
        check_phone(account, from_domain, row, request.login_user, request.user_agent);
}

int registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body)
{
    ctrl_run_mutex.must_own("registration_request_update", 0);
    registrar_requests_seen.updates++;
    registrar_requests_seen.last_update_call_id = call_id;
    registrar_requests_seen.last_update_cseq = cseq;
    registrar_requests_seen.last_update_expires = expires;
    const int row = call_id.is_empty() ? 0 : tbl_registrations.find_first(reg::callid, call_id);
    if (row == 0) {
        for (auto& [mac, entry] : mac_registrations) {
            if (entry.call_id != call_id)
                continue;
            arm_mac_registration_timer(entry, mac, setting_int(setting::min_expires) + 10);
            const int mac_row = tbl_macs.find_first(col::macs::adr, mac);
            if (mac_row && tbl_macs.get(mac_row, col::macs::check_sync) == "false") {
                tbl_macs.set(mac_row, col::macs::check_sync, str_constant<"true">(), save::now_and_notify);
                resync_device_registration(entry);
            }
        }
        // A device that registered with its MAC address proved nothing: its
        // address is not made trusted.
        return 0;
    }
    const str event = tbl_registrations.get(row, reg::event);
    const int granted = grant_expiry(event, expires.to_int());
    write_expiry(row, monotonic_now(), granted);
    set_connection_timeout(tbl_registrations.get(row, reg::socket), granted);
    const int account = tbl_registrations.get(row, reg::fuser).to_int();
    update_last_call_time(account);
    if (!body.is_empty() && event == "as-feature-event") {
        handle_feature_event_request(account, row, body);
        send_feature_event(account, true, true, true, true, row);
    }
    if (!event.is_empty() && !is_excepted(event, tbl_registrations.get(row, reg::user_agent))) {
        const str ct = tbl_registrations.get(row, reg::ct);
        if (!ct.is_empty())
            send_subscription_notify(get_account_domain(account), row, event, ct, tbl_registrations.get(row, reg::body));
    }
    return granted;
}

void delete_registration_by_callid(const str& call_id)
{
    if (call_id.is_empty())
        return;
    forget_policy_waiver(call_id);
    // By the column's constant: a name made from text is looked up by its
    // text, and every replaced registration passes here. The set is taken
    // first: each removal changes the index being walked.
    const resultset rows = tbl_registrations.find_all(reg::callid, call_id);
    for (int row : rows)
        delete_registration(row);
}

namespace {

// The source of a row's "adr": transport, ":", then the address and port
// as ip_address prints them ("udp:192.0.2.10:5060", "tcp:[2001:db8::1]:5061").
bool read_row_source(const str& adr, sip_transport& transport, ip_address& source)
{
    const int colon = adr.find_char(':');
    if (colon <= 0)
        return false;
    transport = sip_transport::from_text(adr.left(colon));
    const str rest = adr.substr_from(colon + 1);
    const int last = rest.rfind(str_constant<":">());
    if (last <= 0)
        return false;
    str address = rest.left(last);
    const str port = rest.substr_from(last + 1);
    if (address.left(1) == "[" && address.right(1) == "]")
        address = address.substr(1, address.length() - 2);
    if (!transport.is_set() || !is_address_literal(address) || !port.is_digits() || port.length() > 5 ||
        port.to_int() <= 0 || port.to_int() > 65535)
        return false;
    source = ip_address(parse_ip(address), port.to_int());
    return true;
}

}  // namespace

int restore_saved_registrations()
{
    ctrl_run_mutex.must_own("restore_saved_registrations", 0);
    if (!setting_true(setting::save_registration))
        return 0;
    const time_ns now = monotonic_now();
    int sent = 0;
    for (int row = tbl_registrations.first(); row != 0; row = tbl_registrations.next(row)) {
        const str date = tbl_registrations.get(row, reg::date);
        const str call_id = tbl_registrations.get(row, reg::callid);
        if (date.is_empty() || call_id.is_empty())
            continue;
        saved_registration saved;
        if (!read_row_source(tbl_registrations.get(row, reg::adr), saved.transport, saved.source))
            continue;
        const int64_t left = (time_from_hex(date).value - now.value) / 1000000000;
        if (left <= 0)
            continue;
        saved.call_id = call_id;
        saved.event = tbl_registrations.get(row, reg::event);
        saved.from = tbl_registrations.get(row, reg::from);
        saved.to = tbl_registrations.get(row, reg::to);
        saved.contacts = tbl_registrations.get(row, reg::contact);
        saved.instance = tbl_registrations.get(row, reg::instance);
        saved.connection = tbl_registrations.get(row, reg::socket);
        saved.user_agent = tbl_registrations.get(row, reg::user_agent);
        saved.login_user = tbl_registrations.get(row, reg::un);
        saved.domain = tbl_registrations.get(row, reg::domain).to_int();
        saved.seconds_left = left > 0x7fffffff ? 0x7fffffff : int(left);
        post_saved_registration(saved);
        sent++;
    }
    if (sent > 0)
        PBX_LOG(fac_register, 5, "Registrations kept across the restart: %d", format_arg_int(sent));
    return sent;
}
