// Address-book entries and speed codes; see speed_dials.h.
#include "pbx/directory/speed_dials.h"

#include "core/format.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/leg/leg_helpers.h"

void clear_domain_speed_dial_conflicts(const str& domain, int row, const str& code)
{
    if (code.is_empty())
        return;
    for (int other : tbl_adrbook.find_all_2col(col::adrbook::speed, code, col::adrbook::domain, domain)) {
        if (other == row)
            continue;
        PBX_LOG_DOMAIN(fac_webserver, 5, domain.to_int(), "Setting speed dial number: %s is ambiguous, erasing old entry",
                       format_arg_str(code));
        tbl_adrbook.set(other, col::adrbook::speed, str(), save::now);
    }
}

bool check_user_speed_dial(const str& domain, const str& account, int row, const str& code)
{
    if (code.is_empty())
        return false;
    for (int shared : tbl_adrbook.find_all_2col(col::adrbook::speed, code, col::adrbook::domain, domain)) {
        if (tbl_adrbook.get(shared, col::adrbook::user).is_empty()) {
            PBX_LOG_DOMAIN(fac_webserver, 5, domain.to_int(),
                           "Speed dial %s is already set under this domain. Don't overwrite it", format_arg_str(code));
            return true;
        }
    }
    for (int other : tbl_adrbook.find_all_2col(col::adrbook::speed, code, col::adrbook::domain, domain)) {
        if (other == row || tbl_adrbook.get(other, col::adrbook::user) != account)
            continue;
        PBX_LOG_DOMAIN(fac_webserver, 5, domain.to_int(), "Setting speed dial number: %s is already set, erasing old entry",
                       format_arg_str(code));
        tbl_adrbook.set(other, col::adrbook::speed, str(), save::now);
    }
    return false;
}

void save_adrbook_entry(tcp_connection&, int domain, const str& id, const adrbook_entry_fields& f)
{
    const str domain_text(domain, 1);
    int row = id.to_int();
    if (row != 0) {
        if (!tbl_adrbook.row_exists(row) || tbl_adrbook.get(row, col::adrbook::domain) != domain_text)
            return;
    } else {
        row = tbl_adrbook.new_row(false);
        if (row == 0)
            return;
        tbl_adrbook.set(row, col::adrbook::domain, domain_text, save::later);
    }
    const std::pair<const char*, const str*> plain[] = {
        {"display_number", &f.number}, {"display_mobile", &f.mobile}, {"display_fax", &f.fax},
        {"first", &f.first},           {"name", &f.last},             {"type", &f.type},
        {"cmc", &f.cmc},               {"comment", &f.comment},       {"email", &f.email},
        {"melody", &f.melody},         {"company", &f.company},       {"category", &f.category},
        {"position", &f.position},
    };
    for (const auto& [column, value] : plain)
        tbl_adrbook.set(row, str(column), *value, save::later);
    tbl_adrbook.set(row, col::adrbook::number, normalize_dialed_number(domain, f.number), save::later);
    tbl_adrbook.set(row, col::adrbook::mobile, normalize_dialed_number(domain, f.mobile), save::later);
    tbl_adrbook.set(row, col::adrbook::fax, normalize_dialed_number(domain, f.fax), save::later);
    tbl_adrbook.set(row, col::adrbook::dnc, str(f.dnc ? "true" : "false"), save::later);
    tbl_adrbook.set(row, col::adrbook::speed, f.speed, save::now);
    clear_domain_speed_dial_conflicts(domain_text, row, f.speed);
    invalidate_domain_adrbook_cache(domain);
}

str strip_dial_punctuation(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c >= '0' && c <= '9')
            out += char(c);
        else if (c == '+' && i == 0)
            out += '+';
        else if (c == '-' || c == '(' || c == ')' || c == ' ' || c == '/' || c == '.')
            continue;
        else
            return text.to_lower();
    }
    return out;
}
