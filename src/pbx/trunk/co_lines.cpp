#include "pbx/trunk/co_lines.h"

#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/mail/event_email.h"
#include "pbx/trunk/trunk_colines.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {

// The line keys follow the dialog state of the line's own account.
void refresh_line_keys(int line)
{
    for (int account : tbl_users.find_all(col::users::id, decimal_key(line)))
        if (tbl_users.cell(account, col::users::type) == "colines")
            calculate_dialog_state(account);
}

}  // namespace

void seize_co_line(int line, int leg)
{
    // A line that is not there must not be created by the writes below.
    if (line <= 0 || leg <= 0 || !tbl_colines.row_exists(line))
        return;
    tbl_colines.set(line, col::colines::user, str(), save::later);
    tbl_colines.set(line, col::colines::ts, str(), save::later);
    tbl_colines.set(line, col::colines::leg, str(leg, 0), save::later);
    refresh_line_keys(line);
}

void release_co_line(int leg_row)
{
    // Every leg's end comes here, and most systems have no CO lines: an
    // empty table is told without a look-up.
    if (leg_row <= 0 || tbl_colines.first() == 0)
        return;
    std::vector<int> lines;
    for (int line : tbl_colines.find_all(col::colines::leg, decimal_key(leg_row)))
        lines.push_back(line);
    for (int line : lines) {
        tbl_colines.set(line, col::colines::user, str(), save::later);
        tbl_colines.set(line, col::colines::ts, str(), save::later);
        tbl_colines.set(line, col::colines::leg, str(), save::now_and_notify);
        refresh_line_keys(line);
    }
}

// The seize started at "ts" (the monotonic clock, 16 hexadecimal digits).
// An empty or damaged stamp reads as 0: such a seize has always run out.
bool check_co_line_seize(int line)
{
    const time_ns seized = time_from_hex(tbl_colines.get(line, col::colines::ts));
    const int64_t timeout = ctrl_registry_cell(setting::seize_timeout).to_int();
    if (!seized.is_zero() && ns_diff_seconds(time_ns::now(), seized) <= timeout)
        return false;
    clear_co_line_seize(line);
    return true;
}

void clear_co_line_seize(int line)
{
    if (!tbl_colines.row_exists(line))
        return;
    // Memory only: a seize lasts a minute, not worth a row write.
    tbl_colines.set(line, col::colines::user, str(), save::later);
    tbl_colines.set(line, col::colines::ts, str(), save::later);
    refresh_line_keys(line);
}

void process_co_lines()
{
    resource_usage_scope scope("Process CO lines");
    for (int line : tbl_colines.find_all_not_equal(col::colines::user, str()))
        check_co_line_seize(line);
}

namespace {

bool is_line_free_of_leg(int line)
{
    const str leg = tbl_colines.get(line, col::colines::leg);
    return leg.is_empty() || leg == "0";
}

// The incoming request carries the line's inbound parameter ("in" = "iv")
// in the URI that "ih" names.
bool request_names_line(int line, const str& request_uri, const name_addr& to, const name_addr& contact)
{
    const str name = tbl_colines.get(line, col::colines::in);
    if (name.is_empty())
        return false;
    const str where = tbl_colines.get(line, col::colines::ih);
    const sip_uri uri = where == "to" ? to.get_uri() : where == "contact" ? contact.get_uri() : sip_uri(request_uri);
    return uri.has_param(name) && uri.get_param(name) == tbl_colines.get(line, col::colines::iv);
}

void send_busy_notice(int trunk)
{
    if (tbl_trunks.cell(trunk, col::trunks::send_email) != "true")
        return;
    const str subject = format("CO-line allocation failed on trunk %s",
                               format_arg_str(tbl_trunks.get(trunk, col::trunks::name)));
    str lines;
    coline_list(trunk, lines);
    const str body = format("All lines %s are busy. This is a notification email. Do not reply.",
                            format_arg_str(lines));
    send_event_email(tbl_trunks.cell(trunk, col::trunks::domain).to_int(), setting::email_coline_allocation, subject,
                     wrap_text(body, 72), str());
}

}  // namespace

bool has_co_lines(int trunk)
{
    return tbl_colines.find_first(col::colines::trunk, decimal_key(trunk)) != 0;
}

bool allocate_co_line(int trunk, const str& excluded_type, int& line, int account, const str& request_uri,
                      const name_addr& to, const name_addr& contact)
{
    line = 0;
    const resultset lines = tbl_colines.find_all(col::colines::trunk, decimal_key(trunk));
    if (lines.is_empty())
        return true;

    // The caller's own seize wins, whatever trunk the line belongs to.
    if (account != 0) {
        const int seized = tbl_colines.find_first(col::colines::user, decimal_key(account));
        if (seized != 0 && !check_co_line_seize(seized)) {
            line = seized;
            return true;
        }
    }

    std::vector<int> candidates;
    for (int row : lines) {
        if (!is_line_free_of_leg(row))
            continue;
        if (!tbl_colines.cell(row, col::colines::user).is_empty() && !check_co_line_seize(row))
            continue;
        if (tbl_colines.get(row, col::colines::type) == excluded_type)
            continue;
        candidates.push_back(row);
    }
    for (int row : candidates) {
        if (request_names_line(row, request_uri, to, contact)) {
            line = row;
            return true;
        }
    }
    if (!candidates.empty()) {
        line = candidates.front();
        return true;
    }
    send_busy_notice(trunk);
    return false;
}
