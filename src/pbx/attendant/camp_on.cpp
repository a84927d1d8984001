// Camp-on requests and the automatic callback. A request is stored when the
// caller accepts the offer (key input); it lives until its callback starts,
// until it is found too old (or camp-on switched off) when next looked at,
// or until a call between the two extensions deletes it.
#include "pbx/attendant/camp_on.h"

#include <memory>

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_types.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/extcall/trunk_headers.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

namespace ac = col::autocallback;

// The domain's "camp_enabled", else the system setting.
str camp_setting(int domain)
{
    const str own = tbl_domains.get(domain, col::domains::camp_enabled);
    return own.is_empty() ? ctrl_read_registry(setting::camp_enabled) : own;
}

bool is_expired(int row, const str& enabled, time_ms now)
{
    if (enabled == "false")
        return true;
    if (!enabled.is_integer())
        return false;
    // Signed: a stamp in the future (the clock was set back) is young.
    const int64_t age = (int64_t(now.value) - int64_t(parse_seconds_ms(tbl_autocallback.get(row, ac::ts)).value)) / 1000;
    return age > int64_t(enabled.to_int());
}

void log_caller(int call, int domain, const char* line, const str& number)
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, line, format_arg_int(call), format_arg_str(number));
}

// The account's "cells" row whose number the caller presented, as
// find_cell_phone_owner matches it; 0 when none.
int find_owned_cell(int owner, int domain, const str& number)
{
    const bool seven = tbl_domains.get(domain, col::domains::seven_digits) == "true";
    for (int row : tbl_cells.find_all(col::cells::user, decimal_key(owner))) {
        const str stored = tbl_cells.get(row, col::cells::number);
        if (stored.is_empty())
            continue;
        if (stored == number || (seven && stored == number.right(7)))
            return row;
    }
    return 0;
}

void start_callback(int target, const str& from, const str& number)
{
    std::unique_ptr<caller_call> callback(
        caller_call::create(target, from, get_account_name_addr(target), new_call_id()));
    if (callback)
        callback->start_camp(number, 1, 30);
}

}  // namespace

bool is_camp_on_allowed(int call, int leg, int domain, int account)
{
    if (camp_setting(domain) == "false")
        return false;
    const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
    const str number = to_global_number(domain, from.get_uri().get_user_or_number());
    if (number.is_empty())
        return false;
    const str type = get_adrbook_type(account, number);
    if (type == "black") {
        log_caller(call, domain, "Call %d: Caller %s is on the black list, not allowing camp on", number);
        return false;
    }
    if (type == "white") {
        log_caller(call, domain, "Call %d: Caller %s is on the white list, allowing camp on", number);
        return true;
    }
    if (find_cell_phone_owner(domain, number) > 0) {
        log_caller(call, domain, "Call %d: Caller %s is known cell phone, allowing camp on", number);
        return true;
    }
    const str ext = tbl_legs.get(leg, col::legs::ext);
    return !ext.is_empty() && ext != "0";
}

int find_camp_on_request(int account, bool as_requester)
{
    return find_camp_on_request_at(account, as_requester, time_ms::now());
}

int find_camp_on_request_at(int account, bool as_requester, time_ms now)
{
    const str column = as_requester ? ac::fuser : ac::tuser;
    const str enabled = camp_setting(get_account_domain(account));
    for (;;) {
        const int row = tbl_autocallback.find_first(column, decimal_key(account));
        if (row == 0 || !is_expired(row, enabled, now))
            return row;
        tbl_autocallback.delete_row(row);
    }
}

void check_camp_on(int account)
{
    // Asked whenever an extension's last call ends: most systems hold no
    // request at all.
    if (tbl_autocallback.first() == 0)
        return;
    int row = find_camp_on_request(account, false);
    if (row > 0) {
        const int requester = tbl_autocallback.get(row, ac::fuser).to_int();
        if (requester <= 0 || count_account_legs(requester) == 0) {
            start_camp_on_callback(row);
            return;
        }
    }
    row = find_camp_on_request(account, true);
    if (row == 0 || tbl_autocallback.get(row, ac::active) == "true")
        return;
    if (count_account_legs(tbl_autocallback.get(row, ac::tuser).to_int()) > 0)
        return;
    start_camp_on_callback(row);
}

void start_camp_on_callback(int request)
{
    if (!tbl_autocallback.row_exists(request))
        return;
    const int requester = tbl_autocallback.get(request, ac::fuser).to_int();
    const int target = tbl_autocallback.get(request, ac::tuser).to_int();
    const int domain = get_account_domain(target);

    if (requester > 0) {
        if (is_dnd_active(requester, target))
            return;
        contact_lists contacts;
        get_account_contacts(requester, contacts);
        if (contacts.is_empty())
            return;
        tbl_autocallback.delete_row(request);
        tbl_autocallback.delete_rows(
            tbl_autocallback.find_all_2col(ac::tuser, decimal_key(requester), ac::fuser, decimal_key(target)));
        tbl_autocallback.delete_rows(
            tbl_autocallback.find_all_2col(ac::tuser, decimal_key(target), ac::fuser, decimal_key(requester)));
        start_callback(target, get_account_name_addr(requester), get_account_name(requester));
        return;
    }

    // An outside requester is called back only on a number that the
    // exchange knows, never on any number a caller merely presented: a
    // cell phone stored for an account, or a number on the target's white
    // list (the two ways an outside caller is offered camp-on at all).
    const str presented = tbl_autocallback.get(request, ac::number);
    tbl_autocallback.delete_row(request);
    const int owner = find_cell_phone_owner(domain, presented);
    const int cell = owner > 0 ? find_owned_cell(owner, domain, presented) : 0;
    str number;
    if (cell > 0)
        number = tbl_cells.get(cell, col::cells::number);
    else if (get_adrbook_type(target, presented) == "white")
        number = presented;
    if (number.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 5, domain,
                       "Camp on request from %s to %s dropped: not a known cell phone nor on the white list",
                       format_arg_str(presented), format_arg_str(get_account_name(target)));
        return;
    }
    start_callback(target, name_addr(number_to_sip_uri(number, domain)).to_text(), number);
}
