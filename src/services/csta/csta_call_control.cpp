// CSTA requests that act on calls: answering, holding and retrieving a
// leg, swapping between a held and an active call, dropping the active
// call for the held one, clearing a call, and MakeCall, which starts a
// click-to-dial call for a user (or a call from an IVR node).
//
// A connection names a leg by its SIP Call-ID and a device of the domain
// (csta_find_leg). The handlers keep nothing of their own: they act
// through the call processing core (hold, hang-up, click-to-dial, IVR
// nodes) and the server half's NOTIFY of the talk event.
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/ivrnode/ivrnode_call.h"
#include "pbx/registrar/registrar_contacts.h"
#include "server/dialog_requests.h"
#include "services/csta/csta.h"
#include "services/csta/csta_call_control.h"
#include "services/csta/csta_events.h"
#include "services/csta/csta_requests.h"
#include "services/soap/soap_frame.h"

namespace {

// A connection parameter: its "callID" and its "deviceID" (cut before '@').
struct csta_connection {
    str call_id;
    str device;
};

csta_connection read_connection(const str& inner, const char* name)
{
    csta_connection c;
    csta_read_params(csta_child_xml(inner, name), {{"callid", &c.call_id}, {"deviceid", &c.device}});
    c.device = csta_device_name(c.device);
    return c;
}

void succeed(const str& header, const char* response, str& answer)
{
    answer = csta_framed_answer(header, csta_positive_response(str(response), true));
}

void set_hold(int leg, const char* direction)
{
    handle_hold(hold_event{tbl_legs.get(leg, col::legs::id), str(direction)});
}

void hang_up_call_of(int leg)
{
    hangup_call(tbl_legs.get(leg, col::legs::ref).to_int(), 486, str("Busy Here"), false);
}

// The leg of a connection, or the "invalidCallID" answer and 0.
int leg_or_fail(int domain, const csta_connection& c, const str& header, int& status, str& error, str& answer)
{
    const int leg = csta_find_leg(domain, c.call_id, c.device);
    if (leg <= 0)
        csta_fail(header, "invalidCallID", status, error, answer);
    return leg;
}

} // namespace

void csta_answer_call(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const csta_connection c = read_connection(body, "calltobeanswered");
    const int account = find_account(domain, c.device);
    if (account <= 0) {
        PBX_LOG_DOMAIN(fac_csta, 4, domain, "AnswerCall could not find user %s", format_arg_str(c.device));
        csta_fail(header, "invalidDeviceID", status, error, answer);
        return;
    }
    if (is_ivrnode(account)) {
        const int leg = c.call_id.is_empty() ? 0 : tbl_legs.find_first(col::legs::cid, c.call_id);
        const int call = leg > 0 ? tbl_legs.get(leg, col::legs::ref).to_int() : 0;
        if (call <= 0 || tbl_cobjs.get(call, col::cobjs::iu).to_int() != account) {
            PBX_LOG_DOMAIN(fac_csta, 4, domain, "AnswerCall could not find IVR node %s", format_arg_str(c.device));
            csta_fail(header, "invalidDeviceID", status, error, answer);
            return;
        }
        {
            ivrnode_call node(call, 0);
            node.answer();
        }
        succeed(header, "AnswerCallResponse", answer);
        return;
    }
    const int leg = csta_find_leg(domain, c.call_id, c.device);
    if (leg <= 0) {
        PBX_LOG_DOMAIN(fac_csta, 4, domain, "AnswerCall could not find call %s", format_arg_str(c.call_id));
        csta_fail(header, "invalidCallID", status, error, answer);
        return;
    }
    for (const int other : tbl_legs.find_all(col::legs::ref, tbl_legs.get(leg, col::legs::ref)))
        if (tbl_legs.get(other, col::legs::ext).to_int() == account)
            send_notify_talk(tbl_legs.get(other, col::legs::id), str("talk"));
    succeed(header, "AnswerCallResponse", answer);
}

void csta_alternate_call(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const csta_connection held = read_connection(body, "heldcall");
    const csta_connection active = read_connection(body, "activecall");
    if (find_account(domain, active.device) <= 0) {
        csta_fail(header, "invalidDeviceID", status, error, answer);
        return;
    }
    const int active_leg = leg_or_fail(domain, active, header, status, error, answer);
    if (active_leg <= 0)
        return;
    const int held_leg = leg_or_fail(domain, held, header, status, error, answer);
    if (held_leg <= 0)
        return;
    set_hold(active_leg, "recvonly");
    set_hold(held_leg, "sendrecv");
    succeed(header, "AlternateCallResponse", answer);
}

void csta_hold_call(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int leg = leg_or_fail(domain, read_connection(body, "calltobeheld"), header, status, error, answer);
    if (leg <= 0)
        return;
    // A held leg is resumed: the request toggles.
    set_hold(leg, tbl_legs.get(leg, col::legs::state) == "holding" ? "sendrecv" : "recvonly");
    send_notify_talk(tbl_legs.get(leg, col::legs::id), str("hold"));
    succeed(header, "HoldCallResponse", answer);
}

void csta_retrieve_call(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int leg = leg_or_fail(domain, read_connection(body, "calltoberetrieved"), header, status, error, answer);
    if (leg <= 0)
        return;
    set_hold(leg, "sendrecv");
    send_notify_talk(tbl_legs.get(leg, col::legs::id), str("talk"));
    succeed(header, "RetrieveCallResponse", answer);
}

void csta_reconnect_call(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int active_leg = leg_or_fail(domain, read_connection(body, "activecall"), header, status, error, answer);
    if (active_leg <= 0)
        return;
    const int held_leg = leg_or_fail(domain, read_connection(body, "heldcall"), header, status, error, answer);
    if (held_leg <= 0)
        return;
    hang_up_call_of(active_leg);
    set_hold(held_leg, "sendrecv");
    succeed(header, "ReconnectCallResponse", answer);
}

void csta_clear_connection(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int leg = leg_or_fail(domain, read_connection(body, "connectiontobecleared"), header, status, error, answer);
    if (leg <= 0)
        return;
    // The whole call ends, not only the named connection.
    hang_up_call_of(leg);
    succeed(header, "ClearConnectionResponse", answer);
}

void csta_generate_digits(int domain, int account, const str& header, const str& body, int& status, str& error,
                          str& answer)
{
    csta_unsupported_request(domain, account, header, body, status, error, answer);
}

void csta_directed_pickup_call(int domain, int account, const str& header, const str& body, int& status, str& error,
                               str& answer)
{
    csta_unsupported_request(domain, account, header, body, status, error, answer);
}

str csta_make_call_response(const str& call_id, const str& device)
{
    return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MakeCallResponse xmlns=\"%s\">\r\n"
                  "  <callingDevice>\r\n    <callID>%m</callID>\r\n    <deviceID>%m</deviceID>\r\n"
                  "  </callingDevice>\r\n</MakeCallResponse>",
                  format_arg_cstr(csta_namespace), format_arg_str(call_id), format_arg_str(device));
}

void csta_make_call(int domain, int account, const str& header, const str& body, int& status, str& error,
                    str& answer)
{
    str calling, called, mode;
    csta_read_params(body, {{"callingdevice", &calling}, {"calleddirectorynumber", &called}, {"autooriginate", &mode}});
    calling = csta_device_name(calling);
    called = csta_device_name(called);
    // The calling number to present: the "ani" child of privateData, its
    // name taken with any namespace prefix it has.
    str ani;
    for (const soap_child& child : soap_children(csta_child_xml(body, "privatedata"), false))
        if (child.element.name.equals_nocase("ani"))
            ani = child.element.get_value();

    const int caller = account != 0 ? account : find_account(domain, calling);
    if (caller <= 0) {
        PBX_LOG_DOMAIN(fac_csta, 5, domain, "MakeCall could not find user %s in domain %s", format_arg_str(calling),
                       format_arg_str(get_domain_name(domain)));
        csta_fail(header, "invalidDeviceID", status, error, answer);
        return;
    }
    const bool node = is_ivrnode(caller);
    if (!node) {
        contact_lists contacts;
        get_account_contacts(caller, contacts);
        if (contacts.is_empty()) {
            PBX_LOG_DOMAIN(fac_csta, 5, domain, "User %s in domain %s is not registered", format_arg_str(calling),
                           format_arg_str(get_domain_name(domain)));
            csta_fail(header, "invalidDeviceState", status, error, answer);
            return;
        }
    }
    const str call_id = new_call_id();
    bool started = false;
    if (node)
        started = click_to_node(call_id, caller, called, str());
    else if (mode.to_lower() == "donotprompt")
        started = start_c2d2_call(call_id, caller, get_account_name(caller), called, ani);
    else
        started = start_c2d_call(call_id, caller, get_account_name(caller), called, ani);
    if (!started) {
        PBX_LOG_DOMAIN(fac_csta, 5, domain, "MakeCall %s in domain %s failed", format_arg_str(calling),
                       format_arg_str(get_domain_name(domain)));
        csta_fail(header, "invalidDeviceState", status, error, answer);
        return;
    }
    // The callID of the new call, as its events name it: its first leg's,
    // for click-to-dial the one that rings the user, for a node the
    // outgoing one.
    const str connection = csta_call_id_of_call(tbl_cobjs.find_first(col::cobjs::id, call_id));
    answer = csta_framed_answer(header, csta_make_call_response(connection, calling));
    // The calling device's monitors learn that it originates a call to the
    // number (ECMA-269's event of MakeCall); the request cycle sends it
    // behind the answer.
    csta_originated_event(csta_monitors_of_account(caller), calling.is_empty() ? get_account_name(caller) : calling,
                          called, connection);
}
