// Account creation and CSV import; see account_import.h.
#include "web/ui/account_import.h"

#include <set>
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_create.h"
#include "pbx/account_macs.h"
#include "pbx/account_settings.h"
#include "pbx/accounts.h"
#include "pbx/caller_id_selection.h"
#include "pbx/plug_and_play.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "core/csv_text.h"

namespace {

const str white(" \t\r\n");

// Columns of "users" that a CSV line never sets: the account stays where
// and what the creation made it.
bool is_protected_users_column(const str& column)
{
    return column.equals("domain") || column.equals("type") || column.equals("id");
}

struct csv_header {
    char separator = ';';
    std::vector<str> columns;
    int type_column = -1;
    int alias_column = -1;
};

csv_header read_header(str& text, bool trim)
{
    csv_header h;
    h.separator = csv_detect_separator(text);
    str line = csv_next_line(text, h.separator);
    while (!line.is_empty()) {
        str name = csv_next_field(line, h.separator);
        if (trim)
            name = name.trim(white);
        if (name.equals("type"))
            h.type_column = int(h.columns.size());
        else if (name.equals("alias"))
            h.alias_column = int(h.columns.size());
        h.columns.push_back(name);
    }
    return h;
}

std::vector<str> read_fields(str& text, const csv_header& h)
{
    str line = csv_next_line(text, h.separator);
    std::vector<str> fields;
    for (size_t i = 0; i < h.columns.size(); i++)
        fields.push_back(csv_next_field(line, h.separator));
    return fields;
}

// Writes the line's other columns for the account: into "users" when it
// declares the column, else into the type's row.
void write_columns(web_session& s, int account, const str& type, int type_row, const csv_header& h,
                   const std::vector<str>& fields, bool through_settings)
{
    table* type_table = table_by_name(type);
    for (size_t i = 0; i < h.columns.size(); i++) {
        if (int(i) == h.type_column || int(i) == h.alias_column)
            continue;
        const str& column = h.columns[i];
        const str& value = fields[i];
        if (tbl_users.column_index(column) >= 0) {
            if (is_protected_users_column(column))
                continue;
            if (column.equals("dial_plan"))
                tbl_users.set(account, column, str(usable_dial_plan_by_name(s, value), 1), save::now);
            else
                tbl_users.set(account, column, value, save::now);
        } else if (type_table != nullptr && type_table->column_index(column) >= 0 && type_row > 0) {
            if (through_settings)
                set_account_setting(account, column, value);
            else
                type_table->set(type_row, column, value, save::now);
        }
    }
}

void add_extension(tcp_connection&, web_session& s, const account_form& f)
{
    if (f.account_ext.is_empty())
        return;
    const int account = create_user_for_session(s, str_words(f.account_ext, str("/")), str("extensions"));
    if (account == 0)
        return;
    const int domain = s.value(str("domain")).to_int();
    const int row = tbl_extensions.new_row(true);
    tbl_users.set(account, col::users::epid, new_epid(), save::later);
    tbl_users.set(account, col::users::id, str(row, 1), save::later);
    if (!f.dialplan.is_empty() && may_use_dial_plan(s, f.dialplan.to_int()))
        tbl_users.set(account, col::users::dial_plan, f.dialplan, save::later);
    tbl_users.set(account, col::users::department, f.department, save::later);
    tbl_users.set(account, col::users::building, f.building, save::later);
    tbl_users.set(account, col::users::location, f.location, save::now);
    const std::pair<const char*, const str*> settings[] = {
        {"first_name", &f.first_name}, {"display_name", &f.last_name}, {"position", &f.position},
        {"password", &f.password},     {"web_pass", &f.web_pass},      {"mb_pin", &f.mb_pin},
        {"cell_dis", &f.cell},         {"email_address", &f.email},
    };
    for (const auto& [column, value] : settings)
        set_account_setting(account, str(column), *value);
    std::set<str> macs;
    for (const str& mac : str_words(f.mac, str(" ")))
        macs.insert(mac);
    set_account_macs(account, domain, macs);
    fill_extension_bob(row, false);
    tbl_extensions.save_row(row, false);
    for (const str& mac : macs) {
        const int mac_row = tbl_macs.find_first(col::macs::adr, mac.to_upper().replace_all(str(":"), str()));
        if (mac_row == 0)
            continue;
        tbl_macs.set(mac_row, col::macs::vendor, f.vendor, save::later);
        tbl_macs.set(mac_row, col::macs::model, f.model, save::now);
    }
    if (f.mac.length() >= 12 && ctrl_read_registry(setting::pnp_open_on_creation).equals("true")) {
        int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
        open_plug_and_play(account, minutes > 0 ? minutes : 10, s.values);
    }
    if (!f.location.is_empty())
        hooks::script_location_change(domain, str("assign"), account);
}

void add_other_type(tcp_connection& c, web_session& s, const account_form& f)
{
    table* type_table = table_by_name(f.type);
    for (int i = 0;; i++) {
        const str group = f.account.word(i, str(" "));
        if (group.is_empty())
            return;
        const int account = create_user_for_session(s, str_words(group, str("/")), f.type);
        if (account == 0 || type_table == nullptr)
            continue;
        const int row = type_table->new_row(true);
        tbl_users.set(account, col::users::id, str(row, 1), save::now);
        if (f.type.equals("colines")) {
            auto trunk = c.params.find(str("trunk"));
            type_table->set(row, col::colines::trunk, trunk == c.params.end() ? str() : trunk->second, save::now);
        }
    }
}

} // namespace

bool may_use_dial_plan(web_session& s, int plan)
{
    if (plan <= 0 || !tbl_dial_plan.row_exists(plan))
        return false;
    if (is_admin_level(s))
        return true;
    const int owner = tbl_dial_plan.get(plan, col::dial_plan::domain).to_int();
    return owner == 0 || tbl_dial_plan.get(plan, col::dial_plan::global).equals("true") ||
           owner == s.value(str("domain")).to_int();
}

int usable_dial_plan_by_name(web_session& s, const str& name)
{
    if (name.is_empty())
        return 0;
    for (int row : tbl_dial_plan.find_all(col::dial_plan::name, name))
        if (may_use_dial_plan(s, row))
            return row;
    return 0;
}

str add_accounts(tcp_connection& c, const account_form& f)
{
    web_session working;
    working.level = has_web_session(c) ? find_web_session(c).level : web_level_login;
    working.value(str("domain")) = str(c.domain_id, 1);
    if (f.type.equals("extensions")) {
        add_extension(c, working, f);
    } else if (f.type.is_empty()) {
        if (!f.csv.is_empty())
            import_accounts_csv(f.csv, working);
    } else if (f.type.equals("modify")) {
        if (!f.csv1.is_empty())
            update_accounts_csv(f.csv1, working);
    } else {
        add_other_type(c, working, f);
    }
    return working.value(str("refusal"));
}

void import_accounts_csv(const str& csv, web_session& s)
{
    str text = csv;
    const csv_header h = read_header(text, true);
    while (!text.is_empty()) {
        const std::vector<str> fields = read_fields(text, h);
        const str type = h.type_column < 0 ? str() : fields[size_t(h.type_column)];
        const std::vector<str> names =
            str_words(h.alias_column < 0 ? str() : fields[size_t(h.alias_column)], str(" "));
        if (type.is_empty() || names.empty())
            continue;
        const int account = create_user_for_session(s, names, type);
        if (account == 0 || !is_generic_table(type))
            continue;
        table* type_table = table_by_name(type);
        if (type_table == nullptr)
            continue;
        const int row = type_table->new_row(true);
        if (type.equals("extensions"))
            tbl_users.set(account, col::users::epid, new_epid(), save::later);
        tbl_users.set(account, col::users::id, str(row, 1), save::now);
        write_columns(s, account, type, row, h, fields, type.equals("extensions"));
        if (type.equals("extensions"))
            fill_extension_bob(row, true);
    }
}

void update_accounts_csv(const str& csv, web_session& s)
{
    str text = csv;
    const csv_header h = read_header(text, false);
    const int domain = s.value(str("domain")).to_int();
    while (!text.is_empty()) {
        const std::vector<str> fields = read_fields(text, h);
        const str type = h.type_column < 0 ? str() : fields[size_t(h.type_column)];
        const std::vector<str> names =
            str_words(h.alias_column < 0 ? str() : fields[size_t(h.alias_column)], str(" "));
        if (type.is_empty() || names.empty() || domain == 0)
            continue;
        for (const str& name : names) {
            const int account = find_account(domain, name);
            if (account == 0) {
                PBX_LOG_DOMAIN(fac_app, 5, domain, "Account %s not found in domain %s for the update",
                               format_arg_str(name), format_arg_str(tbl_domains.get(domain, col::domains::name)));
                continue;
            }
            if (!is_generic_table(type))
                continue;
            // Another type's row of the same number belongs to another
            // account: per-type columns go only into the account's own.
            const bool own_type = tbl_users.get(account, col::users::type).equals(type);
            const int row = own_type ? tbl_users.get(account, col::users::id).to_int() : 0;
            write_columns(s, account, type, row, h, fields, false);
        }
    }
}
