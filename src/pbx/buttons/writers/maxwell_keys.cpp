// Maxwell phones: param elements "PhoneUI.Keys.FunctionKeys.<key>.<name>",
// a group of them per key.
#include "core/format.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

str maxwell_key_param(const char* name, const phone_button& key, const str& value)
{
    return format("<param name=\"PhoneUI.Keys.FunctionKeys.%s.%s\" value=\"%m\"/>", format_arg_str(key.number),
                  format_arg_cstr(name), format_arg_str(value));
}

} // namespace

str write_maxwell_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> lines;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        int connection = decimal_value(k.identity) - 1;
        if (connection < 0)
            connection = 0;
        const str label = resolve_key_label(account, f.domain, k);
        if (t.equals(local))
            continue;
        if (!is_plain_key_number(k.number) || !is_name_piece(k.number, false)) {
            log_skipped_key(f, "Maxwell", k);
            continue;
        }
        const int target = find_account(f.domain, k.parameter);
        const str name = get_account_name(target);
        const char* type = nullptr;
        std::vector<std::pair<const char*, str>> more;
        if (t.equals(private_line))
            type = "0";
        else if (t.equals(group))
            type = "4", more = {{"PhoneNumber", c.pickup}};
        else if (t.equals(park)) {
            if (target != 0)
                type = "4", more = {{"PhoneNumber", name}, {"CallPickupCode", c.pickup}};
        } else if (is_busy_lamp_kind(t)) {
            if (target != 0)
                type = "4", more = {{"PhoneNumber", name}, {"CallPickupCode", c.pickup + str("|")}};
        } else if (t.equals(speed))
            type = "3", more = {{"PhoneNumber", k.parameter}};
        else if (t.equals(intercom)) {
            if (target != 0)
                type = "4", more = {{"PhoneNumber", c.intercom + name}};
        } else if (t.equals(vm)) {
            if (target != 0)
                type = "4", more = {{"PhoneNumber", c.govm + name}};
        } else if (t.equals(login))
            type = "4", more = {{"PhoneNumber", c.agent_toggle + k.parameter}};
        else if (t.equals(cell))
            type = "4", more = {{"PhoneNumber", c.c3}};
        else if (t.equals(url))
            type = "8", more = {{"URL", k.parameter}};
        else if (t.equals(dtmf))
            type = "7", more = {{"DTMFCode", k.parameter}};
        else if (t.equals(redirect))
            type = "4", more = {{"PhoneNumber", c.cfat + k.parameter}};
        if (type == nullptr)
            continue;
        lines.push_back(maxwell_key_param("Type", k, str(type)));
        lines.push_back(maxwell_key_param("DisplayName", k, label));
        lines.push_back(maxwell_key_param("Connection", k, str(connection, 1)));
        for (const auto& [setting, value] : more)
            lines.push_back(maxwell_key_param(setting, k, value));
    }
    return join_key_texts(lines);
}
