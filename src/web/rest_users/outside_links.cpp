#include "web/rest_users/outside_links.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "services/outside/carddav_client.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/rest/rest_router.h"

namespace {

struct oauth_event {
    const char* setting;
    const char* event;
};
const oauth_event oauth_events[] = {
    {"zoho_oauth_code", "zoho-oauth-code"},
    {"google_oauth_code", "google-oauth-code"},
    {"google_calendar_code", "google-calendar-code"},
};

// There is no built-in OAuth client: without the operator's own client the
// code could only go to a client this installation does not own.
bool has_carddav_client()
{
    return !ctrl_read_registry(setting::cdav_clientid).is_empty() &&
           !ctrl_read_registry(setting::cdav_clientsecret).is_empty();
}

void carddav_code(int domain, int account, const str& code)
{
    auto it = carddav_accounts.find(account);
    if (it != carddav_accounts.end() && code.is_empty()) {
        carddav_sync_changes(it->second);
        return;
    }
    if (code.is_empty())
        return;
    if (!has_carddav_client()) {
        PBX_LOG_DOMAIN(fac_webserver, 4, domain, "CardDAV: no OAuth client is set (cdav_clientid), code %s not used",
                       format_arg_str(secret_fingerprint(code)));
        return;
    }
    if (it == carddav_accounts.end())
        it = carddav_accounts.try_emplace(account).first;
    carddav_authorize(it->second, domain, account, code);
}

} // namespace

bool is_outside_link_setting(const str& name)
{
    if (name.equals("carddav_authcode") || name.equals("carddav_logout"))
        return true;
    for (const oauth_event& e : oauth_events)
        if (name.equals(e.setting))
            return true;
    return false;
}

void apply_outside_link_setting(int domain, int account, const str& name, const str& value)
{
    if (name.equals("carddav_authcode")) {
        carddav_code(domain, account, value);
        return;
    }
    if (name.equals("carddav_logout")) {
        if (value.equals("logout"))
            carddav_accounts.erase(account);
        return;
    }
    for (const oauth_event& e : oauth_events)
        if (name.equals(e.setting))
            hooks::script_oauth_code(e.event, account, domain, value);
}
