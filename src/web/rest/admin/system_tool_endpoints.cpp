// rest/system/trunks, the ring-tone catalogue of rest/system, rest/domain/<D>
// and rest/user/<U>, rest/system/swupdate, rest/system/pcap and
// rest/system/csta: small tools of the administration pages.
//
// A CSTA request posted here is framed as if it had come over a CSTA TCP
// connection and handed to the CSTA server on a connection made for that
// one request; the CSTA server's answer goes nowhere, and the HTTP answer
// carries nothing of it. Main thread, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "services/provisioning/description_files.h"
#include "services/software_update.h"
#include "system/system_log.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/session_start.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const system_unsupported = "REST: Unsupported call for system admins";
const char* const update_unsupported = "REST: Unsupported call for software update";
const char* const admins_unsupported = "REST: Unsupported call for admins";
const char* const domain_unsupported = "REST: Unsupported call for domain admins";

// The CSTA frame: two zero bytes, the whole length in two bytes, the
// invoke id.
constexpr int csta_header_bytes = 8;
constexpr int csta_max_frame = 65535;

bool is_true(const str& cell)
{
    return cell.to_lower().equals("true");
}

str trunk_list()
{
    namespace t = col::trunks;
    str out("{");
    for (int row = tbl_trunks.first(); row > 0; row = tbl_trunks.next(row)) {
        if (out.length() > 1)
            out.append_char(',');
        out.append(format("\"%d\":{\"name\":%j,\"type\":%j,\"domain\":%j,\"disabled\":%j,\"global\":%j}",
                          format_arg_int(row), format_arg_str(tbl_trunks.get(row, t::name)),
                          format_arg_str(tbl_trunks.get(row, t::type)),
                          format_arg_int(tbl_trunks.get(row, t::domain).to_int()),
                          format_arg_bool(is_true(tbl_trunks.get(row, t::dis))),
                          format_arg_bool(is_true(tbl_trunks.get(row, t::global)))));
    }
    out.append_char('}');
    return out;
}

// The ring tones of the domain (0: the system's) in the language; log_domain
// takes the line of an unsupported call.
void answer_ringtones(tcp_connection& c, const str& method, int domain, const str& language, int log_domain)
{
    if (!method.equals("GET")) {
        answer_unsupported(c, system_unsupported, log_domain);
        return;
    }
    answer_json(c, ringtones_json(domain, language));
}

str update_state_json()
{
    const software_update_progress& s = software_update_state;
    return format("{\"total\":%j,\"done\":%j,\"initiated\":%j,\"finished\":%j,\"success\":%j}",
                  format_arg_int(s.total), format_arg_int(s.done), format_arg_bool(s.initiated),
                  format_arg_bool(s.finished), format_arg_bool(s.success));
}

// The capture file of the call record, "" when there is none. The path is a
// cell: it is read only while it stays inside the working directory.
str capture_of_record(const str& id)
{
    const int row = id.is_integer() ? id.to_int() : 0;
    if (row <= 0 || !tbl_cdr.row_exists(row))
        return str();
    const str path = tbl_cdr.get(row, col::cdr::p);
    if (path.is_empty())
        return str();
    if (!path_is_confined(path)) {
        PBX_LOG(fac_webserver, 4, "REST: Capture file %s of call record %d refused: it leaves the working directory",
                format_arg_str(path), format_arg_int(row));
        return str();
    }
    return read_file(path, true);
}

// The request as the CSTA server reads it from TCP; false when the body is
// too long for the frame's two length bytes.
bool frame_csta_request(const str& body, str& framed)
{
    const int64_t total = int64_t(body.length()) + csta_header_bytes;
    if (total > csta_max_frame)
        return false;
    framed.clear();
    framed.append_char('\0');
    framed.append_char('\0');
    framed.append_char(char((total >> 8) & 0xff));
    framed.append_char(char(total & 0xff));
    framed.append("0001");
    framed.append(body);
    return true;
}

} // namespace

void rest_system_trunks(tcp_connection& c, const str& method, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, system_unsupported);
        return;
    }
    answer_json(c, trunk_list());
}

void rest_system_ringtones(tcp_connection& c, const str& method, const str& x)
{
    // The catalogue is no secret: phones' set-up pages read it before any
    // login.
    answer_ringtones(c, method, 0, x, c.domain_id);
}

void rest_domain_ringtones(tcp_connection& c, int domain, const str& method, const str& x)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    answer_ringtones(c, method, domain, x, c.domain_id);
}

void rest_user_ringtones(tcp_connection& c, int account, const str& method, const str& x)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    answer_ringtones(c, method, domain, x, domain);
}

void rest_system_swupdate(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, update_state_json());
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        answer_unsupported_here(c, update_unsupported);
        return;
    }
    syslog_notice("Request software update");
    software_update_state.initiated = true;
    software_update_state.finished = false;
    // The update goes on after the answer; clients follow it by GET.
    start_software_update(json_get_string(json_request_body(body), str("url")));
    answer_json(c, str("true"));
}

void rest_system_pcap(tcp_connection& c, const str& method, const str&, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        str id;
        get_query_param(query, str("id"), id);
        const str capture = capture_of_record(id);
        if (!capture.is_empty()) {
            http_send_response_nocache(c, 200, str("Ok"), str("application/vnd.tcpdump.pcap"), capture);
            return;
        }
    }
    answer_unsupported_here(c, admins_unsupported);
}

void rest_system_csta(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    str framed;
    if (method.equals("POST") && !frame_csta_request(body, framed)) {
        PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id,
                       "REST: CSTA request of %d bytes refused: longer than a CSTA frame can carry",
                       format_arg_int(body.length()));
    } else if (method.equals("POST")) {
        str name;
        get_query_param(query, str("domain"), name);
        const int domain = find_domain(name.is_empty() ? str("localhost") : name);
        web_session session;
        session.value(str("domain")) = str(domain, 0);
        session.value(str("login_domain")) = str(domain, 0);
        add_web_session(c, session, random_id(20));
        c.account_id = 0;
        c.domain_id = domain;
        // The CSTA server answers on this connection, which has no socket:
        // the answer is dropped.
        tcp_connection transient;
        transient.kind = connection_csta;
        transient.session_id = c.session_id;
        on_input(transient, framed, time_ns::now());
        // The session is the HTTP connection's: it must outlive the
        // transient one, whose end would take a CSTA session with it.
        if (transient.session_id == c.session_id)
            transient.session_id.clear();
    }
    // The HTTP answer says nothing of what the CSTA server did.
    answer_unsupported_here(c, domain_unsupported);
}
