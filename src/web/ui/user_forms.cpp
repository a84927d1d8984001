// User data forms; see user_forms.h.
#include "web/ui/user_forms.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/leg/leg_helpers.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "core/csv_text.h"
#include "web/ui/permissions.h"
#include "pbx/directory/speed_dials.h"

namespace {

str field_of(const std::map<str, str>& fields, const char* name)
{
    auto it = fields.find(str(name));
    return it == fields.end() ? str() : it->second;
}

} // namespace

void import_adrbook_csv(tcp_connection& c, web_session& s, const std::map<str, str>& fields)
{
    const bool domain_mode = field_of(fields, "mode").equals("domain");
    const int domain = c.domain_id;
    const str domain_text(domain, 1);
    const int account = s.value(str("id")).to_int();
    // The domain's book is its administrators'; a personal book needs an
    // account of the domain.
    if (domain_mode ? !is_domain_admin_of_connection(c) : account <= 0 || !may_change_own_adrbook(c))
        return;
    if (!domain_mode && tbl_users.get(account, col::users::domain).to_int() != domain)
        return;
    const str owner = domain_mode ? str() : str(account, 1);
    if (domain_mode)
        invalidate_domain_adrbook_cache(domain);
    else
        invalidate_adrbook_cache(account);
    if (field_of(fields, "clear").equals("true"))
        tbl_adrbook.delete_rows(
            tbl_adrbook.find_all_2col(col::adrbook::domain, domain_text, col::adrbook::user, owner));
    str text = field_of(fields, "csv");
    const char separator = csv_detect_separator(text);
    while (!text.is_empty()) {
        str line = csv_next_line(text, separator);
        std::vector<str> f;
        for (int i = 0; i < 7; i++)
            f.push_back(csv_next_field(line, separator));
        const str& first = f[0];
        const str& last = f[1];
        const str number = normalize_dialed_number(domain, f[2]);
        if ((first.is_empty() && last.is_empty()) || number.is_empty())
            continue;
        int row = tbl_adrbook.find_first_3col(col::adrbook::number, number, col::adrbook::domain, domain_text,
                                              col::adrbook::user, owner);
        if (row == 0) {
            row = tbl_adrbook.new_row(false);
            if (row == 0)
                return;
            tbl_adrbook.set(row, col::adrbook::domain, domain_text, save::later);
            tbl_adrbook.set(row, col::adrbook::number, number, save::later);
            if (!domain_mode)
                tbl_adrbook.set(row, col::adrbook::user, owner, save::later);
        }
        tbl_adrbook.set(row, col::adrbook::number, number, save::later);
        tbl_adrbook.set(row, col::adrbook::display_number, f[2], save::later);
        if (domain_mode) {
            tbl_adrbook.set(row, col::adrbook::mobile, normalize_dialed_number(domain, f[5]), save::later);
            tbl_adrbook.set(row, col::adrbook::display_mobile, f[5], save::later);
            tbl_adrbook.set(row, col::adrbook::fax, normalize_dialed_number(domain, f[6]), save::later);
            tbl_adrbook.set(row, col::adrbook::display_fax, f[6], save::later);
        }
        tbl_adrbook.set(row, col::adrbook::cmc, f[4], save::later);
        tbl_adrbook.set(row, col::adrbook::first, first, save::later);
        tbl_adrbook.set(row, col::adrbook::name, last, save::now);
        const str& code = f[3];
        if (code.at(0) != '*')
            continue;
        if (domain_mode) {
            tbl_adrbook.set(row, col::adrbook::speed, code, save::now);
            clear_domain_speed_dial_conflicts(domain_text, row, code);
        } else if (!check_user_speed_dial(domain_text, owner, row, code)) {
            tbl_adrbook.set(row, col::adrbook::speed, code, save::now);
        }
    }
}

void add_registration(web_session& s, const str& contact, const str& event)
{
    const int domain = s.value(str("domain")).to_int();
    if (domain <= 0 || !tbl_domains.row_exists(domain)) {
        PBX_LOG_DOMAIN(fac_webserver, 1, domain, "Add Registration: Domain %d does not exist", format_arg_int(domain));
        return;
    }
    const int account = s.value(str("id")).to_int();
    if (account <= 0 || tbl_users.get(account, col::users::domain).to_int() != domain) {
        PBX_LOG_DOMAIN(fac_webserver, 1, domain, "Add Registration: User %d is not in domain %d",
                       format_arg_int(account), format_arg_int(domain));
        return;
    }
    const str euse = get_account_setting(account, "euse");
    if (euse.equals("noreg") || euse.equals("mailbox") || euse.equals("app"))
        return;
    const int row = tbl_registrations.new_row(false);
    if (row == 0)
        return;
    const str name = get_account_name(account);
    const str id(account, 1);
    tbl_registrations.set(row, col::registrations::domain, str(domain, 1), save::later);
    tbl_registrations.set(row, col::registrations::from, name, save::later);
    tbl_registrations.set(row, col::registrations::to, name, save::later);
    tbl_registrations.set(row, col::registrations::fuser, id, save::later);
    tbl_registrations.set(row, col::registrations::tuser, id, save::later);
    tbl_registrations.set(row, col::registrations::contact, contact, save::later);
    tbl_registrations.set(row, col::registrations::event, event.to_lower(), save::now);

    // The peaks count every row, and apart the registrations (empty event)
    // among them, for the system, the domain and the account.
    int rows = 0, registrations = 0, domain_rows = 0, domain_registrations = 0, account_rows = 0,
        account_registrations = 0;
    const str domain_text(domain, 1);
    for (int r = tbl_registrations.first(); r != 0; r = tbl_registrations.next(r)) {
        const bool plain = tbl_registrations.get(r, col::registrations::event).is_empty();
        rows++;
        registrations += plain;
        if (tbl_registrations.get(r, col::registrations::domain) == domain_text) {
            domain_rows++;
            domain_registrations += plain;
        }
        if (tbl_registrations.get(r, col::registrations::fuser) == id) {
            account_rows++;
            account_registrations += plain;
        }
    }
    add_max_registrations(domain, account, rows, registrations, domain_rows, domain_registrations, account_rows,
                          account_registrations);
}
