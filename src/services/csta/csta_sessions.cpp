// CSTA application sessions: StartApplicationSession with its two kinds of
// login, ResetApplicationSessionTimer, StopApplicationSession, the session
// of a trusted address and the expiry of sessions.
//
// A session is a web_session of level user in web_sessions whose expiry
// timer (job queue) calls remove_csta_session, so that its monitors go with
// it; a trusted address's session is renewed instead while its connection
// holds it. Requests run in the main thread, expiry in the job thread, both with
// ctrl_run_mutex held.
#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "services/csta/csta.h"
#include "services/csta/csta_requests.h"
#include "services/soap/soap_frame.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/connection/session_add.h"
#include "pbx/account/login_checks.h"
#include "pbx/account/login_failures.h"

namespace {

// The longest session a client gets, in seconds.
int maximum_duration()
{
    const int seconds = ctrl_read_registry(setting::web_timeout).to_int();
    return seconds < 1 ? 60 : seconds;
}

// What the client asked for, lowered to the maximum; no request gives the
// maximum. 0 or less stays: such a session ends at the next pass of the
// job queue.
int session_duration(const str& requested)
{
    const int maximum = maximum_duration();
    if (requested.is_empty())
        return maximum;
    // A request past the 32-bit range (an application's "as long as can
    // be") asks for more than the maximum, not for a wrapped duration that
    // would end the session at once.
    int asked = 0;
    soap_read_number(requested, asked);
    return asked > maximum ? maximum : asked;
}

void arm_expiry(web_session& session, const str& id, int seconds)
{
    const int64_t delay = seconds > 0 ? int64_t(seconds) * 1000000000LL : 0;
    session.expiry_timer.callback(job_queue, delay, callback_argument(remove_csta_session, id));
}

void renew_trusted_session(const str& id);

// The session of a trusted address: its application never asked for it,
// never learnt its id and so cannot renew it. It lives as long as the
// connection that holds it (whose removal ends it); each time it falls due
// while that connection still holds it, it is renewed, else it ends (the
// connection went, or a StartApplicationSession replaced it).
void arm_trusted_expiry(web_session& session, const str& id)
{
    session.expiry_timer.callback(job_queue, int64_t(maximum_duration()) * 1000000000LL,
                                  callback_argument(renew_trusted_session, id));
}

void renew_trusted_session(const str& id)
{
    auto session = web_sessions.find(id);
    if (session != web_sessions.end()) {
        auto holder = connection_map.find(session->second.value(str("tcp_socket")).to_int64());
        if (holder != connection_map.end() && holder->second.session_id == id) {
            arm_trusted_expiry(session->second, id);
            return;
        }
    }
    remove_csta_session(id);
}

// A new session of the domain (and of the account, 0 for a login with the
// domain's own credentials) held by the connection of that id; false when
// the connection is gone.
bool open_session(int domain, int account, const str& application, int64_t connection_id, int seconds,
                  str& session_id)
{
    auto it = connection_map.find(connection_id);
    if (it == connection_map.end())
        return false;
    web_session s;
    s.level = web_level_user;
    s.value(str("domain")) = str(domain, 0);
    s.value(str("login_domain")) = str(domain, 0);
    if (account != 0) {
        s.value(str("login_name")) = get_account_address(account);
        s.value(str("user")) = str(account, 0);
        s.value(str("id")) = str(account, 0);
        s.value(str("login_id")) = str(account, 0);
    }
    s.value(str("tcp_socket")) = str(connection_id, 0);
    if (!application.is_empty())
        s.value(str("appid")) = application;
    const str id = random_id(20);
    add_web_session_timed(it->second, s, id, seconds);
    arm_expiry(web_sessions[id], id, seconds);
    session_id = id;
    return true;
}

// The login of StartApplicationSession: 0 for a failure, else the account
// (-1 for the domain's own credentials). Each failure is logged.
int check_login(int domain, const str& user, const str& password, const ip_address& peer)
{
    const str domain_name = get_domain_name(domain);
    const int account = find_account(domain, user);
    if (account > 0) {
        const str stored = get_account_setting(account, col::extensions::web_pass);
        // An empty web password never matches; an account that needs a
        // second factor cannot give one here. The caller counts a failure
        // for the address; the account's half (and its lock) is here.
        const bool holds = !stored.is_empty() && secrets_equal(stored, password);
        if (!holds)
            count_account_failure(login_account::user(account));
        if (holds && !login_locked(login_account::user(account)) && check_second_factor(account, str())) {
            login_succeeded(login_account::user(account));
            return account;
        }
        PBX_LOG(fac_csta, 5, "StartApplicationSession Request failed for user %s@%s", format_arg_str(user),
                format_arg_str(domain_name));
        return 0;
    }
    const str csta_user = tbl_domains.get(domain, col::domains::csta_username);
    const str csta_password = tbl_domains.get(domain, col::domains::csta_password);
    const char* failure = nullptr;
    if (csta_user.is_empty() || !user.equals(csta_user))
        failure = "not found";
    else if (csta_password.is_empty() || !secrets_equal(csta_password, password))
        failure = "incorrect password";
    else if (!list_allows_address(tbl_domains.get(domain, col::domains::csta_address), peer.ip))
        failure = "address mismatch";
    if (failure == nullptr)
        return -1;
    PBX_LOG(fac_csta, 5, "StartApplicationSession Request failed for %s@%s (%s)", format_arg_str(user),
            format_arg_str(domain_name), format_arg_cstr(failure));
    return 0;
}

str session_document(const char* name, const str& content)
{
    return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\" xmlns:xsi=\"%s\">\r\n%s</%s>",
                  format_arg_cstr(name), format_arg_cstr(csta_session_namespace),
                  format_arg_cstr(csta_xsi_namespace), format_arg_str(content), format_arg_cstr(name));
}

// An application session service's negative response with a defined
// error.
str negative_response(const char* name, const str& defined_error)
{
    return session_document(name, format("  <errorCode>\r\n    <definedError>%m</definedError>\r\n  </errorCode>\r\n",
                                         format_arg_str(defined_error)));
}

// The session the request names, when it is one of the requester's domain.
web_session* session_of_domain(const str& id, int domain)
{
    auto it = web_sessions.find(id);
    if (it == web_sessions.end() || id.is_empty())
        return nullptr;
    if (it->second.value(str("domain")).to_int() != domain)
        return nullptr;
    return &it->second;
}

// The address of a csta_trusted_ip entry after its account part: an IPv4
// address (anything after a further ':' is not part of it), or an IPv6
// address, whose colons belong to it, optionally in brackets.
str trusted_entry_address(const str& rest)
{
    int colons = 0;
    for (int i = 0; i < rest.length(); i++)
        colons += rest.data()[i] == ':';
    if (colons < 2)
        return rest.field(0, ':');
    if (rest.left(1).equals("[")) {
        const int close = rest.find_char(']');
        return close < 0 ? str() : rest.substr(1, close - 1) + rest.substr_from(close + 1);
    }
    return rest;
}

} // namespace

void csta_handle_start_session(const str& header, const str& body, int& status, str& error, str& answer,
                               str& session_id, int64_t connection_id, const ip_address& peer)
{
    str application, duration, user, password, domain_name, specific, direct_application;
    const str info = csta_child_xml(body, "applicationinfo");
    csta_read_params(info, {{"applicationid", &application}});
    specific = csta_child_xml(info, "applicationspecificinfo");
    csta_read_params(csta_child_xml(specific, "sessionlogininfo"),
                     {{"username", &user}, {"password", &password}, {"domain", &domain_name}});
    csta_read_params(body, {{"applicationid", &direct_application}, {"requestedsessionduration", &duration}});
    if (!direct_application.is_empty())
        application = direct_application;
    if (domain_name.is_empty() && user.find_char('@') >= 0) {
        domain_name = user.fields_from(1, '@');
        user = user.field(0, '@');
    }
    const int domain = domain_name.is_empty() ? 0 : find_domain(domain_name);
    PBX_LOG_DOMAIN(fac_csta, 8, domain, "StartApplicationSession Request from %s@%s, App id=%s, invoke id=%s, timeout=%s",
                   format_arg_str(user), format_arg_str(domain_name), format_arg_str(application),
                   format_arg_str(hex_encode(header.substr(4, 4), false)), format_arg_str(duration));
    const int login = domain == 0 ? 0 : check_login(domain, user, password, peer);
    const int seconds = session_duration(duration);
    str id;
    if (login == 0 || !open_session(domain, login > 0 ? login : 0, application, connection_id, seconds, id)) {
        // A failed login counts toward the black-listing of the peer.
        auto it = connection_map.find(connection_id);
        if (login == 0 && it != connection_map.end())
            count_login_failure(it->second);
        // The application session services answer a refused start with
        // their negative response (ECMA-354), which clients read as "not
        // logged in"; a CSTA error would read as a busy server to retry.
        status = 500;
        error = str("invalidApplicationInfo");
        answer = csta_framed_answer(header, negative_response("StartApplicationSessionNegResponse", error));
        return;
    }
    session_id = id;
    answer = csta_framed_answer(
        header, session_document("StartApplicationSessionPosResponse",
                                 format("  <sessionID>%m</sessionID>\r\n"
                                        "  <actualProtocolVersion>%m</actualProtocolVersion>\r\n"
                                        "  <actualSessionDuration>%m</actualSessionDuration>\r\n",
                                        format_arg_str(id), format_arg_str(str(csta_namespace)),
                                        format_arg_str(str(seconds, 0)))));
}

void csta_reset_session_timer(int domain, int, const str& header, const str& body, int& status, str& error,
                              str& answer)
{
    str id, duration;
    csta_read_params(body, {{"sessionid", &id}, {"requestedsessionduration", &duration}});
    const str invoke = hex_encode(header.substr(4, 4), false);
    web_session* session = session_of_domain(id, domain);
    if (session == nullptr) {
        PBX_LOG_DOMAIN(fac_csta, 8, domain, "ResetApplicationSessionTimer Request from invoke id=%s, session id=%s not found",
                       format_arg_str(invoke), format_arg_str(id));
        csta_fail(header, "invalidSessionID", status, error, answer);
        return;
    }
    PBX_LOG_DOMAIN(fac_csta, 8, domain, "ResetApplicationSessionTimer Request from invoke id=%s, session id=%s",
                   format_arg_str(invoke), format_arg_str(id));
    const int seconds = session_duration(duration);
    arm_expiry(*session, id, seconds);
    answer = csta_framed_answer(
        header, session_document("ResetApplicationSessionTimerPosResponse",
                                 format("  <actualSessionDuration>%m</actualSessionDuration>\r\n",
                                        format_arg_str(str(seconds, 0)))));
}

void csta_stop_session(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    str id;
    csta_read_params(body, {{"sessionid", &id}});
    PBX_LOG_DOMAIN(fac_csta, 8, domain, "StopApplicaitonSession Request from invoke id=%s, session id %s",
                   format_arg_str(hex_encode(header.substr(4, 4), false)), format_arg_str(id));
    // A session of another domain is not touched and answers as an unknown
    // one does, so that nobody learns which ids exist.
    if (session_of_domain(id, domain) == nullptr) {
        status = 500;
        error = str("invalidSessionID");
        answer = csta_framed_answer(header, negative_response("StopApplicationSessionNegResponse", error));
        return;
    }
    remove_csta_session(id);
    answer = csta_framed_answer(header, format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                               "<StopApplicationSessionPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />",
                                               format_arg_cstr(csta_session_namespace),
                                               format_arg_cstr(csta_xsi_namespace)));
}

bool csta_start_trusted_session(const str& domain_name, const str& account_name, str& session_id,
                                int64_t connection_id)
{
    const int domain = find_domain(domain_name);
    const int account = domain == 0 ? 0 : find_account(domain, account_name);
    if (account <= 0)
        return false;
    if (!open_session(domain, account, str(), connection_id, maximum_duration(), session_id))
        return false;
    arm_trusted_expiry(web_sessions[session_id], session_id);
    return true;
}

bool find_csta_trusted_account(const ip_address& peer, str& domain_name, str& account_name)
{
    const str list = ctrl_read_registry(setting::csta_trusted_ip).trim(str(" \t\r\n"));
    for (int i = 0;; i++) {
        const str entry = list.word(i, str(" \t\r\n"));
        if (entry.is_empty())
            return false;
        // account "@" domain ":" address, the address with an optional
        // "/" and prefix length.
        const int colon = entry.find_char(':');
        if (colon < 0)
            continue;
        const str who = entry.left(colon);
        const str address = trusted_entry_address(entry.substr_from(colon + 1));
        const int at = who.find_char('@');
        if (at <= 0 || address.is_empty() || address.equals("localhost"))
            continue;
        if (address_in_list(peer.ip, address) == 0)
            continue;
        account_name = who.left(at);
        domain_name = who.substr_from(at + 1);
        return true;
    }
}
