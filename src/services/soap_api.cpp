// See soap_api.h.
#include "services/soap_api.h"

#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "services/csta_soap.h"
#include "services/soap_frame.h"
#include "services/soap_tables.h"
#include "web/connection/web_sessions.h"

soap_unbuilt_record soap_unbuilt_operations;

namespace {

using plain_handler = str (*)(const str& inner);

// One operation of the list: its element name, whether only an
// administrator session may run it, and its handler (nullptr while the
// operation is not built: the element then matches and runs nothing). A
// CSTA operation has the other kind, which sets status and reason itself.
struct soap_operation {
    const char* name;
    bool admin;
    plain_handler handler;
    csta_soap_handler csta = nullptr;
};

// Tried in this order; the first name that matches (and that the session's
// level may run) wins.
const soap_operation operations[] = {
    {"ReferCallRequest", false, nullptr},
    {"DBSet", true, soap_db_set},
    {"DBGet", true, soap_db_get},
    {"GetRegistrations", true, nullptr},
    {"GetRegistrationCount", true, nullptr},
    {"DBSearch", true, nullptr},
    {"SetExtensionParameterRequest", true, nullptr},
    {"ResetExtensionParameterRequest", true, nullptr},
    {"DBIndex", true, soap_db_index},
    {"makecall", false, nullptr, soap_csta_make_call},
    {"ClearCall", false, nullptr, soap_csta_clear_call},
    {"DirectedPickup", false, nullptr, soap_csta_directed_pickup},
    {"transfercall", false, nullptr, soap_csta_transfer_call},
    {"getdonotdisturb", false, nullptr, soap_csta_get_do_not_disturb},
    {"setdonotdisturb", false, nullptr, soap_csta_set_do_not_disturb},
    {"getforwarding", false, nullptr, soap_csta_get_forwarding},
    {"setforwarding", false, nullptr, soap_csta_set_forwarding},
    {"CreateExtension", true, nullptr},
    {"DeleteExtension", true, nullptr},
    {"CreatePaging", true, nullptr},
    {"DeletePaging", true, nullptr},
    {"CreateDialplan", true, nullptr},
    {"DeleteDialplan", true, nullptr},
    {"CreateTrunk", true, nullptr},
    {"DeleteTrunk", true, nullptr},
    {"AddCredit", true, nullptr},
    {"CountRegistrations", true, nullptr},
    {"CreateDomain", true, nullptr},
    {"DeleteDomain", true, nullptr},
    {"CreateAccount", true, nullptr},
    {"ModifyAccount", true, nullptr},
    {"DeleteAccount", true, nullptr},
    {"ScheduleConference", false, nullptr},
    {"ModifyConference", false, nullptr},
    {"DeleteConference", false, nullptr},
};

void dispatch(const web_session& session, const soap_child& child, int& status, str& reason, str& answer)
{
    for (const soap_operation& op : operations) {
        if (!child.name.equals_nocase(op.name) || (op.admin && !is_admin_level(session.level)))
            continue;
        if (op.csta) {
            const auto domain = session.values.find(str("domain"));
            op.csta(domain == session.values.end() ? 0 : domain->second.to_int(), session, child.element.text, status,
                    reason, answer);
            return;
        }
        if (!op.handler) {
            soap_unbuilt_operations.count++;
            soap_unbuilt_operations.last = str(op.name);
            return;
        }
        answer = op.handler(child.element.text);
        status = 200;
        reason = str("Ok");
        return;
    }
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
        answer.clear();
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("SOAP: Unrecognized type %s, expect envelope", format_arg_str(root.name)));
        return;
    }
    for (const soap_child& part : soap_children(root.text, false)) {
        if (!part.name.equals_nocase("Body"))
            continue;
        for (const soap_child& operation : soap_children(part.element.text, false))
            dispatch(session, operation, status, reason, answer);
    }
}
