// See csta_soap.h.
#include "services/csta/csta_soap.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/domain/change_log.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "net/connection/web_sessions.h"
#include "services/csta/csta_call_control.h"
#include "services/csta/csta_requests.h"
#include "services/soap/soap_accounts.h"
#include "services/soap/soap_frame.h"

namespace {

str document(const str& body)
{
    return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                  "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:csta=\"%s\">"
                  "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
                  format_arg_cstr(csta_namespace), format_arg_str(body));
}

void answer_ok(const str& document_text, int& status, str& reason, str& answer)
{
    status = 200;
    reason = str("Ok");
    answer = document_text;
}

// A call request's failure: 500 "Internal Server Error".
void call_failure(const char* error_name, int& status, str& reason, str& answer)
{
    status = 500;
    reason = str("Internal Server Error");
    answer = soap_csta_error_response(str(error_name));
}

// A setting request's failure: the error name is the reason too.
void setting_failure(const char* error_name, int& status, str& reason, str& answer)
{
    status = 500;
    reason = str(error_name);
    answer = soap_csta_error_response(reason);
}

// These operations are open to every level: the web interface's
// click-to-dial hands them a user's own session. As for the other
// operations open to every level, a session below administrator level acts
// only in its own domain, and a user session only for its own account: a
// user's request naming another device is refused with privilegeViolation
// (logged), before anything changes.
bool may_act_for(const web_session& session, int domain, int account, const str& device)
{
    if (soap_session_may_act(session, domain, account))
        return true;
    if (is_log_enabled(fac_soap, 5))
        soap_log(5, format("CSTA: No permission to act for %s", format_arg_str(device)));
    return false;
}

// Whether the session may end the call: one of its own (the call it made,
// or a call with a leg of its account) for a user, one of its domain for a
// domain administrator.
bool may_clear(const web_session& session, int call, const str& call_id)
{
    if (is_admin_level(session.level))
        return true;
    const int domain = tbl_cobjs.get(call, col::cobjs::domain).to_int();
    bool own = soap_session_may_act(session, domain, tbl_cobjs.get(call, col::cobjs::i1).to_int());
    for (int leg : tbl_legs.find_all(col::legs::ref, str(call, 0)))
        own = own || soap_session_may_act(session, domain, tbl_legs.get(leg, col::legs::ext).to_int());
    if (!own && is_log_enabled(fac_soap, 5))
        soap_log(5, format("CSTA: No permission to clear the call %s", format_arg_str(call_id)));
    return own;
}

// The account of a setting request's "device", or the "invalidDeviceID"
// failure and 0; for a change (a session given), also the
// "privilegeViolation" failure and 0 when the session may not act for it.
int device_account(int domain, const str& inner, int& status, str& reason, str& answer,
                   const web_session* changing = nullptr)
{
    str device;
    csta_read_params(inner, {{"device", &device}});
    device = csta_device_name(device);
    const int account = find_account(domain, device);
    if (account <= 0) {
        setting_failure("invalidDeviceID", status, reason, answer);
        return 0;
    }
    if (changing && !may_act_for(*changing, domain, account, device)) {
        setting_failure("privilegeViolation", status, reason, answer);
        return 0;
    }
    return account;
}

} // namespace

str soap_csta_make_call_response(const str& call_id, const str& device)
{
    return document(format("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID><csta:deviceID>"
                           "%m</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                           format_arg_str(call_id), format_arg_str(device)));
}

str soap_csta_clear_call_response()
{
    return document(str("<csta:ClearCallResponse></csta:ClearCallResponse>"));
}

str soap_csta_directed_pickup_response()
{
    return document(str("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"));
}

str soap_csta_transfer_call_response(const str& call_id)
{
    return document(format("<csta:TransferCallResponse><csta:transferredCall>%m</csta:transferredCall>"
                           "</csta:TransferCallResponse>",
                           format_arg_str(call_id)));
}

str soap_csta_empty_response(const char* name)
{
    return document(format("<csta:%s></csta:%s>", format_arg_cstr(name), format_arg_cstr(name)));
}

str soap_csta_get_do_not_disturb_response(bool on)
{
    return document(format("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%m</csta:doNotDisturbOn>"
                           "</csta:GetDoNotDisturbResponse>",
                           format_arg_str(str(on ? "true" : "false"))));
}

str soap_csta_get_forwarding_response(const std::vector<str>& items)
{
    str list;
    for (const str& item : items)
        list.append(item);
    if (items.empty())
        list = str("<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus></csta:forwardListItem>");
    return document(format("<csta:GetForwardingResponse><csta:forwardingList>%s</csta:forwardingList>"
                           "</csta:GetForwardingResponse>",
                           format_arg_str(list)));
}

str soap_csta_forward_list_item(const char* type, const char* status, const str& number, int ring_count)
{
    str item = format("<csta:forwardListItem><csta:forwardingType>%m</csta:forwardingType><csta:forwardStatus>%m"
                      "</csta:forwardStatus><csta:forwardDN>%m</csta:forwardDN>",
                      format_arg_str(str(type)), format_arg_str(str(status)), format_arg_str(number));
    if (ring_count != 0)
        item.append(format("<csta:ringCount>%d</csta:ringCount>", format_arg_int(ring_count)));
    item.append(str("</csta:forwardListItem>"));
    return item;
}

str soap_csta_error_response(const str& error_name)
{
    // SOAP 1.1 section 4.4: faultcode, faultstring and detail are
    // unqualified children of the Fault, and the code a qualified name.
    return document(format("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>"
                           "CSTA Error</faultstring><detail><csta:CSTAErrorCode xmlns:csta=\"%s\">"
                           "<csta:operation>%m</csta:operation></csta:CSTAErrorCode></detail>"
                           "</SOAP-ENV:Fault>",
                           format_arg_cstr(csta_namespace), format_arg_str(error_name)));
}

void soap_csta_make_call(int domain, const web_session& session, const str& inner, int& status, str& reason,
                         str& answer)
{
    str calling, called, mode;
    csta_read_params(inner, {{"callingdevice", &calling}, {"calleddirectorynumber", &called}, {"autooriginate", &mode}});
    calling = csta_device_name(calling);
    called = csta_device_name(called);
    const int account = find_account(domain, calling);
    if (account <= 0 || called.is_empty()) {
        call_failure("invalidCalledDeviceID", status, reason, answer);
        return;
    }
    if (!may_act_for(session, domain, account, calling)) {
        call_failure("privilegeViolation", status, reason, answer);
        return;
    }
    // Whether the call starts does not change the answer: the phone not
    // answering is reported by the call itself.
    const str call_id = new_call_id();
    const str name = get_account_name(account);
    if (mode.to_lower() == "donotprompt")
        start_c2d2_call(call_id, account, name, called, str());
    else
        start_c2d_call(call_id, account, name, called, str());
    answer_ok(soap_csta_make_call_response(call_id, calling), status, reason, answer);
}

void soap_csta_clear_call(int, const web_session& session, const str& inner, int& status, str& reason, str& answer)
{
    str call_id;
    csta_read_params(inner, {{"calltobecleared", &call_id}});
    const int call = call_id.is_empty() ? 0 : tbl_cobjs.find_first(col::cobjs::id, call_id);
    if (call <= 0) {
        call_failure("invalidConnectionIdentifier", status, reason, answer);
        return;
    }
    if (!may_clear(session, call, call_id)) {
        call_failure("privilegeViolation", status, reason, answer);
        return;
    }
    hangup_call(call, 486, str("Busy Here"), false);
    answer_ok(soap_csta_clear_call_response(), status, reason, answer);
}

void soap_csta_directed_pickup(int domain, const web_session& session, const str& inner, int& status, str& reason,
                               str& answer)
{
    str requesting, ringing, picked;
    csta_read_params(inner,
                     {{"requestingdevice", &requesting}, {"ringinguser", &ringing}, {"calltobepickedup", &picked}});
    requesting = csta_device_name(requesting);
    ringing = csta_device_name(ringing);
    const int account = find_account(domain, requesting);
    if (account <= 0) {
        call_failure("invalidCalledDeviceID", status, reason, answer);
        return;
    }
    if (!may_act_for(session, domain, account, requesting)) {
        call_failure("privilegeViolation", status, reason, answer);
        return;
    }
    str number = tbl_domains.get(get_account_domain(account), col::domains::code_pickup);
    number.append(ringing);
    start_c2d2_call(new_call_id(), account, requesting, number, str());
    answer_ok(soap_csta_directed_pickup_response(), status, reason, answer);
}

void soap_csta_transfer_call(int domain, const web_session& session, const str& inner, int& status, str& reason,
                             str& answer)
{
    str call_id, device, target;
    csta_read_params(inner, {{"callid", &call_id}, {"deviceid", &device}, {"transferredto", &target}});
    device = csta_device_name(device);
    target = csta_device_name(target);
    const int leg = csta_find_leg(domain, call_id, device);
    if (leg <= 0) {
        call_failure("invalidCallID", status, reason, answer);
        return;
    }
    const int kept = csta_last_other_leg(leg);
    if (target.is_empty() || kept <= 0) {
        call_failure("invalidCalledDeviceID", status, reason, answer);
        return;
    }
    if (!may_act_for(session, domain, find_account(domain, device), device)) {
        call_failure("privilegeViolation", status, reason, answer);
        return;
    }
    csta_divert_call(domain, device, kept, target);
    answer_ok(soap_csta_transfer_call_response(tbl_legs.get(kept, col::legs::cid)), status, reason, answer);
}

void soap_csta_get_do_not_disturb(int domain, const web_session&, const str& inner, int& status, str& reason,
                                  str& answer)
{
    const int account = device_account(domain, inner, status, reason, answer);
    if (account <= 0)
        return;
    answer_ok(soap_csta_get_do_not_disturb_response(get_account_setting(account, "dnd") == "true"), status, reason,
              answer);
}

void soap_csta_set_do_not_disturb(int domain, const web_session& session, const str& inner, int& status,
                                  str& reason, str& answer)
{
    const int account = device_account(domain, inner, status, reason, answer, &session);
    if (account <= 0)
        return;
    str on;
    csta_read_params(inner, {{"donotdisturbon", &on}});
    log_account_change(account, session.values, format("DND set to %s", format_arg_str(on)));
    set_dnd_on_off(account, on);
    answer_ok(soap_csta_empty_response("SetDoNotDisturbResponse"), status, reason, answer);
}

void soap_csta_get_forwarding(int domain, const web_session&, const str& inner, int& status, str& reason,
                              str& answer)
{
    const int account = device_account(domain, inner, status, reason, answer);
    if (account <= 0)
        return;
    const str cfa = get_account_setting(account, "cfa");
    const str cfr = get_account_setting(account, "cfr");
    const str cfb = get_account_setting(account, "cfb");
    const str cfn = get_account_setting(account, "cfn");
    std::vector<str> items;
    if (!cfa.is_empty() || !cfr.is_empty()) {
        items.push_back(soap_csta_forward_list_item("forwardImmediate", "true", cfr.is_empty() ? cfa : cfr, 0));
    } else {
        if (!cfb.is_empty())
            items.push_back(soap_csta_forward_list_item("forwardBusy", "true", cfb, 0));
        if (!cfn.is_empty())
            items.push_back(soap_csta_forward_list_item("forwardNoAns", "true", cfn,
                                                        get_account_setting(account, "cfn_timeout").to_int() / 6 + 1));
    }
    answer_ok(soap_csta_get_forwarding_response(items), status, reason, answer);
}

void soap_csta_set_forwarding(int domain, const web_session& session, const str& inner, int& status, str& reason,
                              str& answer)
{
    const int account = device_account(domain, inner, status, reason, answer, &session);
    if (account <= 0)
        return;
    str type, activate, number, rings;
    csta_read_params(inner, {{"forwardingtype", &type},
                             {"activateforward", &activate},
                             {"forwarddn", &number},
                             {"ringcount", &rings}});
    const bool on = activate == "true";
    // The two forwardings that keep only a number.
    static const struct {
        const char* type;
        const char* column;
        const char* set_text;
        const char* cleared_text;
    } plain[] = {{"forwardImmediate", "cfa", "Call forward set to %s", "Call forward cleared"},
                 {"forwardBusy", "cfb", "Call forward on busy set to %s", "Call forward on busy cleared"}};
    for (const auto& p : plain) {
        if (type != p.type)
            continue;
        log_account_change(account, session.values,
                           on ? format(p.set_text, format_arg_str(number)) : str(p.cleared_text));
        set_account_setting(account, str(p.column), on ? number : str());
        answer_ok(soap_csta_empty_response("SetForwardingResponse"), status, reason, answer);
        return;
    }
    if (type == "forwardNoAns") {
        if (on) {
            int seconds = 0;
            if (!csta_ring_seconds(rings, seconds)) {
                setting_failure("valueOutOfRange", status, reason, answer);
                return;
            }
            log_account_change(account, session.values,
                               format("Call forward on timeout set to %s after %d seconds", format_arg_str(number),
                                      format_arg_int(seconds)));
            set_account_setting(account, str("cfn"), number);
            set_account_setting(account, str("cfn_timeout"), str(seconds, 0));
        } else {
            log_account_change(account, session.values, str("Call forward on timeout cleared"));
            set_account_setting(account, str("cfn"), str());
        }
    } else {
        setting_failure("invalidForwardingType", status, reason, answer);
        return;
    }
    answer_ok(soap_csta_empty_response("SetForwardingResponse"), status, reason, answer);
}
