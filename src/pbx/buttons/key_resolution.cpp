#include "pbx/buttons/key_resolution.h"

#include <map>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/devices.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "pbx/number/number_formats.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/braced_variables.h"
#include "net/dictionary.h"

namespace {

str expand_name_format(int setting_index, int account)
{
    const std::map<str, str> variables = {{str("user"), get_account_name(account)},
                                          {str("name"), format_display_name(account)}};
    return expand_braced_variables(ctrl_read_registry(setting_index), variables);
}

// A translation in the account's web language; "" when it has none.
str translated(int account, const char* file, const char* item)
{
    return lookup_translation(str(file), str(item), get_web_language(account));
}

} // namespace

str format_blf_label(int domain, const str& name)
{
    const int a = find_account(domain, name);
    if (a == 0)
        return name;
    return expand_name_format(setting::blf_private_format, a);
}

str format_line_label(int domain, int account, const str& fallback)
{
    if (account <= 0 || !tbl_users.row_exists(account))
        return fallback;
    const str own = get_account_name(account);
    const int hot_desked = find_hot_desk_user(domain, own);
    if (hot_desked != 0)
        return format("%s (@%s)", format_arg_str(expand_name_format(setting::line_private_format, hot_desked)),
                      format_arg_str(own));
    return expand_name_format(setting::line_private_format, account);
}

str resolve_key_label(int account, int domain, const phone_button& key)
{
    using namespace button_kind;
    if (!key.label.is_empty())
        return key.label;
    const str& type = key.type;
    if (type.equals(private_line))
        return format_line_label(domain, account, key.parameter);
    if (is_busy_lamp_kind(type))
        return format_blf_label(domain, key.parameter);
    if (type.equals(intercom))
        return str("> ") + format_blf_label(domain, key.parameter);
    if (type.equals(vm))
        return format("%s %s", format_arg_str(translated(account, "g", "mailbox")), format_arg_str(key.parameter));
    if (type.equals(group))
        return translated(account, "buttons", "group");
    if (type.equals(ldap))
        return translated(account, "dom_adrbook.htm", "3");
    if (type.equals(dnd))
        return translated(account, "g", "dnd");
    if (type.equals(minibrowser))
        return translated(account, "buttons", "minibrowser");
    if (type.equals(redirect))
        return translated(account, "g", "redirection");
    if (type.equals(login)) {
        const str text = translated(account, "g", "login");
        if (key.parameter.is_empty())
            return text;
        return format("%s %s", format_arg_str(text), format_arg_str(format_blf_label(domain, key.parameter)));
    }
    if (type.equals(cell))
        return translated(account, "g", "cell");
    if (type.equals(transfer))
        return translated(account, "usr_core_feature_codes.htm", "trans");
    if (type.equals(hold))
        return translated(account, "buttons", "hold");
    if (type.equals(mute))
        return translated(account, "buttons", "mute");
    if (type.equals(redial))
        return translated(account, "usr_core_feature_codes.htm", "10");
    if (type.equals(record))
        return translated(account, "buttons", "record");
    if (type.equals(url))
        return translated(account, "dom_header.htm", "acturl");
    if (type.equals(speed))
        return format_number_for_display(domain, normalize_dialed_number(domain, key.parameter));
    return str();
}

domain_key_codes read_domain_key_codes(int domain)
{
    domain_key_codes codes;
    codes.name = get_domain_name(domain);
    codes.pickup = tbl_domains.get(domain, col::domains::code_pickup);
    codes.intercom = tbl_domains.get(domain, col::domains::code_intercom);
    codes.govm = tbl_domains.get(domain, col::domains::code_govm);
    codes.agent_toggle = tbl_domains.get(domain, col::domains::code_agent_toggle);
    codes.cfat = tbl_domains.get(domain, col::domains::code_cfat);
    codes.dndt = tbl_domains.get(domain, col::domains::code_dndt);
    codes.c3 = tbl_domains.get(domain, col::domains::code_c3);
    return codes;
}

bool find_multicast_page(int domain, const str& parameter, str& address)
{
    const int a = find_account(domain, parameter);
    if (a == 0 || !is_hoot(a))
        return false;
    const int row = tbl_users.get(a, col::users::id).to_int();
    if (row <= 0 || !tbl_hoots.get(row, col::hoots::p2p).equals("true"))
        return false;
    address = tbl_hoots.get(row, col::hoots::ip);
    return true;
}
