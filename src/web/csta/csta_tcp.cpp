#include "web/csta/csta_tcp.h"

#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "services/csta/csta_requests.h"
#include "services/soap/soap_frame.h"
#include "web/rest/rest_access.h"

namespace {

constexpr int header_bytes = 8;

// The requests of the common form, by lower-case name, in the order in
// which names are compared.
struct csta_request_entry {
    const char* name;
    csta_operation operation;
};
const csta_request_entry common_requests[] = {
    {"stopapplicationsession", csta_stop_session},
    {"resetapplicationsessiontimer", csta_reset_session_timer},
    {"getswitchingfunctioncaps", csta_get_switching_function_caps},
    {"getlogicaldeviceinformation", csta_get_logical_device_information},
    {"getcstafeatures", csta_get_features},
    {"snapshotdevice", csta_snapshot_device},
    {"monitorstop", csta_monitor_stop},
    {"alternatecall", csta_alternate_call},
    {"answercall", csta_answer_call},
    {"clearconnection", csta_clear_connection},
    {"consultationcall", csta_consultation_call},
    {"deflectcall", csta_deflect_call},
    {"generatedigits", csta_generate_digits},
    {"holdcall", csta_hold_call},
    {"makecall", csta_make_call},
    {"reconnectcall", csta_reconnect_call},
    {"retrievecall", csta_retrieve_call},
    {"singlesteptransfercall", csta_single_step_transfer_call},
    {"transfercall", csta_transfer_call},
    {"getmessagewaitingindicator", csta_get_mwi},
    {"setmessagewaitingindicator", csta_set_mwi},
    {"getdonotdisturb", csta_get_dnd},
    {"playmessage", csta_play_message},
    {"getforwarding", csta_get_forwarding},
    {"directedpickupcall", csta_directed_pickup_call},
    {"getagentstate", csta_get_agent_state},
    {"getpresencestate", csta_get_presence_state},
};

// A CSTA line at level 8 in the global log and in the connection's domain
// log, each after its own check, with the XML as its detail (a password
// in it as a fingerprint).
void log_with_document(const tcp_connection& c, const char* text_format, const str& value, const str& document)
{
    const bool global = is_log_enabled(fac_csta, 8);
    const bool domain = c.domain_id > 0 && is_domain_log_enabled(fac_csta, 8, c.domain_id);
    if (!global && !domain)
        return;
    const str text = format(text_format, format_arg_str(value));
    const str detail = soap_loggable_xml(document);
    if (global)
        log_add_message_global(fac_csta, 8, c.domain_id, text, detail);
    if (domain)
        log_add_message_domain(fac_csta, 8, c.domain_id, text, detail);
}

void send_logged(tcp_connection& c, const str& message)
{
    c.send(message);
    log_with_document(c, "Send %s bytes", str(message.length(), 0), message.substr_from(header_bytes));
}

// Carries the request out; the answer is left in answer.
void dispatch(tcp_connection& c, const str& name, int domain, int account, const str& header, const str& body,
              str& answer)
{
    int status = 200;
    str error;
    if (name.equals("startapplicationsession")) {
        csta_handle_start_session(header, body, status, error, answer, c.session_id, c.id,
                                  c.socket.get_peer_address());
        return;
    }
    if (name.equals("monitorstart")) {
        csta_monitor_start(domain, account, header, body, status, error, answer, c.session_id);
        return;
    }
    if (name.equals("setdonotdisturb") || name.equals("setforwarding")) {
        auto it = web_sessions.find(c.session_id);
        web_session* session = it == web_sessions.end() ? nullptr : &it->second;
        if (name.equals("setdonotdisturb"))
            csta_set_dnd(domain, account, session, header, body, status, error, answer);
        else
            csta_set_forwarding(domain, account, session, header, body, status, error, answer);
        return;
    }
    if (name.equals("getswitchingfunctiondevices")) {
        str cross_reference;
        std::vector<str> messages;
        csta_get_switching_function_devices(domain, account, header, body, status, error, cross_reference, answer);
        csta_switching_function_devices_messages(domain, account, cross_reference, messages);
        for (const str& message : messages)
            if (!message.is_empty())
                c.csta_pending.push_back(message);
        return;
    }
    for (const csta_request_entry& entry : common_requests) {
        if (name.equals(entry.name)) {
            entry.operation(domain, account, header, body, status, error, answer);
            return;
        }
    }
    csta_unsupported_request(domain, account, header, body, status, error, answer);
    PBX_LOG_DOMAIN(fac_webserver, 6, c.domain_id, "Unsupported CSTA request %s", format_arg_str(name));
}

// Whether the connection may go on with the request: it has a session, or a
// trusted address gives it one, or it asks to start one.
bool has_session_for(tcp_connection& c, const str& name)
{
    if (web_sessions.find(c.session_id) != web_sessions.end())
        return true;
    str domain_name, account_name;
    if (find_csta_trusted_account(c.socket.get_peer_address(), domain_name, account_name) &&
        csta_start_trusted_session(domain_name, account_name, c.session_id, c.id))
        return true;
    // A trusted entry whose account does not exist gives no session, and no
    // request runs without one.
    return name.equals("startapplicationsession");
}

} // namespace

void csta_tcp_input(tcp_connection& c)
{
    while (c.input.length() > header_bytes) {
        const unsigned char* b = c.input.bytes();
        const int length = (b[2] << 8) | b[3];
        if (length < header_bytes) {
            PBX_LOG(fac_csta, 3, "CSTA message from %s with the length %d, connection closed",
                    format_arg_str(c.socket.get_peer_address().to_string()), format_arg_int(length));
            // What follows cannot be framed either: dropped until the
            // connection goes (the status of a refused request).
            c.input.clear();
            c.status = 413;
            c.arm_idle_timer(0, true);
            return;
        }
        if (c.input.length() < length)
            return;
        const str header = c.input.left(header_bytes);
        const str document = c.input.substr(header_bytes, length - header_bytes);
        c.input = c.input.substr_from(length);
        const xml_element root(document, true);
        const str name = csta_request_name(root.get_name());
        if (!has_session_for(c, name)) {
            send_logged(c, csta_error_response(header, str("invalidSessionID")));
            continue;
        }
        int domain = 0, account = 0;
        auto it = web_sessions.find(c.session_id);
        if (it != web_sessions.end()) {
            domain = it->second.value(str("domain")).to_int();
            account = it->second.value(str("user")).to_int();
            if (domain != 0)
                note_admin_login(c);
        }
        log_with_document(c, "Processing %s", name, document);
        c.csta_busy = true;
        str answer;
        dispatch(c, name, domain, account, header, root.get_text(), answer);
        if (!answer.is_empty())
            send_logged(c, answer);
        for (const str& message : c.csta_pending)
            send_logged(c, message);
        c.csta_pending.clear();
        c.csta_busy = false;
    }
}
