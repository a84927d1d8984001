// Whether a new REGISTER or SUBSCRIBE dialog may go on, and against which
// credentials the server half authenticates it.
#include <unordered_map>

#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/tlv_message.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/account/devices.h"
#include "pbx/registrar/registrar.h"
#include "pbx/registrar/registrar_requests.h"
#include "sip/registration_intake.h"
#include "net/sip/name_addr.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {

// "rest:", "tcp:" or "tls:" and the id of a live WebSocket connection of
// the web interface logged in as the account: the browser phone's REGISTER
// is written by the channel itself, in the name of the connection's
// account. A SIP connection of the same id is no WebSocket and never passes.
bool is_logged_in_connection(const str& socket, int account, const str& call_id)
{
    const str kind = socket.field(0, ':');
    if (account == 0 || (kind != "rest" && kind != "tcp" && kind != "tls"))
        return false;
    const str id = socket.substr_from(kind.length() + 1);
    if (id.is_empty() || id.length() > 10 || !id.is_digits())
        return false;
    // A REST client's REGISTER is waived only for the request it posted in
    // the path's account's name; the connection itself gains nothing.
    if (kind == "rest")
        return hooks::rest_sip_register_waiver(id.to_int64(), account, call_id);
    const auto it = connection_map.find(id.to_int64());
    return it != connection_map.end() && it->second.kind == connection_websocket && it->second.account_id == account;
}

// What an extension authenticates against. The stamp sums it up for the
// server half, which keeps the policy for the address of record: a change
// of any part (the account, its domain, its password or its phones'
// credentials, its address restriction) gives another stamp, by which the
// registrar knows that a kept policy no longer holds. 62 bits of SHA-256,
// never 0 (0 means "do not keep").
struct extension_policy {
    str networks;
    registration_credentials credentials;
    int64_t stamp = 0;
};

// The policy's parts, and in summary the text its stamp is the hash of.
extension_policy policy_parts(int domain, int account, const sip_uri& uri, str& summary)
{
    extension_policy policy;
    credential_pairs credentials;
    get_account_credentials(account, uri.get_user_or_number(), credentials);
    policy.credentials = credentials;
    policy.networks = get_account_setting(account, col::extensions::auth_adr);
    summary = tlv_encode_int(1, domain);
    summary.append(tlv_encode_int(2, account));
    summary.append(tlv_encode(3, policy.networks));
    summary.append(tlv_encode(4, uri.get_host()));
    for (const auto& [user, password] : policy.credentials) {
        summary.append(tlv_encode(5, user));
        summary.append(tlv_encode(6, password));
    }
    return policy;
}

int64_t stamp_of_summary(const str& summary)
{
    const str digest = sha256_digest(summary);
    uint64_t value = 0;
    for (int i = 0; i < 8; i++)
        value = (value << 8) | uint8_t(digest.at(i));
    const int64_t stamp = int64_t(value >> 2);
    return stamp == 0 ? 1 : stamp;
}

// Every request authenticated against a kept policy has its stamp checked,
// and working it out reads the account's credentials and hashes them: the
// stamps worked out are kept by account, and one stays right while none of
// the tables it was read from changed (each counts its changes). Of the
// extensions only the account's own row is read, so only that row's
// stamp counts: a new registration of any other account writes its
// extension's counters, which would otherwise send every account's next
// check back to its credentials. A stamp that a setting had a part in (a
// web password standing in for a missing SIP password: the password
// policy and the second factor decide that, and settings count no changes)
// is worked out every time.
struct stamp_sources {
    uint64_t users = 0;
    uint64_t aliases = 0;
    uint64_t extension = 0;
    uint64_t domains = 0;
    uint64_t macs = 0;
    bool operator==(const stamp_sources&) const = default;
};

stamp_sources current_stamp_sources(int account)
{
    // The users table counts every change of an account's id too.
    const int extension = tbl_users.cell(account, col::users::id).to_int();
    return {tbl_users.generation(), tbl_user_alias.generation(),
            extension > 0 ? tbl_extensions.row_stamp(extension) : 0, tbl_domains.generation(),
            tbl_macs.generation()};
}

struct known_stamp {
    stamp_sources sources;
    int domain = 0;
    str user;
    str host;
    // What the stamp was worked out from: a table change elsewhere (a new
    // registration writes the extension's last call time) leaves it as it
    // was, and the stamp is then taken again without hashing.
    str summary;
    int64_t stamp = 0;
};

// Bounded by the accounts the administrators made; past the bound (an
// installation larger than any seen) the store starts over.
constexpr size_t known_stamp_limit = 100000;
never_destroyed<std::unordered_map<int, known_stamp>> known_stamps_storage;  // ctrl_run_mutex

// Keeps the stamp worked out for an extension (unless a setting had a
// part in it), so that the next check of it reads it back.
void remember_stamp(int domain, int account, const str& user, const str& host, const str& summary, int64_t stamp,
                    const stamp_sources& sources)
{
    std::unordered_map<int, known_stamp>& known = known_stamps_storage.value;
    const bool setting_had_part = account_setting_view(account, col::extensions::password).is_empty() &&
                                  !account_setting_view(account, col::extensions::web_pass).is_empty();
    const auto found = known.find(account);
    if (setting_had_part) {
        if (found != known.end())
            known.erase(found);
        return;
    }
    if (found == known.end() && known.size() >= known_stamp_limit)
        known.clear();
    known_stamp& entry = known[account];
    entry.sources = sources;
    entry.domain = domain;
    // Bytes of their own: views would keep the request's whole text.
    if (entry.user != user)
        entry.user = owned_text(user);
    if (entry.host != host)
        entry.host = owned_text(host);
    if (entry.summary != summary)
        entry.summary = summary;
    entry.stamp = stamp;
}

// The stamp of the extension's policy (see extension_policy).
int64_t stamp_of_extension(int domain, int account, const sip_uri& uri)
{
    std::unordered_map<int, known_stamp>& known = known_stamps_storage.value;
    const stamp_sources sources = current_stamp_sources(account);
    const str user = uri.get_user_or_number();
    const str host = uri.get_host();
    const auto found = known.find(account);
    const bool same_extension = found != known.end() && found->second.domain == domain &&
                                found->second.user == user && found->second.host == host;
    if (same_extension && found->second.sources == sources)
        return found->second.stamp;
    str summary;
    policy_parts(domain, account, uri, summary);
    const int64_t stamp =
        same_extension && found->second.summary == summary ? found->second.stamp : stamp_of_summary(summary);
    remember_stamp(domain, account, user, host, summary, stamp, sources);
    return stamp;
}

}  // namespace

bool kept_register_policy_holds(int domain, int account, const sip_uri& from_uri, int64_t stamp)
{
    if (account == 0 || tbl_users.get(account, col::users::type) != "extensions")
        return false;
    return stamp_of_extension(domain, account, from_uri) == stamp;
}

bool waive_logged_in_connection(const str& connection, int account, const str& call_id)
{
    if (!is_logged_in_connection(connection, account, call_id))
        return false;
    note_policy_waiver(call_id, account);
    return true;
}

void decide_register_policy(const register_check_record& check)
{
    registrar_requests_seen.policy_questions++;
    registrar_requests_seen.last_check = check;
    const name_addr from(check.from);
    const sip_uri& uri = from.get_uri();
    const int domain = find_domain(uri.get_host());
    const int account = domain ? find_account(domain, uri.get_user_or_number()) : 0;
    const registration_credentials none;
    if (is_logged_in_connection(check.connection, account, check.call_id)) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "Allow registration without further authentication for %s",
                       format_arg_str(get_account_address(account)));
        note_policy_waiver(check.call_id, account);
        set_register_policy(true, domain, check, str(), str(), none, true);
        return;
    }
    if (account) {
        if (tbl_users.get(account, col::users::type) == "extensions") {
            const stamp_sources sources = current_stamp_sources(account);
            str summary;
            extension_policy policy = policy_parts(domain, account, uri, summary);
            policy.stamp = stamp_of_summary(summary);
            // The first check of a request that takes this policy reads the
            // stamp back instead of working it out again.
            remember_stamp(domain, account, uri.get_user_or_number(), uri.get_host(), summary, policy.stamp,
                           sources);
            set_register_policy(true, domain, check, policy.networks, uri.get_host(), policy.credentials, false,
                                policy.stamp);
        } else {
            // An account that cannot register (a hunt group, a mailbox) is
            // challenged like a missing one: nothing proves itself, and the
            // answers are those of a wrong password.
            credential_pairs unknowable;
            get_unknowable_credentials(uri.get_user_or_number(), unknowable);
            set_register_policy(true, domain, check, str(), uri.get_host(), unknowable, false);
        }
        return;
    }
    const str user = uri.get_user();
    if (is_dhcp_known_mac(user)) {
        note_policy_waiver(check.call_id, 0);
        set_register_policy(true, 0, check, str(), uri.get_host(), none, true);
        return;
    }
    // No such account: challenged like one that exists, against a password
    // nobody knows, so that the answers do not tell a scanner which
    // accounts exist. Should a digest ever pass, the registrar still finds
    // no account and refuses.
    credential_pairs unknowable;
    get_unknowable_credentials(uri.get_user_or_number(), unknowable);
    set_register_policy(true, domain, check, str(), uri.get_host(), unknowable, false);
}
