// The framing, the trusted addresses and their sessions are real; the
// request operations are placeholders (see csta_requests.h and SEAMS.md).
#include "services/csta_requests.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/xml.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"

int64_t csta_requests_seam = 0;

namespace {

constexpr int max_message_bytes = 65535;

void not_supported(const str& header, int& status, str& error, str& answer)
{
    csta_requests_seam++;
    status = 500;
    error = str("serviceNotSupported");
    answer = csta_error_response(header, error);
}

} // namespace

str csta_frame_message(const str& invoke_id, const str& body)
{
    const int64_t total = int64_t(body.length()) + 8;
    if (total > max_message_bytes) {
        PBX_LOG(fac_csta, 3, "CSTA message of %d bytes is too long to be framed", format_arg_int64(total));
        return str();
    }
    str out(static_cast<char>(0), static_cast<char>(0), static_cast<char>((total >> 8) & 0xff),
            static_cast<char>(total & 0xff));
    str id = invoke_id.left(4);
    while (id.length() < 4)
        id.append_char('0');
    out.append(id);
    out.append(body);
    return out;
}

str csta_error_response(const str& header, const str& error_name)
{
    xml_element root;
    root.set_name(str("CSTAErrorCode"));
    root.add_attribute(str("xmlns"), str("http://www.ecma-international.org/standards/ecma-323/csta/ed4"));
    root.add_child(xml_element(str("operation"), error_name));
    return csta_frame_message(header.substr(4, 4), root.to_string(true));
}

void csta_unsupported_request(int, int, const str& header, const str&, int& status, str& error, str& answer)
{
    status = 500;
    error = str("serviceNotSupported");
    answer = csta_error_response(header, error);
}

#define CSTA_PLACEHOLDER(name)                                                                 \
    void name(int, int, const str& header, const str&, int& status, str& error, str& answer) \
    {                                                                                          \
        not_supported(header, status, error, answer);                                          \
    }
CSTA_PLACEHOLDER(csta_reset_session_timer)
CSTA_PLACEHOLDER(csta_stop_session)
CSTA_PLACEHOLDER(csta_get_switching_function_caps)
CSTA_PLACEHOLDER(csta_get_logical_device_information)
CSTA_PLACEHOLDER(csta_get_features)
CSTA_PLACEHOLDER(csta_snapshot_device)
CSTA_PLACEHOLDER(csta_monitor_stop)
CSTA_PLACEHOLDER(csta_alternate_call)
CSTA_PLACEHOLDER(csta_answer_call)
CSTA_PLACEHOLDER(csta_clear_connection)
CSTA_PLACEHOLDER(csta_consultation_call)
CSTA_PLACEHOLDER(csta_deflect_call)
CSTA_PLACEHOLDER(csta_generate_digits)
CSTA_PLACEHOLDER(csta_hold_call)
CSTA_PLACEHOLDER(csta_make_call)
CSTA_PLACEHOLDER(csta_reconnect_call)
CSTA_PLACEHOLDER(csta_retrieve_call)
CSTA_PLACEHOLDER(csta_single_step_transfer_call)
CSTA_PLACEHOLDER(csta_transfer_call)
CSTA_PLACEHOLDER(csta_get_mwi)
CSTA_PLACEHOLDER(csta_set_mwi)
CSTA_PLACEHOLDER(csta_get_dnd)
CSTA_PLACEHOLDER(csta_play_message)
CSTA_PLACEHOLDER(csta_get_forwarding)
CSTA_PLACEHOLDER(csta_directed_pickup_call)
CSTA_PLACEHOLDER(csta_get_agent_state)
CSTA_PLACEHOLDER(csta_get_presence_state)
#undef CSTA_PLACEHOLDER

void csta_handle_start_session(const str& header, const str&, int& status, str& error, str& answer, str&, int64_t,
                               const ip_address&)
{
    csta_requests_seam++;
    status = 500;
    error = str("serverResourcesBusy");
    answer = csta_error_response(header, error);
}

void csta_monitor_start(int, int, const str& header, const str&, int& status, str& error, str& answer, const str&)
{
    not_supported(header, status, error, answer);
}

void csta_set_dnd(int, int, web_session*, const str& header, const str&, int& status, str& error, str& answer)
{
    not_supported(header, status, error, answer);
}

void csta_set_forwarding(int, int, web_session*, const str& header, const str&, int& status, str& error, str& answer)
{
    not_supported(header, status, error, answer);
}

void csta_get_switching_function_devices(int, int, const str& header, const str&, int& status, str& error, str&,
                                         str& answer)
{
    not_supported(header, status, error, answer);
}

void csta_switching_function_devices_message(int, int, const str&, str& message)
{
    message.clear();
}

bool csta_start_trusted_session(const str& domain_name, const str& account_name, str& session_id,
                                int64_t connection_id)
{
    const int domain = find_domain(domain_name);
    const int account = domain == 0 ? 0 : find_account(domain, account_name);
    auto it = connection_map.find(connection_id);
    if (account == 0 || it == connection_map.end())
        return false;
    web_session s;
    s.level = web_level_user;
    s.value(str("domain")) = str(domain, 0);
    s.value(str("login_domain")) = str(domain, 0);
    s.value(str("login_name")) = get_account_address(account);
    s.value(str("user")) = str(account, 0);
    s.value(str("id")) = str(account, 0);
    s.value(str("login_id")) = str(account, 0);
    s.value(str("tcp_socket")) = str(connection_id, 0);
    const int timeout = ctrl_read_registry(setting::web_timeout).to_int();
    const str id = random_id(20);
    add_web_session_timed(it->second, s, id, timeout < 1 ? 60 : timeout);
    session_id = id;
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
        const str address = entry.substr_from(colon + 1).field(0, ':');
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
