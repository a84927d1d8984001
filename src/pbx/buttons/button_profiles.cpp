#include "pbx/buttons/button_profiles.h"

#include <list>

#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/number/number_formats.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/braced_variables.h"

std::map<int, std::map<str, model_default_entry>> model_defaults;
std::map<int, button_list> old_profiles;
std::map<int, int> old_assignments;
std::map<int, std::map<str, int>> old_defaults;

namespace {

bool old_files_read = false;

str model_key(const str& vendor, const str& model)
{
    return format("%s %s", format_arg_str(vendor), format_arg_str(model));
}

phone_button* first_with_number(button_list& list, const str& number)
{
    for (phone_button& k : list)
        if (k.number.equals(number))
            return &k;
    return nullptr;
}

} // namespace

void set_template_defaults(int domain, int btmpl_row, const str& document)
{
    std::map<str, model_default_entry>& models = model_defaults[domain];
    for (auto it = models.begin(); it != models.end();)
        it = it->second.template_row == btmpl_row ? models.erase(it) : std::next(it);

    const json_value root(document);
    if (root.kind != json_array)
        return;
    for (const json_value& item : root.array()) {
        const str key = model_key(json_get_string(item, str("vendor")), json_get_string(item, str("model")));
        PBX_LOG_DOMAIN(fac_prov, 8, domain, "Set defaults for %s", format_arg_str(key));
        if (!json_has_object(item, str("buttons")))
            continue;
        const json_value& buttons = json_get_object(item, str("buttons"));
        model_default_entry& entry = models[key];
        entry.template_row = btmpl_row;
        entry.numbers.clear();
        if (!json_has_array(buttons, str("buttons")))
            continue;
        for (const json_value& b : json_get_array(buttons, str("buttons")).array())
            entry.numbers.push_back(json_get_string(b, str("number")));
    }
}

void apply_model_defaults(int domain, const str& vendor, const str& model, button_list& list)
{
    if (vendor.is_empty() || model.is_empty())
        return;
    const auto models = model_defaults.find(domain);
    if (models == model_defaults.end())
        return;
    const auto entry = models->second.find(model_key(vendor, model));
    if (entry == models->second.end())
        return;
    const auto templ = button_template_map.find(entry->second.template_row);
    if (templ == button_template_map.end())
        return;
    for (const str& number : entry->second.numbers)
        if (const phone_button* key = first_with_number(templ->second, number))
            list.push_back(*key);
}

void expand_button_variables(int domain, int account, button_list& list)
{
    str cell;
    const resultset cells = tbl_cells.find_all(col::cells::user, str(account, 1));
    if (!cells.is_empty())
        cell = to_dialable_number(domain, tbl_cells.get(*cells.begin(), col::cells::number));
    const std::map<str, str> variables = {{str("cell"), cell}, {str("account"), get_account_name(account)}};
    for (phone_button& k : list)
        k.parameter = expand_braced_variables(k.parameter, variables);
}

void load_button_profile(int domain, int account, const str& mac, button_list& list)
{
    const int row = tbl_macs.find_first(col::macs::adr, mac);
    if (row <= 0)
        return;
    const str vendor = tbl_macs.get(row, col::macs::vendor);
    const str model = tbl_macs.get(row, col::macs::model);
    const auto own = phone_button_map.find(row);
    if (own != phone_button_map.end() && !own->second.empty()) {
        list = own->second;
        int replaced = 0;
        const auto templ = button_template_map.find(decimal_value(tbl_macs.get(row, col::macs::templ)));
        button_list source;
        if (templ != button_template_map.end()) {
            source = templ->second;
        } else {
            PBX_LOG_DOMAIN(fac_prov, 7, domain, "Load model defaults for %s %s/%s", format_arg_str(mac),
                           format_arg_str(vendor), format_arg_str(model));
            apply_model_defaults(domain, vendor, model, source);
        }
        for (phone_button& k : list) {
            if (!k.type.equals(button_kind::default_key))
                continue;
            if (const phone_button* from = first_with_number(source, k.number)) {
                k = *from;
                replaced++;
            }
        }
        PBX_LOG_DOMAIN(fac_prov, 9, domain, "Found a button profile for %s with %d entries and %s defaults",
                       format_arg_str(mac), format_arg_size(own->second.size()),
                       format_arg_str(str(replaced, 1)));
        expand_button_variables(domain, account, list);
        return;
    }

    apply_model_defaults(domain, vendor, model, list);
    const auto templ = button_template_map.find(decimal_value(tbl_macs.get(row, col::macs::templ)));
    if (templ != button_template_map.end())
        for (const phone_button& t : templ->second)
            if (phone_button* k = first_with_number(list, t.number))
                *k = t;
    expand_button_variables(domain, account, list);
    if (list.empty() && ctrl_registry_cell(setting::migrate_buttons).equals("true")) {
        PBX_LOG_DOMAIN(fac_prov, 7, domain, "Migrating buttons for %s %s/%s", format_arg_str(mac),
                       format_arg_str(vendor), format_arg_str(model));
        for (const phone_button& k : parse_button_document(migrate_old_buttons(domain, account, vendor, model)))
            list.push_back(k);
        expand_button_variables(domain, account, list);
    }
}

str get_phone_buttons_json(int domain, int account, int btmpl_row, const str& mac)
{
    const int row = tbl_macs.find_first(col::macs::adr, mac);
    if (row <= 0)
        return str("false");
    button_list list;
    const auto templ = button_template_map.find(btmpl_row);
    if (templ != button_template_map.end())
        list = templ->second;
    else
        apply_model_defaults(domain, tbl_macs.get(row, col::macs::vendor), tbl_macs.get(row, col::macs::model), list);
    expand_button_variables(domain, account, list);
    return button_list_json(list);
}

str migrate_old_buttons(int domain, int account, const str& vendor, const str& model)
{
    load_old_button_files();
    int number = 0;
    const auto assigned = old_assignments.find(account);
    if (assigned != old_assignments.end()) {
        number = assigned->second;
    } else {
        number = decimal_value(get_account_setting(account, "profile"));
        if (number == 0) {
            const str old = hooks::script_old_model_name(vendor, model);
            const auto names = old_defaults.find(domain);
            if (!old.is_empty() && names != old_defaults.end()) {
                const auto found = names->second.find(old);
                if (found != names->second.end())
                    number = found->second;
            }
        }
    }
    const auto former = old_profiles.find(number);
    if (former == old_profiles.end())
        return str();
    return hooks::script_upgrade_buttons(domain, former->second, vendor, model);
}

void load_old_button_files()
{
    if (old_files_read)
        return;
    old_files_read = true;

    std::list<int> rows;
    list_row_numbers(str("buttons"), rows);
    rows.sort();
    for (int n : rows) {
        std::map<str, str> cells = parse_row_file(read_file(format("buttons/%d.xml", format_arg_int(n)), true));
        const int profile = decimal_value(cells[str("profile")]);
        if (profile <= 0)
            continue;
        phone_button key;
        key.number = cells[str("number")];
        key.type = cells[str("type")];
        key.parameter = cells[str("parameter")];
        key.label = cells[str("label")];
        key.pickup = cells[str("prefix")];
        old_profiles[profile].push_back(key);
    }

    rows.clear();
    list_row_numbers(str("button_lists"), rows);
    rows.sort();
    for (int n : rows) {
        std::map<str, str> cells =
            parse_row_file(read_file(format("button_lists/%d.xml", format_arg_int(n)), true));
        old_assignments[decimal_value(cells[str("user")])] = n;
        old_defaults[decimal_value(cells[str("domain")])][cells[str("name")]] = n;
    }
}

void forget_old_button_files()
{
    old_files_read = false;
    old_profiles.clear();
    old_assignments.clear();
    old_defaults.clear();
}
