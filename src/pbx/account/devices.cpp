#include "pbx/account/devices.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/random.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "pbx/account/account_types.h"
#include "server/dialog_requests.h"
#include "pbx/registrar/registrar.h"
#include "server/registration_events.h"
#include "system/discovered_phones.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "pbx/account/login_checks.h"

std::map<str, mac_registration>& mac_registrations = *new std::map<str, mac_registration>();

namespace {

void expire_mac_registration_job(const str& mac)
{
    expire_mac_registration(mac);
}

}  // namespace

void arm_mac_registration_timer(mac_registration& entry, const str& mac, int seconds)
{
    if (seconds < 1)
        seconds = 1;
    entry.expiry.callback(job_queue, seconds_to_ns(seconds), callback_argument(expire_mac_registration_job, mac));
}

void expire_mac_registration(const str& mac)
{
    resource_usage_scope scope("Device registration expired");
    mac_registrations.erase(mac);
}

void resync_device_registration(const mac_registration& entry)
{
    const str event = hooks::script_check_sync(entry.user_agent, false);
    send_notify(entry.call_id, event, str(), str());
}

bool resync_phone_by_mac(const str& mac)
{
    const auto it = mac_registrations.find(mac);
    if (it == mac_registrations.end())
        return false;
    resync_device_registration(it->second);
    return true;
}

bool is_mac_registered(const str& mac)
{
    return mac_registrations.count(mac) != 0;
}

bool is_dhcp_known_mac(const str& mac_text)
{
    if (mac_text.length() != 12 || mac_text.at(0) == '+')
        return false;
    const str bytes = hex_decode(mac_text);
    return bytes.length() == 6 && is_mac_leased(bytes);
}

int get_hot_desk_account(int account)
{
    if (!is_extension(account))
        return account;
    const str cfr = get_account_setting(account, col::extensions::cfr);
    if (cfr.is_empty())
        return account;
    const int other = find_account(get_account_domain(account), cfr);
    return other ? other : account;
}

int find_hot_desk_user(int domain, const str& name)
{
    if (name.is_empty())
        return 0;
    for (int ext : tbl_extensions.find_all(col::extensions::cfr, name)) {
        const int user = tbl_users.find_first_3col(col::users::id, decimal_key(ext), col::users::type, str_constant<"extensions">(),
                                                   col::users::domain, str(domain, 0));
        if (user)
            return user;
    }
    return 0;
}

void get_account_credentials(int account, const str& user, credential_pairs& out)
{
    const str password = get_account_setting(account, col::extensions::password);
    out.emplace_back(user, password);
    // The web password unlocks the web interface, where a second factor and
    // a stronger policy may guard it; as a digest secret it would be open to
    // offline guessing from any captured REGISTER. It stands in only for an
    // account that has no SIP password at all, and only where the domain
    // says so.
    const str web = get_account_setting(account, col::extensions::web_pass);
    const int domain = get_account_domain(account);
    if (!web.is_empty() && password.is_empty() && tbl_domains.get(domain, col::domains::web_pass_sip) == "true" &&
        check_password_strength(web) && check_second_factor(account, str()))
        out.emplace_back(user, web);
    resultset macs;
    get_account_macs(account, macs);
    for (int row : macs)
        out.emplace_back(tbl_macs.get(row, col::macs::adr), tbl_macs.get(row, col::macs::pass));
}

void get_unknowable_credentials(const str& user, credential_pairs& out)
{
    uint8_t bytes[16];
    random_fill(bytes, sizeof bytes);
    out.emplace_back(user, hex_encode(str(bytes, 16), false));
}

void send_account_credentials(int account)
{
    account_phones_seen.credentials_sent++;
    account_phones_seen.last_account = account;
    if (account <= 0)
        return;
    credential_pairs credentials;
    bool built = false;
    const time_ns now = monotonic_now();
    for (int row : tbl_registrations.find_all(col::registrations::fuser, decimal_key(account))) {
        if (!check_registration_expiry(row, now))
            continue;
        if (!built) {
            get_account_credentials(account, get_account_name(account), credentials);
            built = true;
        }
        set_srv_password(tbl_registrations.get(row, col::registrations::callid), credentials);
    }
}
