// The WebSocket upgrade of an HTTP request (RFC 6455 section 4.2): who may
// open the channel, which domain and account it is bound to, the
// permessage-deflate answer (RFC 7692) and the switch of the connection to
// WebSocket framing. Main thread, ctrl_run_mutex held.
#include "core/format.h"
#include "core/log.h"
#include "pbx/account/accounts.h"
#include "pbx/presence/web_presence.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/session_start.h"
#include "web/http/request_branches.h"
#include "web/http/request_scoring.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_access.h"
#include "net/connection/websocket_frame.h"

namespace {

const str blanks(" \t\r\n");

str header_value(const str& headers, const char* name)
{
    return headers.get_header(str(name), ':', blanks);
}

str before(const str& text, char separator)
{
    const int at = text.find_char(separator);
    return at >= 0 ? text.left(at) : text;
}

// Whether an offer of the extensions header is permessage-deflate; its
// parameters are ignored and the answer names none.
bool offers_permessage_deflate(const str& extensions)
{
    for (int i = 0;; i++) {
        const str offer = extensions.word(i, str(","));
        if (offer.is_empty())
            return false;
        if (before(offer, ';').trim(blanks).equals("permessage-deflate"))
            return true;
    }
}

// The request's path (without its leading "/") for the request counts.
str request_path(const str& target)
{
    int slashes = 0;
    while (slashes < target.length() && target.data()[slashes] == '/')
        slashes++;
    return before(target.substr_from(slashes), '?');
}

} // namespace

bool websocket_upgrade(tcp_connection& c, const str& request)
{
    const str target = request.word(1, str(" \r\n"));
    const str path = request_path(target);
    const bool trunk_button = ctrl_read_registry(setting::allow_wrtc_trunk).equals("true") &&
                              target.left(19).equals("/usr_callbutton.htm");
    if (!before(header_value(c.headers, "upgrade"), ';').trim(blanks).to_lower().equals("websocket"))
        return false;
    if (!restore_web_session(c, target) && !trunk_button && c.account_id == 0) {
        send_error_page(c, str("403 Forbidden"), str("Session not found"), str());
        count_request_uri(path);
        return true;
    }
    // RFC 6455 section 4.4: only version 13 is spoken; older drafts get
    // no answer at all.
    if (header_value(c.headers, "sec-websocket-version").to_int() <= 12) {
        count_request_uri(path);
        return true;
    }

    const int question = target.find_char('?');
    str domain_name, user_name;
    get_query_params2(question >= 0 ? target.substr_from(question + 1) : str(), str("domain"), domain_name,
                      str("user"), user_name);
    const int domain = find_domain(domain_name);
    const int account = domain != 0 ? find_account(domain, user_name) : 0;
    if (check_domain_admin(c, domain)) {
        c.domain_id = domain;
        if (check_account_access(c, account))
            c.account_id = account;
    } else if (check_account_access(c, account)) {
        c.domain_id = domain;
        c.account_id = account;
    }
    if (is_log_enabled(fac_webserver, 6))
        log_add_message_global(fac_webserver, 6, 0, format("Websocket connection %d", format_arg_int64(c.id)),
                               c.headers);

    const str accept = websocket_accept_key(header_value(c.headers, "sec-websocket-key"));
    str extension_line;
    if (offers_permessage_deflate(header_value(c.headers, "sec-websocket-extensions"))) {
        // Bounded like the messages themselves: what one message inflates
        // to may not pass max_tcp_length.
        int64_t limit = ctrl_read_registry(setting::max_tcp_length).to_int64();
        if (limit <= 0)
            limit = 1;
        c.compression = std::make_unique<inflate_stream>(size_t(limit), size_t(limit));
        c.compression->begin_raw();
        extension_line = str("Sec-WebSocket-Extensions: permessage-deflate\r\n");
    }
    const str answer = format("%s 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: "
                              "Upgrade\r\n%sSec-WebSocket-Accept: %s\r\n\r\n",
                              format_arg_str(c.http_version), format_arg_str(extension_line),
                              format_arg_str(accept));
    if (is_log_enabled(fac_webserver, 9))
        log_add_message_global(fac_webserver, 9, 0, str("Switch to websocket"), answer);
    c.send(answer);
    c.kind = connection_websocket;
    c.idle_timer.clear();
    websocket_arm_timers(c, 10, 15);
    post_user_state_event(c.account_id, c.domain_id);
    // What followed the handshake in the same read (the connection input
    // took the request off the front) is decoded now rather than lost.
    if (!c.input.is_empty())
        websocket_receive(c);
    count_request_uri(path);
    return true;
}
