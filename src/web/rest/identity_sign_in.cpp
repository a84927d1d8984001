#include "web/rest/identity_sign_in.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/registrar/registration_seams.h"
#include "net/connection/tcp_connection.h"
#include "web/connection/connection_input.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_router.h"
#include "web/rest/rest_session.h"
#include "web/rest/web_logins.h"

identity_provider_address identity_provider;

namespace {

// The answer carries the session id: its log line shows a fingerprint.
void answer(tcp_connection& c, const str& body)
{
    c.secret_answer = true;
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), body);
    c.secret_answer = false;
}

// A member the provider may send as a string or as a bare value.
str member_text(const json_value& value, const char* name)
{
    auto it = value.members.find(str(name));
    if (it == value.members.end())
        return str();
    switch (it->second.kind) {
    case json_string:
        return it->second.text;
    case json_bool:
        return str(it->second.flag ? "true" : "false");
    case json_number:
        return str(int64_t(it->second.number), 0);
    case json_null:
    case json_array:
    case json_object:
        return str();
    default:
        PBX_LOG(fac_webserver, 1, "JSON value of unknown kind %d", format_arg_int(it->second.kind));
        return str();
    }
}

// The answer proves an address only when it is the provider's positive
// answer, for this installation's client, verified and not expired.
str proven_email(int status, const json_value& answer_json, int domain)
{
    if (status != 200)
        return str();
    const str audience = domain > 0 ? tbl_domains.get(domain, col::domains::google_client_id) : str();
    if (audience.is_empty() || !member_text(answer_json, "aud").equals(audience))
        return str();
    if (!member_text(answer_json, "email_verified").equals("true"))
        return str();
    if (member_text(answer_json, "exp").to_int64() <= int64_t(time_ms::now().seconds()))
        return str();
    return member_text(answer_json, "email");
}

// The provider's answer for the sign-in of connection c from a page of the
// domain.
void finish_sign_in(tcp_connection& c, int status, const str& body, int domain)
{
    const json_value answer_json(body);
    const str email = proven_email(status, answer_json, domain);
    if (email.is_empty()) {
        count_login_failure(c);
        answer(c, str("false"));
        return;
    }
    web_session s;
    s.reset();
    int row = tbl_admins.find_first(col::admins::email, email);
    if (row != 0 && !client_address_allowed(c, tbl_admins.get(row, col::admins::adr)))
        row = 0;
    if (row != 0) {
        const str name = tbl_admins.get(row, col::admins::name);
        trust_rest_peer(c, name);
        s.value(str("login_admin")) = name;
        bind_admin_session(s, row);
        const str admin_domain = tbl_admins.get(row, col::admins::domain);
        if (admin_domain.is_empty()) {
            s.level = web_level_admin;
            s.value(str("login_name")) = name;
            s.value(str("lang")) = get_system_web_language();
        } else {
            const int own = admin_domain.to_int();
            s.level = web_level_domain;
            s.value(str("login_domain")) = str(own, 0);
            s.value(str("domain")) = str(own, 0);
            s.value(str("login_name")) = format("[%s@%s]", format_arg_str(name), format_arg_str(get_domain_name(own)));
            s.value(str("lang")) = get_domain_web_language(own);
        }
        s.value(str("ip")) = peer_text(c);
        record_web_login(c, s, true);
    } else {
        const int account = find_account_by_email(email);
        if (account == 0) {
            answer(c, str("false"));
            return;
        }
        fill_user_session(c, s, account);
        update_last_call_time(account);
    }
    const str id = start_web_session(c, s);
    answer(c, format("%j", format_arg_str(id)));
}

} // namespace

void start_identity_sign_in(tcp_connection& c, const str& token)
{
    const int domain = find_domain(c.headers.get_header(str("Host"), ':', str(" \t\r\n")).to_lower());
    const str path = format("/oauth2/v3/tokeninfo?id_token=%r", format_arg_str(token));
    const str log_path = str("/oauth2/v3/tokeninfo?id_token=") + secret_fingerprint(token);
    // The provider's answer comes later; the requests behind this one wait
    // for it (marked before the call, in which a request that fails at once
    // is answered).
    c.answer_pending = true;
    if (!http_client_request_full(0, format("%d %d", format_arg_int64(c.id), format_arg_int(domain)), str("https"),
                                  identity_provider.host, path, str("GET"), str(), http_headers(),
                                  complete_identity_sign_in, 5000, 5000, 1, identity_provider.check_certificate,
                                  false, log_path)) {
        c.answer_pending = false;
        answer(c, str("false"));
    }
}

void complete_identity_sign_in(const str& context, const str&, const str&, int status, const str& body,
                               const http_headers&)
{
    auto found = connection_map.find(context.word(0, str(" ")).to_int64());
    if (found == connection_map.end())
        return;
    tcp_connection& c = found->second;
    finish_sign_in(c, status, body, context.word(1, str(" ")).to_int());
    answer_sent_later(c);
}