#include "web/http/http_auth.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "crypto/digest_response.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/watched_addresses.h"
#include "pbx/account/accounts.h"
#include "pbx/account/account_types.h"
#include "server/loopback_pair.h"
#include "sip/sip_sending.h"
#include "net/sip/text_helpers.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "pbx/account/login_failures.h"
#include "web/rest/rest_access.h"
#include "net/http_headers.h"

namespace {

never_destroyed<std::map<str, auth_challenge>> challenges_storage;

// The HTTP access list.
constexpr int http_list = 3;

void expire_challenge_callback(const str& nonce)
{
    expire_challenge(nonce);
}

void resume_callback(const str& id_text)
{
    resume_slowed_connection(id_text.to_int64());
}

// Words separated by blanks, tabs, CR or LF.
str word_of(const str& text, int n)
{
    return text.word(n, str(" \t\r\n"));
}

// The text from the n-th word on.
str text_from_word(const str& text, int n)
{
    int pos = 0;
    auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (int w = 0; w < n; w++) {
        while (pos < text.length() && is_sep(text.data()[pos]))
            pos++;
        while (pos < text.length() && !is_sep(text.data()[pos]))
            pos++;
    }
    while (pos < text.length() && is_sep(text.data()[pos]))
        pos++;
    return text.substr_from(pos);
}

void trust_client(tcp_connection& c, const char* comment)
{
    const ip_address peer = c.socket.get_peer_address();
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, http_list,
                      ctrl_read_registry(setting::session_timeout).to_int(), str(comment));
}

// The phone of that MAC address when its stored password is the given one;
// an empty stored password matches nothing.
int device_row(const str& mac)
{
    if (mac.is_empty())
        return 0;
    return tbl_macs.find_first(col::macs::adr, mac.to_upper());
}

void log_prov(int domain, int level, const str& text, const str& extra)
{
    if (is_log_enabled(fac_prov, level))
        log_add_message_global(fac_prov, level, 0, text, extra);
    if (domain > 0 && is_domain_log_enabled(fac_prov, level, domain))
        log_add_message_domain(fac_prov, level, domain, text, extra);
}

bool authenticated_device(tcp_connection& c, int row, int& account, int& domain, bool& device, const char* comment)
{
    account = tbl_macs.get(row, col::macs::user).to_int();
    domain = get_account_domain(account);
    device = true;
    trust_client(c, comment);
    return true;
}

} // namespace

std::map<str, auth_challenge>& http_challenges = challenges_storage.value;

bool check_http_authorization(tcp_connection& c, const str& request, const str& authorization, int& account, int& domain,
                              bool& device)
{
    device = false;
    if (word_of(authorization, 0).to_lower().equals("digest")) {
        const str params = text_from_word(authorization, 1);
        const str nonce = get_list_param(params, str("nonce"), ',');
        const str nc = get_list_param(params, str("nc"), ',');
        const str response = get_list_param(params, str("response"), ',');
        const str username = get_list_param(params, str("username"), ',');
        const str cnonce = get_list_param(params, str("cnonce"), ',');
        const str qop = get_list_param(params, str("qop"), ',');
        const str nc_bytes = hex_decode(nc);
        uint64_t count = 0;
        for (int i = 0; i < nc_bytes.length(); i++)
            count = (count << 8) | static_cast<unsigned char>(nc_bytes.data()[i]);
        const uint32_t nc_value = uint32_t(count);
        auto it = http_challenges.find(nonce);
        if (it != http_challenges.end() && it->second.nonce_count < nc_value) {
            const str realm = ctrl_read_registry(setting::app_product);
            const int row = device_row(username);
            const str password = row != 0 ? tbl_macs.get(row, col::macs::pass) : str();
            const str expected = digest_response(nonce, username, realm, password, word_of(request, 0),
                                                 word_of(request, 1), qop, nc, cnonce);
            http_challenges.erase(it);
            if (row != 0 && !password.is_empty() && secrets_equal(expected, response))
                return authenticated_device(c, row, account, domain, device, "HTTP Digest");
            log_prov(domain, 4, format("Digest authentication failed for %s", format_arg_str(username)), str());
            return false;
        }
    }
    // Basic (also what a Digest answer without a live challenge falls to).
    const http_basic_credentials b = http_read_basic(authorization, {.any_blank_separates = true});
    const str& user = b.user;
    const str& password = b.password;
    const int row = device_row(user);
    if (row != 0) {
        const str stored = tbl_macs.get(row, col::macs::pass);
        if (!stored.is_empty() && secrets_equal(stored, password))
            return authenticated_device(c, row, account, domain, device, "HTTP device");
    }
    const int semicolon = user.find_char(';');
    const str name_part = semicolon >= 0 ? user.left(semicolon) : user;
    const str parameters = semicolon >= 0 ? user.substr_from(semicolon + 1) : str();
    const int at = name_part.find_char('@');
    const str account_name = at >= 0 ? name_part.left(at) : name_part;
    str domain_name = get_list_param(parameters, str("domain"), ';');
    if (domain_name.is_empty() && at >= 0)
        domain_name = name_part.substr_from(at + 1).field(0, '@');
    if (domain_name.is_empty())
        domain_name = c.host;
    domain = find_domain(domain_name);
    if (domain == 0) {
        slowdown(c, 5);
        return false;
    }
    account = find_account(domain, account_name);
    if (account == 0 || !is_extension(account)) {
        if (!account_name.is_empty())
            slowdown(c, 5);
        return false;
    }
    const str web_pass = get_account_setting(account, "web_pass");
    const bool holds = !web_pass.is_empty() && secrets_equal(web_pass, password);
    // The address half of a failure is counted by the challenge that
    // follows; the account's half here, where the account is known.
    if (holds && login_locked(login_account::user(account))) {
        slowdown(c, 5);
        return false;
    }
    if (holds && check_second_factor(account, str())) {
        login_succeeded(login_account::user(account));
        trust_client(c, "HTTP web password");
        return true;
    }
    const str prov_pass = tbl_domains.get(domain, col::domains::prov_pass);
    if (prov_pass.length() >= 3 && secrets_equal(prov_pass.substr_from(2), password)) {
        trust_client(c, "HTTP prov password");
        return true;
    }
    // The Basic prelude of the request may have counted this password as
    // the account's failure already: one wrong password is one failure.
    if (!holds && !c.basic_failure_counted)
        count_account_failure(login_account::user(account));
    slowdown(c, 5);
    return false;
}

void send_auth_challenge(tcp_connection& c, const str& realm, int weight, bool digest)
{
    // Counted once: not again when the Basic prelude counted the request.
    if (!c.basic_failure_counted)
        count_failed_login(c.socket.get_peer_address(), weight, login_account(), str("HTTP"), str());
    str answer;
    if (digest) {
        const str nonce = hex_encode(random_bytes(16), false);
        auth_challenge& challenge = http_challenges[nonce];
        challenge.opaque = hex_encode(random_bytes(16), false);
        challenge.nonce_count = 0;
        challenge.expiry.callback(job_queue, int64_t(challenge_seconds) * 1000000000,
                                  callback_argument(expire_challenge_callback, nonce));
        answer = format("%s 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"%s\",qop=\"auth\",nonce=\"%s\",opaque=\"%s\"\r\n"
                        "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n",
                        format_arg_str(c.http_version), format_arg_str(realm), format_arg_str(nonce),
                        format_arg_str(challenge.opaque));
    } else {
        answer = format("%s 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\n"
                        "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n",
                        format_arg_str(c.http_version), format_arg_str(realm));
    }
    if (is_watched_address(c.socket.get_peer_address().ip))
        log_prov(c.domain_id, 7, str("Challenging request"), answer);
    c.send(answer);
}

void slowdown(tcp_connection& c, int seconds)
{
    if (seconds <= 0)
        return;
    ctrl_run_mutex.must_own("slowdown", 1);
    c.slowed = true;
    c.slowdown_timer.callback(job_queue, int64_t(seconds) * 1000000000,
                              callback_argument(resume_callback, format("%d", format_arg_int64(c.id))));
}

void resume_slowed_connection(int64_t id)
{
    resource_usage_scope scope("Resume HTTP");
    auto it = connection_map.find(id);
    if (it == connection_map.end())
        return;
    it->second.slowed = false;
    it->second.flush();
    // What the socket did not take waits for the main loop's next poll,
    // which did not watch the held connection for output.
    wake_main_loop();
}

void expire_challenge(const str& nonce)
{
    resource_usage_scope scope("Challenge expires");
    http_challenges.erase(nonce);
}

str account_in_domain(const str& domain_text, const str& account_text)
{
    const int account = account_text.to_int();
    if (account == 0)
        return str();
    if (!(tbl_users.get(account, col::users::domain) == domain_text))
        return str();
    return account_text;
}
