// See soap_api.h.
#include "services/soap/soap_api.h"

#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "net/connection/web_sessions.h"
#include "services/csta/csta_soap.h"
#include "services/soap/soap_accounts.h"
#include "pbx/outside/soap_callouts.h"
#include "services/soap/soap_conferences.h"
#include "services/soap/soap_frame.h"
#include "services/soap/soap_operations.h"
#include "services/soap/soap_tables.h"


namespace {

using plain_handler = str (*)(const str& inner);
// For the operations that pass the caller's session on (their rights
// depend on who asks, or they act as that session).
using session_handler = str (*)(web_session& session, const str& inner);

// One operation of the list: its element name, whether only an
// administrator session may run it, and its handler, of one of the kinds:
// the plain one, the one that also gets the session, or a CSTA operation's,
// which sets status and reason itself.
struct soap_operation {
    const char* name;
    bool admin;
    plain_handler handler;
    session_handler with_session = nullptr;
    csta_soap_handler csta = nullptr;
};

// Tried in this order; the first name that matches (and that the session's
// level may run) wins.
const soap_operation operations[] = {
    {"ReferCallRequest", false, nullptr, soap_refer_call},
    {"DBSet", true, soap_db_set},
    {"DBGet", true, soap_db_get},
    {"GetRegistrations", true, soap_get_registrations},
    {"GetRegistrationCount", true, soap_get_registration_count},
    {"DBSearch", true, soap_db_search},
    {"SetExtensionParameterRequest", true, soap_set_extension_parameter},
    {"ResetExtensionParameterRequest", true, nullptr, soap_reset_extension_parameter},
    {"DBIndex", true, soap_db_index},
    {"makecall", false, nullptr, nullptr, soap_csta_make_call},
    {"ClearCall", false, nullptr, nullptr, soap_csta_clear_call},
    {"DirectedPickup", false, nullptr, nullptr, soap_csta_directed_pickup},
    {"transfercall", false, nullptr, nullptr, soap_csta_transfer_call},
    {"getdonotdisturb", false, nullptr, nullptr, soap_csta_get_do_not_disturb},
    {"setdonotdisturb", false, nullptr, nullptr, soap_csta_set_do_not_disturb},
    {"getforwarding", false, nullptr, nullptr, soap_csta_get_forwarding},
    {"setforwarding", false, nullptr, nullptr, soap_csta_set_forwarding},
    {"CreateExtension", true, soap_create_extension},
    {"DeleteExtension", true, soap_delete_extension},
    {"CreatePaging", true, soap_create_paging},
    {"DeletePaging", true, soap_delete_paging},
    {"CreateDialplan", true, soap_create_dialplan},
    {"DeleteDialplan", true, soap_delete_dialplan},
    {"CreateTrunk", true, soap_create_trunk},
    {"DeleteTrunk", true, nullptr, soap_delete_trunk_by_name},
    {"AddCredit", true, soap_add_credit},
    {"CountRegistrations", true, soap_count_registrations},
    {"CreateDomain", true, soap_create_domain},
    {"DeleteDomain", true, soap_delete_domain},
    {"CreateAccount", true, soap_create_account},
    {"ModifyAccount", true, soap_modify_account},
    {"DeleteAccount", true, soap_delete_account},
    {"ScheduleConference", false, nullptr, soap_schedule_conference},
    {"ModifyConference", false, nullptr, soap_modify_conference},
    {"DeleteConference", false, nullptr, soap_delete_conference},
};

// What became of one operation element.
enum class dispatched { ran, not_permitted, unknown };

dispatched dispatch(web_session& session, const soap_child& child, int& status, str& reason, str& answer)
{
    dispatched outcome = dispatched::unknown;
    for (const soap_operation& op : operations) {
        if (!child.name.equals_nocase(op.name))
            continue;
        if (op.admin && !is_admin_level(session.level)) {
            outcome = dispatched::not_permitted;
            continue;
        }
        if (op.csta) {
            const auto domain = session.values.find(str("domain"));
            op.csta(domain == session.values.end() ? 0 : domain->second.to_int(), session, child.element.text, status,
                    reason, answer);
            return dispatched::ran;
        }
        answer = op.handler ? op.handler(child.element.text) : op.with_session(session, child.element.text);
        status = 200;
        reason = str("Ok");
        return dispatched::ran;
    }
    return outcome;
}

// SOAP 1.1 section 6.2: a request that cannot be processed is answered 500
// with a Fault, not with an empty answer a client cannot read.
void client_fault(const str& text, int& status, str& reason, str& answer)
{
    status = 500;
    reason = str("Internal Server Error");
    answer = soap_client_fault(text);
}

} // namespace

str soap_local_name(const str& name)
{
    const int colon = name.find_char(':');
    if (colon < 0)
        return name;
    const str rest = name.substr_from(colon + 1);
    const int second = rest.find_char(':');
    return second < 0 ? rest : rest.left(second);
}

void soap_receive_request(web_session& session, const str& body, int& status, str& reason, str& answer)
{
    soap_log(5, str("Receive SOAP request via HTTP interface"), body);
    // The skip form passes over a declaration and comments in front and
    // refuses a document nested deeper than the parser's bound.
    const xml_element root(body, true);
    if (!soap_local_name(root.name).equals_nocase("Envelope")) {
        status = 500;
        reason = str("Not Implemented");
        answer = soap_client_fault(str("The request is no SOAP envelope"));
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("SOAP: Unrecognized type %s, expect envelope", format_arg_str(root.name)));
        return;
    }
    bool has_body = false, ran = false;
    str refused, unknown;
    for (const soap_child& part : soap_children(root.text, false)) {
        if (!part.name.equals_nocase("Body"))
            continue;
        has_body = true;
        for (const soap_child& operation : soap_children(part.element.text, false)) {
            switch (dispatch(session, operation, status, reason, answer)) {
            case dispatched::ran:
                ran = true;
                break;
            case dispatched::not_permitted:
                if (refused.is_empty())
                    refused = operation.name;
                break;
            case dispatched::unknown:
                if (unknown.is_empty())
                    unknown = operation.name;
                break;
            default:
                PBX_LOG(fac_soap, 1, "SOAP: operation %s has no outcome", format_arg_str(operation.name));
                break;
            }
        }
    }
    if (ran)
        return;
    if (!has_body)
        client_fault(str("The envelope has no Body"), status, reason, answer);
    else if (!refused.is_empty())
        client_fault(format("The operation %s needs an administrator", format_arg_str(refused)), status, reason, answer);
    else if (!unknown.is_empty())
        client_fault(format("Unknown operation %s", format_arg_str(unknown)), status, reason, answer);
    else
        client_fault(str("The Body names no operation"), status, reason, answer);
}

str soap_client_fault(const str& text)
{
    // The fault code is qualified by the envelope's own prefix (SOAP 1.1
    // section 4.4.1); faultcode and faultstring themselves are unqualified.
    return soap_envelope(format("<env:Fault><faultcode>env:Client</faultcode><faultstring>%m</faultstring></env:Fault>",
                                format_arg_str(text)));
}
