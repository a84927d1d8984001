// The CSTA requests that read and set an extension's message-waiting
// indicator, do-not-disturb and forwarding. They keep no state: the account
// columns are read and written through the account code, which tells the
// CSTA monitors of every change it makes (csta_notify_account_setting).
// Any device of the session's domain may be read and set.
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/domain/change_log.h"
#include "pbx/mailbox/message_waiting.h"
#include "net/connection/web_sessions.h"
#include "services/csta/csta_events.h"
#include "services/csta/csta_feature_events.h"
#include "services/csta/csta_requests.h"

namespace {

// The account the request's "device" names in the domain (cut at '@').
// When there is none: the answer "invalidDeviceID", the log line of the
// handler when it names one, and 0.
int requested_account(int domain, const str& header, const str& body, const char* handler, int& status,
                      str& error, str& answer)
{
    str device;
    csta_read_params(body, {{"device", &device}});
    const str name = csta_device_name(device);
    const int account = name.is_empty() ? 0 : find_account(domain, name);
    if (account > 0)
        return account;
    if (handler)
        PBX_LOG_DOMAIN(fac_csta, 5, domain, "%s: invalid device id %s", format_arg_cstr(handler),
                       format_arg_str(device));
    csta_fail(header, "invalidDeviceID", status, error, answer);
    return 0;
}

// A document of the older edition: the declaration, the root element with
// its namespace and the lines, CRLF between them.
str older_edition_answer(const str& header, const char* name, const str& lines)
{
    return csta_framed_answer(header, format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\">\r\n"
                                             "%s\r\n</%s>",
                                             format_arg_cstr(name), format_arg_cstr(csta_namespace_ed3),
                                             format_arg_str(lines), format_arg_cstr(name)));
}

void change_log(int account, web_session* session, const str& text)
{
    static const std::map<str, str> no_session;
    log_account_change(account, session ? session->values : no_session, text);
}

str forward_list_item(const char* type, const str& destination, int ring_count)
{
    str item = format("<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>true</forwardStatus>"
                      "<forwardDN>%m</forwardDN>",
                      format_arg_str(str(type)), format_arg_str(destination));
    if (ring_count != 0)
        item.append(format("<ringCount>%d</ringCount>", format_arg_int(ring_count)));
    item.append("</forwardListItem>");
    return item;
}

} // namespace

void csta_get_mwi(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int account = requested_account(domain, header, body, nullptr, status, error, answer);
    if (account <= 0)
        return;
    const bool waiting = get_account_setting(account, "vm_indicator").field(0, '/').to_int() != 0;
    answer = older_edition_answer(header, "GetMessageWaitingIndicatorResponse",
                                  format("<messageWaitingOn>%m</messageWaitingOn>",
                                         format_arg_str(str(waiting ? "true" : "false"))));
}

void csta_set_mwi(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int account = requested_account(domain, header, body, "csta_set_mwi", status, error, answer);
    if (account <= 0)
        return;
    str on;
    csta_read_params(body, {{"messagewaitingon", &on}});
    // Only clearing is stored; the phones hear the current state again
    // either way.
    if (on.equals("false"))
        set_account_setting(account, str("vm_indicator"), str());
    publish_mwi(account, 0);
    answer = csta_framed_answer(header, csta_positive_response(str("SetMessageWaitingIndicatorResponse"), true));
}

void csta_get_dnd(int domain, int, const str& header, const str& body, int& status, str& error, str& answer)
{
    const int account = requested_account(domain, header, body, nullptr, status, error, answer);
    if (account <= 0)
        return;
    const bool on = get_account_setting(account, "dnd").equals("true");
    answer = older_edition_answer(header, "GetDoNotDisturbResponse",
                                  format("<doNotDisturbOn>%m</doNotDisturbOn>", format_arg_str(str(on ? "true" : "false"))));
}

void csta_set_dnd(int domain, int, web_session* session, const str& header, const str& body, int& status,
                  str& error, str& answer)
{
    const int account = requested_account(domain, header, body, "csta_set_dnd", status, error, answer);
    if (account <= 0)
        return;
    str on;
    csta_read_params(body, {{"donotdisturbon", &on}});
    change_log(account, session, format("DND set to %s", format_arg_str(on)));
    set_dnd_on_off(account, on);
    answer = csta_framed_answer(header, csta_positive_response(str("SetDoNotDisturbResponse"), true));
}

void csta_get_forwarding(int domain, int, const str& header, const str& body, int& status, str& error,
                         str& answer)
{
    const int account = requested_account(domain, header, body, nullptr, status, error, answer);
    if (account <= 0)
        return;
    const str all = get_account_setting(account, "cfa");
    const str desk = get_account_setting(account, "cfr");
    const str busy = get_account_setting(account, "cfb");
    const str no_answer = get_account_setting(account, "cfn");
    str items;
    // Forwarding of every call hides the conditional kinds.
    if (!all.is_empty() || !desk.is_empty()) {
        items = forward_list_item("forwardImmediate", desk.is_empty() ? all : desk, 0);
    } else {
        if (!busy.is_empty())
            items.append(forward_list_item("forwardBusy", busy, 0));
        if (!no_answer.is_empty())
            items.append(forward_list_item("forwardNoAns", no_answer,
                                           csta_ring_count(get_account_setting(account, "cfn_timeout"))));
    }
    answer = older_edition_answer(
        header, "GetForwardingResponse",
        items.is_empty() ? str("<forwardingList><forwardListItem>\r\n<forwardStatus>false</forwardStatus>\r\n"
                               "</forwardListItem></forwardingList>")
                         : format("<forwardingList>%s</forwardingList>", format_arg_str(items)));
}

void csta_set_forwarding(int domain, int, web_session* session, const str& header, const str& body, int& status,
                         str& error, str& answer)
{
    const int account = requested_account(domain, header, body, nullptr, status, error, answer);
    if (account <= 0)
        return;
    str type, activate, destination, rings;
    csta_read_params(body, {{"forwardingtype", &type},
                            {"activateforward", &activate},
                            {"forwarddn", &destination},
                            {"ringcount", &rings}});
    const bool on = activate.equals("true");
    const str target = on ? destination : str();
    if (type.equals("forwardImmediate")) {
        change_log(account, session,
                   on ? format("Call forward set to %s", format_arg_str(destination)) : str("Call forward cleared"));
        set_account_setting(account, str("cfa"), target);
    } else if (type.equals("forwardBusy")) {
        change_log(account, session,
                   on ? format("Call forward on busy set to %s", format_arg_str(destination))
                      : str("Call forward on busy cleared"));
        set_account_setting(account, str("cfb"), target);
    } else if (type.equals("forwardNoAns")) {
        if (on) {
            int seconds = 0;
            if (!csta_ring_seconds(rings, seconds)) {
                csta_fail(header, "valueOutOfRange", status, error, answer);
                return;
            }
            change_log(account, session,
                       format("Call forward on timeout set to %s after %d seconds", format_arg_str(destination),
                              format_arg_int(seconds)));
            set_account_setting(account, str("cfn"), destination);
            set_account_setting(account, str("cfn_timeout"), str(seconds, 0));
        } else {
            change_log(account, session, str("Call forward on timeout cleared"));
            set_account_setting(account, str("cfn"), str());
        }
    } else {
        csta_fail(header, "invalidForwardingType", status, error, answer);
        return;
    }
    answer = csta_framed_answer(header, csta_positive_response(str("SetForwardingResponse"), true));
}
