#include "services/provisioning/pnp_requester.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/provisioning/pnp_access.h"
#include "services/provisioning/pnp_matching.h"
#include "sip/pattern.h"
#include "system/registry.h"
#include "pbx/account/login_checks.h"
#include "net/http_headers.h"

namespace {

str param(const std::map<str, str>& params, const str& name)
{
    auto it = params.find(name);
    return it == params.end() ? str() : it->second;
}

// An empty stored password never matches, not even an empty one offered.
bool web_pass_matches(int account, const str& offered)
{
    const str stored = get_account_setting(account, "web_pass");
    return !stored.is_empty() && secrets_equal(stored, offered);
}

} // namespace

bool pnp_definition_matches(const pnp_file_definition& d, const str& name, const str& user_agent)
{
    for (const auto& [pattern, position] : d.patterns) {
        (void)position;
        str captured;
        if (pnp_pattern_match(name, pattern, captured))
            return d.user_agent.is_empty() || !pattern_find(user_agent, d.user_agent, true).is_empty();
    }
    return false;
}

str mac_from_user_agent(const str& text, char separator)
{
    str run;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (is_hex_digit(c)) {
            run.append_char(static_cast<char>(c));
            continue;
        }
        if (separator != 0 && c == static_cast<unsigned char>(separator))
            continue;
        if (run.length() == 12)
            break;
        run = str();
    }
    return run.length() == 12 ? run.to_upper() : str();
}

str mac_from_text(const str& text)
{
    str mac;
    for (int i = 0; i < text.length() && mac.length() < 12; i++) {
        const unsigned char c = text.at(i);
        if (c == '-' || c == ':')
            continue;
        if (!is_hex_digit(c))
            return str();
        mac.append_char(static_cast<char>(c));
    }
    return mac.length() == 12 ? mac.to_upper() : str();
}

pnp_identification pnp_identify_requester(int domain, const str& file_name, const str& protocol,
                                          const str& user_agent, std::map<str, str>& params)
{
    pnp_identification id;
    const pnp_file_definition* chosen = nullptr;
    const str* chosen_name = nullptr;
    int mac_position = -1;
    auto choose = [&](int level_domain) {
        auto level = pnp_definitions.find(level_domain);
        if (level == pnp_definitions.end())
            return;
        for (const auto& [name, d] : level->second) {
            for (const auto& [pattern, position] : d.patterns) {
                str captured;
                if (!pnp_pattern_match(file_name, pattern, captured))
                    continue;
                if (!d.user_agent.is_empty() && pattern_find(user_agent, d.user_agent, true).is_empty())
                    continue;
                chosen = &d;
                chosen_name = &name;
                mac_position = position;
                id.match = captured;
                return;
            }
        }
    };
    // A domain's description adds to the system's: a name that the
    // domain's definitions do not match is matched with the system's, as
    // the request was (pnp_request).
    choose(domain);
    if (!chosen && domain != 0)
        choose(0);
    if (!chosen)
        return id;
    const pnp_file_definition& d = *chosen;
    id.needs_authentication = !d.anonymous;
    if (!((d.tftp && protocol == "tftp") || (d.http && protocol == "http") || (d.https && protocol == "https")))
        return id;
    if (d.uamac != 0) {
        id.mac = mac_from_user_agent(user_agent, 0);
        if (id.mac.is_empty())
            id.mac = mac_from_user_agent(user_agent, ':');
        if (id.mac.is_empty())
            id.mac = mac_from_user_agent(user_agent, '-');
        if (id.mac.is_empty())
            id.mac = mac_from_user_agent(file_name, 0);
    }
    const bool uri_form = !id.mac.is_empty() && !d.uri_username.is_empty() && !d.uri_password.is_empty();
    if (uri_form) {
        // The query's names were lower-cased when it was read into the
        // request's parameters, so the description's names are looked up
        // in lower case.
        const str user_name = d.uri_username.to_lower(), password_name = d.uri_password.to_lower();
        if (params.count(user_name) && params.count(password_name)) {
            // The query was decoded when it was read into the request's
            // parameters: decoding it again would turn a "+" of the
            // password into a blank, "=" into ":" and "%41" into "A".
            const str user = param(params, user_name);
            const str password = param(params, password_name);
            const int account = find_account(domain, user);
            if (account != 0 && web_pass_matches(account, password) && check_second_factor(account, str())) {
                params[str("curr_user")] = str(account, 0);
                if (tbl_macs.find_first(col::macs::adr, id.mac) == 0) {
                    const int row = tbl_macs.new_row(false);
                    tbl_macs.set(row, col::macs::adr, id.mac, save::later);
                    tbl_macs.set(row, col::macs::pass, random_id(16), save::later);
                    tbl_macs.set(row, col::macs::user, str(account, 0), save::later);
                    tbl_macs.set(row, col::macs::domain, str(domain, 0), save::now_and_notify);
                    update_user2mac(row, str(), str(account, 0));
                }
            }
        }
    } else {
        const http_basic_credentials b =
            http_read_basic(param(params, str("authorization")), {.scheme = basic_scheme::any_case});
        const int account = b.user.is_empty() ? 0 : find_account(domain, b.user);
        if (account != 0 && b.has_colon && web_pass_matches(account, b.password) &&
            check_second_factor(account, str()))
            params[str("curr_user")] = str(account, 0);
    }
    id.digest = d.digest;
    if (id.mac.is_empty() && mac_position >= 0)
        id.mac = mac_from_text(file_name.substr_from(mac_position));
    if (id.mac.is_empty())
        PBX_LOG_DOMAIN(fac_prov, 8, domain, "PnP: Found no MAC for file %s", format_arg_str(file_name));
    else
        PBX_LOG_DOMAIN(fac_prov, 8, domain, "PnP: Extracted MAC %s for file %s", format_arg_str(id.mac),
                       format_arg_str(file_name));
    id.template_name = *chosen_name;
    id.matched = true;
    return id;
}

std::vector<int> pnp_device_accounts(int domain, const str& mac, const ip_address& requester, bool authenticated,
                                     const str& user_agent)
{
    std::vector<int> out;
    const int row = mac.is_empty() ? 0 : tbl_macs.find_first(col::macs::adr, mac);
    if (row == 0)
        return out;
    if (!user_agent.is_empty()) {
        str vendor, model, version;
        hooks::script_vendor_model(mac, user_agent, vendor, model, version);
        if (!vendor.is_empty()) {
            tbl_macs.set(row, col::macs::vendor, vendor, save::later);
            tbl_macs.set(row, col::macs::model, model, save::later);
            tbl_macs.set(row, col::macs::version, version, save::now_and_notify);
        }
    }
    const str_list ids = str_split_list(tbl_macs.get(row, col::macs::user), ' ');
    bool window_open = false;
    if (!authenticated) {
        const time_ns now = time_ns::now();
        for (const str& text : ids) {
            const int account = text.to_int();
            if (account <= 0 || !is_extension(account))
                continue;
            const str open = get_account_setting(account, "pnp_open");
            if (!pnp_window_is_open(open))
                continue;
            // An unauthenticated request only shortens an open window,
            // never lengthens it.
            time_ns end = now;
            end += int64_t(ctrl_read_registry(setting::pnp_after).to_int()) * 60 * 1000000000LL;
            if (end < time_from_hex(open))
                set_account_setting(account, str("pnp_open"), time_to_hex(end));
            window_open = true;
        }
    }
    std::map<str, int> by_name;
    for (const str& text : ids) {
        const int account = text.to_int();
        if (account <= 0 || !is_extension(account))
            continue;
        const str name = get_account_name(account);
        if (authenticated) {
            by_name[name] = account;
        } else if (window_open) {
            pnp_whitelist_address(requester, format("%s@%s (%s)", format_arg_str(name),
                                                    format_arg_str(get_domain_name(domain)), format_arg_str(mac)));
            by_name[name] = account;
        }
    }
    for (const auto& [name, account] : by_name) {
        (void)name;
        out.push_back(account);
    }
    return out;
}
