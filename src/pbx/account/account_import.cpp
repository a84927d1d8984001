// Account creation and CSV import; see account_import.h.
#include "pbx/account/account_import.h"

#include <set>
#include <string_view>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/caller/caller_id_selection.h"
#include "pbx/provisioning/plug_and_play.h"
#include "system/registry.h"
#include "system/settings_table.h"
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
            // Credit is money: as on the credit route, only a system
            // administrator gives it.
            if (column.equals("credit") && !is_admin_level(s)) {
                PBX_LOG_DOMAIN(fac_webserver, 4, s.value(str("domain")).to_int(),
                               "Account CSV: \"credit\" not changed: only a system administrator sets the credit");
                continue;
            }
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

// The account made, 0 when none was.
int add_extension(web_session& s, const account_form& f)
{
    if (f.account_ext.is_empty())
        return 0;
    const int account = create_user_for_session(s, str_words(f.account_ext, str("/")), str("extensions"));
    if (account == 0)
        return 0;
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
    return account;
}

// The last account made, 0 when none was; made counts them.
int add_other_type(web_session& s, const account_form& f, int& made)
{
    table* type_table = table_by_name(f.type);
    int last = 0;
    for (int i = 0;; i++) {
        const str group = f.account.word(i, str(" "));
        if (group.is_empty())
            return last;
        const int account = create_user_for_session(s, str_words(group, str("/")), f.type);
        if (account == 0)
            continue;
        made++;
        last = account;
        const int row = add_account_type_row(account, f.type, true, false);
        if (row != 0 && f.type.equals("colines"))
            type_table->set(row, col::colines::trunk, f.trunk, save::now);
    }
}

const char* const limited_types[] = {"extensions", "hunts",  "attendants", "callingcards", "hoots",   "srvflags",
                                     "ivrnodes",   "alerts", "acds",       "conferences",  "colines"};

// The request's own count against the domain's "max_" column: the limit
// holds for everything the request would add, not only its first account.
bool within_limit(int domain, const str& type, int requested)
{
    if (requested == 0)
        return true;
    const str limit = tbl_domains.get(domain, str("max_") + type);
    if (limit.is_empty())
        return true;
    const int present = tbl_users.count_2col(col::users::type, type, col::users::domain, str(domain, 0));
    return present + requested <= (limit.is_integer() ? limit.to_int() : 0);
}

bool trunk_of_domain(const str& trunk, int domain)
{
    if (!trunk.is_integer() || trunk.to_int() <= 0)
        return false;
    const int row = trunk.to_int();
    return tbl_trunks.row_exists(row) && tbl_trunks.get(row, col::trunks::domain).to_int() == domain;
}

// Why a CSV line that asks for an account may not be taken: a cell longer
// than its field takes (as the form's members are held), or a password or
// web password that fails the password policy; "" when every line passes.
str csv_line_refusal(const str& csv, bool update)
{
    const char* member = update ? "csv1" : "csv";
    str text = csv;
    const csv_header h = read_header(text, !update);
    if (h.type_column < 0 || h.alias_column < 0)
        return str();
    while (!text.is_empty()) {
        const std::vector<str> fields = read_fields(text, h);
        const std::vector<str> names = str_words(fields[size_t(h.alias_column)], str(" "));
        if (fields[size_t(h.type_column)].is_empty() || names.empty())
            continue;
        for (size_t i = 0; i < h.columns.size(); i++) {
            if (int(i) == h.type_column || int(i) == h.alias_column || fields[i].is_empty())
                continue;
            const str& column = h.columns[i];
            if (!setting_text_fits(column, fields[i]))
                return format("the column %j of %j in \"%s\" is longer than its field takes",
                              format_arg_str(column.left(64)), format_arg_str(names[0]), format_arg_cstr(member));
            if ((column.equals("password") || column.equals("web_pass")) && !check_password_strength(fields[i]))
                return format("the column %j of %j in \"%s\" does not meet the password policy %j (setting "
                              "password_policy: mix digits, upper and lower case letters and signs)",
                              format_arg_str(column), format_arg_str(names[0]), format_arg_cstr(member),
                              format_arg_str(ctrl_read_registry(setting::password_policy)));
        }
    }
    return str();
}

// A password the request names itself must meet the password policy, as
// every other place where an account's passwords are set does; one drawn
// by the caller (random_token) needs no test. A CSV's cells are checked
// here too. Empty when it passes, else why not.
str weak_password(const account_form& form, bool sip_given, bool web_given)
{
    // The CSV's own cells, line by line, before any account is made.
    if (form.type.is_empty())
        return csv_line_refusal(form.csv, false);
    if (form.type.equals("modify"))
        return csv_line_refusal(form.csv1, true);
    const str policy = ctrl_read_registry(setting::password_policy);
    if (sip_given && !check_password_strength(form.password))
        return format("the SIP password (\"password\") does not meet the password policy %j (setting "
                      "password_policy: mix digits, upper and lower case letters and signs)",
                      format_arg_str(policy));
    if (web_given && !check_password_strength(form.web_pass))
        return format("the web password (\"web_pass\") does not meet the password policy %j (setting "
                      "password_policy: mix digits, upper and lower case letters and signs)",
                      format_arg_str(policy));
    return str();
}

// Why a CSV text asks for no account at all: no text, a header without
// the columns "type" and "alias", or no line that fills both; "" when
// some line names a type and an account.
str csv_without_accounts(const str& csv, const char* member)
{
    if (csv.trim(white).is_empty())
        return format("\"%s\" holds no CSV text", format_arg_cstr(member));
    str text = csv;
    // The update reads its header as it stands, the import trimmed.
    const csv_header h = read_header(text, std::string_view(member) != "csv1");
    if (h.type_column < 0 || h.alias_column < 0)
        return format("the first line of \"%s\" names no columns \"type\" and \"alias\"", format_arg_cstr(member));
    while (!text.is_empty()) {
        const std::vector<str> fields = read_fields(text, h);
        if (!fields[size_t(h.type_column)].is_empty() && !str_words(fields[size_t(h.alias_column)], str(" ")).empty())
            return str();
    }
    return format("no line of \"%s\" gives both a \"type\" and an \"alias\"", format_arg_cstr(member));
}

// Why nothing was made, where the request itself says.
write_result nothing_made(const account_form& f, const str& refusal)
{
    const bool csv_work = f.type.is_empty() || f.type.equals("modify");
    if (f.type.is_empty() || f.type.equals("modify")) {
        const bool update = f.type.equals("modify");
        const str shape = csv_without_accounts(update ? f.csv1 : f.csv, update ? "csv1" : "csv");
        if (!shape.is_empty())
            return write_result::refusal(shape);
        if (update)
            return write_result::refusal(
                str("no account that \"csv1\" names is in the domain (the lines before say which)"));
    }
    if (f.type.equals("extensions") && f.account_ext.is_empty())
        return write_result::refusal(str("\"account_ext\" names no extension"));
    if (!csv_work && !f.type.equals("extensions") && f.account.is_empty())
        return write_result::refusal(str("\"account\" names no account"));
    if (!refusal.is_empty())
        return write_result::refusal(refusal);
    return write_result::refusal(str("a name is in use or not valid (the line before says which)"));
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

int add_account_type_row(int account, const str& type, bool save, bool notify)
{
    table* type_table = table_by_name(type);
    const int row = type_table == nullptr ? 0 : type_table->new_row(save);
    if (row != 0)
        tbl_users.set(account, col::users::id, str(row, 0), notify ? save::now_and_notify : save::now);
    return row;
}

write_result check_new_accounts(int domain, const account_form& form, bool sip_given, bool web_given)
{
    const bool csv_work = form.type.is_empty() || form.type.equals("modify");
    if (!csv_work && !is_valid_user_type(form.type))
        return write_result::refusal(format("%j is no account type", format_arg_str(form.type)));
    if (!macs_well_formed(form.mac))
        return write_result::refusal(
            format("\"mac\" %j holds an address that is not 12 hexadecimal digits", format_arg_str(form.mac)));
    if (form.type.equals("colines") && !trunk_of_domain(form.trunk, domain))
        return write_result::refusal(str("a CO line needs \"trunk\", the number of a trunk of the domain"));
    const str weak = weak_password(form, sip_given, web_given);
    if (!weak.is_empty())
        return write_result::refusal(weak);
    return check_account_limits(domain, form);
}

write_result check_account_limits(int domain, const account_form& form)
{
    for (const char* type : limited_types) {
        const int requested = accounts_requested(form.type, form.account_ext, form.account, form.csv, str(type));
        if (!within_limit(domain, str(type), requested))
            return write_result::over_limit(format("the domain's limit max_%s (%s) is reached",
                                                   format_arg_cstr(type),
                                                   format_arg_str(tbl_domains.get(domain, str("max_") + str(type)))));
    }
    return write_result();
}

write_result add_accounts_from_form(int domain, int level, const account_form& f)
{
    // An administrator's page that has chosen no domain (or one since
    // deleted) would make accounts that no domain holds: the next start
    // removes them as strays.
    if (domain <= 0 || !tbl_domains.row_exists(domain)) {
        PBX_LOG(fac_webserver, 3, "Add accounts: domain %d does not exist; choose the domain first",
                format_arg_int(domain));
        return write_result::refusal(format("domain %d does not exist", format_arg_int(domain)));
    }
    web_session working;
    working.level = level;
    working.value(str("domain")) = str(domain, 1);
    const row_write_watch watch;
    // The rows of the request (an import's by the hundred) are written
    // together, with one sync for all of them, before the answer.
    row_file_batch batch;
    int made = 0, last = 0;
    if (f.type.equals("extensions")) {
        last = add_extension(working, f);
        made = last != 0 ? 1 : 0;
    } else if (f.type.is_empty()) {
        if (!f.csv.is_empty())
            made = import_accounts_csv(f.csv, working);
    } else if (f.type.equals("modify")) {
        if (!f.csv1.is_empty())
            made = update_accounts_csv(f.csv1, working);
    } else {
        last = add_other_type(working, f, made);
    }
    const bool durable = batch.end();
    write_result result;
    if (watch.unsaved(result))
        return result;
    if (!durable) {
        result.outcome = write_outcome::unsaved;
        result.reason = str("the new rows could not all be written to the disk");
        result.log_text = str("the new rows could not all be written to the disk (the log says why); they are kept "
                              "and written again with their next save");
        return result;
    }
    if (made == 0)
        return nothing_made(f, working.value(str("refusal")));
    return write_result::made(last);
}

int import_accounts_csv(const str& csv, web_session& s)
{
    str text = csv;
    const csv_header h = read_header(text, true);
    int made = 0;
    while (!text.is_empty()) {
        const std::vector<str> fields = read_fields(text, h);
        const str type = h.type_column < 0 ? str() : fields[size_t(h.type_column)];
        const std::vector<str> names =
            str_words(h.alias_column < 0 ? str() : fields[size_t(h.alias_column)], str(" "));
        if (type.is_empty() || names.empty())
            continue;
        const int account = create_user_for_session(s, names, type);
        if (account == 0)
            continue;
        made++;
        if (!is_generic_table(type))
            continue;
        if (type.equals("extensions"))
            tbl_users.set(account, col::users::epid, new_epid(), save::later);
        const int row = add_account_type_row(account, type, true, false);
        if (row == 0)
            continue;
        write_columns(s, account, type, row, h, fields, type.equals("extensions"));
        if (type.equals("extensions"))
            fill_extension_bob(row, true);
    }
    return made;
}

int update_accounts_csv(const str& csv, web_session& s)
{
    str text = csv;
    const csv_header h = read_header(text, false);
    const int domain = s.value(str("domain")).to_int();
    int found = 0;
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
            found++;
            if (!is_generic_table(type))
                continue;
            // Another type's row of the same number belongs to another
            // account: per-type columns go only into the account's own.
            const bool own_type = tbl_users.get(account, col::users::type).equals(type);
            const int row = own_type ? tbl_users.get(account, col::users::id).to_int() : 0;
            write_columns(s, account, type, row, h, fields, false);
        }
    }
    return found;
}

int accounts_requested(const str& request_type, const str& account_ext, const str& account, const str& csv,
                       const str& type)
{
    if (request_type.equals("modify"))
        return 0;
    if (!request_type.is_empty()) {
        if (!request_type.equals(type))
            return 0;
        if (type.equals("extensions"))
            return account_ext.is_empty() ? 0 : 1;
        int n = 0;
        for (const str& group : str_split(account, ' ')) {
            if (group.is_empty())
                break;
            n++;
        }
        return n;
    }
    // The lines the import itself would take: the same reader, so that a
    // quoted field holding the separator or a line feed is counted as the
    // one field it is.
    str text = csv;
    const csv_header h = read_header(text, true);
    if (h.type_column < 0 || h.alias_column < 0)
        return 0;
    int n = 0;
    while (!text.is_empty()) {
        const std::vector<str> fields = read_fields(text, h);
        if (fields[size_t(h.type_column)].equals(type) && !str_words(fields[size_t(h.alias_column)], str(" ")).empty())
            n++;
    }
    return n;
}

bool macs_well_formed(const str& macs)
{
    for (const str& mac : str_split_list(macs, ' ')) {
        const str digits = mac.replace_all(str(":"), str());
        if (digits.length() != 12)
            return false;
        for (int i = 0; i < digits.length(); i++)
            if (hex_digit_value(static_cast<unsigned char>(digits.at(i))) < 0)
                return false;
    }
    return true;
}
