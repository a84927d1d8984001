// The caller check of a new INVITE: whom the port authenticates the caller
// against, or that it refuses the call. Exactly one answer per check, so
// the port never waits for nothing.
#include "core/format.h"
#include "core/log.h"
#include "core/ip_address.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/account/devices.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_source.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registration_seams.h"
#include "server/leg_incoming.h"
#include "sip/sip_sending.h"

namespace {

void refuse(const incoming_call_event& call)
{
    pass_requests_to_port(false, false, 0, call.port, str(), str(), {});
}

// Accounts used only as a mailbox or kept from registering never place
// calls; an app account places them only from a browser client.
bool may_place_calls(int account, const incoming_call_event& call)
{
    const str& euse = account_setting_view(account, "euse");
    if (euse == "mailbox" || euse == "noreg")
        return false;
    return euse != "app" || is_websocket_socket(call.connection);
}

}  // namespace

void authenticate_incoming_call(const incoming_call_event& call)
{
    incoming_calls_seen.checks++;
    incoming_calls_seen.last_check_port = call.port;
    incoming_calls_seen.last_check_call_id = call.call_id;
    const incoming_identity& id = identify_checked_call(call);
    log_sip_rx(id.domain, call.port.to_int(), ip_address(call.source_address, call.source_port), call.request);
    const str host = id.caller.get_uri().get_host();
    if (id.loopback) {
        PBX_LOG_DOMAIN(fac_app, 7, id.domain, "No authentication of call because call comes from loopback trunk");
        pass_requests_to_port(true, true, 0, call.port, str(), host, {});
        return;
    }
    if (id.trunk > 0) {
        PBX_LOG_DOMAIN(fac_app, 7, id.domain, "No authentication of call because call comes from trunk");
        dialog_credentials credentials;
        get_trunk_credentials(id.trunk, credentials);
        pass_requests_to_port(true, true, id.domain, call.port, str(), host, credentials);
        return;
    }
    if (id.user > 0) {
        if (!may_place_calls(id.user, call)) {
            PBX_LOG_DOMAIN(fac_app, 5, id.domain, "User %s is not allowed to place an outbound call",
                           format_arg_str(get_account_name(id.user)));
            refuse(call);
            return;
        }
        credential_pairs credentials;
        get_account_credentials(id.user, id.caller.get_uri().get_user(), credentials);
        pass_requests_to_port(true, false, id.domain, call.port, get_account_setting(id.user, "auth_adr"), host,
                              credentials);
        return;
    }
    PBX_LOG_DOMAIN(fac_general, 5, id.domain,
                   "Received incoming call without trunk information and user has not been found");
    // Challenged as an existing caller with a wrong password would be (the
    // realm and user those of the From, as for an account), so that the
    // answer does not tell which accounts exist; no digest can answer the
    // password, so the call never goes on.
    const sip_uri& from_uri = id.caller.get_uri().get_user().is_empty() ? call.from.get_uri() : id.caller.get_uri();
    credential_pairs unknowable;
    get_unknowable_credentials(from_uri.get_user(), unknowable);
    pass_requests_to_port(true, false, id.domain, call.port, str(), from_uri.get_host(), unknowable);
}
