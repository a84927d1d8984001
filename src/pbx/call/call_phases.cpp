#include "pbx/call/call_phases.h"

#include <set>

#include "core/format.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/acd/acd.h"
#include "pbx/call/call_notices.h"
#include "pbx/call/call_records.h"
#include "pbx/call/call_rows.h"
#include "pbx/locale/timezones.h"
#include "net/sip/name_addr.h"
#include "pbx/outside/action_urls.h"

namespace {

// Elapsed time of a phase as the phase columns count it: 32 bits, so a
// clock stepped backwards gives a negative span instead of a huge one.
int32_t elapsed_ms(time_ms now, const str& since)
{
    return int32_t(int64_t(now.value) - int64_t(parse_seconds_ms(since).value));
}

void add_ms(int call, const str& column, int64_t ms)
{
    const int64_t total = tbl_cobjs.cell(call, column).to_int64() + ms;
    tbl_cobjs.set(call, column, str(total, 0), save::later);
}

const str& phase_column(const str& phase)
{
    static const str none;
    if (phase == "dw")
        return col::cobjs::dw;
    if (phase == "dr")
        return col::cobjs::dr;
    if (phase == "dt")
        return col::cobjs::dt;
    return none;
}

// How long the serving account sat idle before this call's talk began,
// from the leg record of its previous connected call; empty when longer
// than the domain's "max_idle" (a break, not idle time between calls).
// The agent's leg of this very call is mostly recorded already (it ends
// before the call's last phase): a record of this call (its primary
// Call-ID) connected since the account's start is that leg, not a call
// before it.
str idle_time(int domain, const str& agent, time_ms start, const str& waited, const str& rang, const str& primary)
{
    resultset rows;
    tbl_cdre.select(rows, col::cdre::u, agent);
    // The rows' cells are peeked at: the latest is mostly the record this
    // call's leg has just added, whose file content is kept.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        const str connected = tbl_cdre.peek(row, col::cdre::c);
        if (connected.is_empty())
            continue;
        if (tbl_cdre.peek(row, col::cdre::cid) == primary && parse_seconds_ms(connected).value >= start.value)
            continue;
        const int64_t began = int64_t(start.value) + waited.to_int64() + rang.to_int64();
        int64_t idle = began - int64_t(parse_seconds_ms(tbl_cdre.peek(row, col::cdre::e)).value);
        if (idle < 0)
            idle = 0;
        int64_t max_idle = tbl_domains.get(domain, col::domains::max_idle).to_int64();
        if (max_idle <= 0)
            max_idle = 43200;
        return idle < max_idle * 1000 ? str(idle, 0) : str();
    }
    return str();
}

void send_call_action_urls(int domain, const str& type, const str& from, const str& to, const str& talk)
{
    // Only an external call has them: the caller is looked up for no other.
    if (type != "extcall")
        return;
    const int alias = tbl_user_alias.find_first_2col(col::user_alias::domain, decimal_key(domain), col::user_alias::name,
                                                     name_addr(from).get_uri().get_user_or_number());
    if (alias == 0)
        return;
    const int account = tbl_user_alias.cell(alias, col::user_alias::user).to_int();
    action_url_variables variables;
    variables[str("domain")] = get_domain_name(domain);
    variables[str("from")] = from;
    variables[str("to")] = to;
    variables[str("duration")] = str(talk.to_int64() / 60000, 0);
    send_action_url(domain, tbl_users.get(account, col::users::acturl_call), variables);
    send_action_url(domain, tbl_domains.get(domain, col::domains::acturl_call), variables);
}

str missed_accounts(const str& missed, const str& type, const str& agent, const str& talk)
{
    std::set<str> accounts;
    for (int i = 0;; i++) {
        const str account = missed.word(i, str(" "));
        if (account.is_empty())
            break;
        accounts.insert(account);
    }
    if (!talk.is_empty() && (type == "acd" || type == "hunt" || type == "attendant"))
        accounts.erase(agent);
    str out;
    for (const str& account : accounts) {
        if (!out.is_empty())
            out += str(" ");
        out += account;
    }
    return out;
}

}  // namespace

void set_call_phase(int call, const str& phase)
{
    set_call_phase_at(call, phase, time_ms::now());
}

void set_call_phase_at(int call, const str& phase, time_ms now)
{
    if (!call_exists(call))
        return;
    if (phase.is_empty() && tbl_cobjs.cell(call, col::cobjs::ss).is_empty())
        return;
    // Read in place: the cells are done with before the first write.
    const str& running = tbl_cobjs.cell(call, col::cobjs::st);
    if (running == phase)
        return;
    if (!running.is_empty()) {
        const int32_t elapsed = elapsed_ms(now, tbl_cobjs.cell(call, col::cobjs::ds));
        const str& column = phase_column(running);
        if (!column.is_empty())
            add_ms(call, column, elapsed);
    }
    if (phase.is_empty()) {
        const str& hold_start = tbl_cobjs.cell(call, col::cobjs::hs);
        if (!hold_start.is_empty()) {
            add_ms(call, col::cobjs::dh, elapsed_ms(now, hold_start));
            tbl_cobjs.set(call, col::cobjs::hs, str(), save::later);
        }
        const int primary = get_primary_leg(call);
        if (tbl_cobjs.cell(call, col::cobjs::type) == "acd" && primary > 0 && leg_exists(primary))
            acd_call(call, primary).phase_ended();
        write_cdri_record(call);
        tbl_cobjs.set(call, col::cobjs::st, str(), save::later);
        tbl_cobjs.set(call, col::cobjs::ss, str(), save::later);
    } else {
        const str stamp = format_seconds_ms(now);
        tbl_cobjs.set(call, col::cobjs::st, phase, save::later);
        tbl_cobjs.set(call, col::cobjs::ds, stamp, save::later);
        if (tbl_cobjs.cell(call, col::cobjs::ss).is_empty())
            tbl_cobjs.set(call, col::cobjs::ss, stamp, save::later);
    }
    // With no talk time the notices have something to tell at the ringing
    // phase only: the call's cells are not read for the others.
    if (phase == "dr")
        send_call_event_notices(call, tbl_cobjs.get(call, col::cobjs::domain), tbl_cobjs.get(call, col::cobjs::from),
                                tbl_cobjs.get(call, col::cobjs::to), tbl_cobjs.get(call, col::cobjs::type),
                                tbl_cobjs.get(call, col::cobjs::ia), str("0"), tbl_cobjs.get(call, col::cobjs::cmc),
                                false, phase);
}

void write_cdri_record(int call)
{
    // The call's row is found once for the cells read before the notices,
    // and once more after them: a notice may run a script that writes it.
    const row_cells* cells = &tbl_cobjs.row_or_empty(call).cells;
    const auto call_cell = [&](const str& column) -> const str& {
        return cells->get(tbl_cobjs.column_index(column));
    };
    const str start = call_cell(col::cobjs::ss);
    if (start.is_empty())
        return;
    const str domain_text = call_cell(col::cobjs::domain);
    const int domain = domain_text.to_int();
    const str from = call_cell(col::cobjs::from);
    const str to = call_cell(col::cobjs::to);
    const str type = call_cell(col::cobjs::type);
    const str owner = call_cell(col::cobjs::iu);
    const str agent = call_cell(col::cobjs::ia);
    const str waited = call_cell(col::cobjs::dw);
    const str rang = call_cell(col::cobjs::dr);
    const str talk = call_cell(col::cobjs::dt);
    const str cmc = call_cell(col::cobjs::cmc);
    const str zone = get_user_timezone_in_domain(domain, owner.to_int());

    send_call_event_notices(call, domain_text, from, to, type, agent, talk, cmc, true, str());
    // The start is read once for the idle time and the record's date.
    const time_ms started = parse_seconds_ms(start);
    send_call_action_urls(domain, type, from, to, talk);
    cells = &tbl_cobjs.row_or_empty(call).cells;
    const str missed = missed_accounts(call_cell(col::cobjs::missed), type, agent, talk);

    // The record's primary Call-ID, as its leg rows carry it.
    const str& primary =
        call_cell(col::cobjs::cdrid).is_empty() ? call_cell(col::cobjs::id) : call_cell(col::cobjs::cdrid);
    const str idle =
        !agent.is_empty() && !talk.is_empty() ? idle_time(domain, agent, started, waited, rang, primary) : str();
    // The call's cells are given in place: the record is added before
    // anything writes the call's row.
    large_record record(tbl_cdri);
    record.set(col::cdri::cid, primary);
    record.set(col::cdri::y, type);
    record.set(col::cdri::u, owner);
    record.set(col::cdri::e, agent);
    record.set(col::cdri::f, from);
    record.set(col::cdri::t, to);
    record.set(col::cdri::d, domain_text);
    record.set(col::cdri::l, call_cell(col::cobjs::lang));
    record.set(col::cdri::c, call_cell(col::cobjs::sc));
    record.set(col::cdri::s, start);
    record.set(col::cdri::ds, format_date_yyyymmdd(int64_t(started.seconds()), zone));
    record.set(col::cdri::di, waited);
    record.set(col::cdri::dr, rang);
    record.set(col::cdri::dt, talk);
    record.set(col::cdri::dh, call_cell(col::cobjs::dh));
    record.set(col::cdri::dl, idle);
    record.set(col::cdri::r, call_cell(col::cobjs::tr));
    record.set(col::cdri::im, missed);
    const int row = tbl_cdri.add_record(record);
    if (row > 0)
        note_call_leg_record(call, tbl_cdri, row);
    for (const str* column : {&col::cobjs::ss, &col::cobjs::st, &col::cobjs::ds, &col::cobjs::dw, &col::cobjs::dr,
                              &col::cobjs::dt, &col::cobjs::dh, &col::cobjs::tr, &col::cobjs::missed})
        tbl_cobjs.set(call, *column, str(), save::later);
}
