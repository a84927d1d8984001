// The external call object's loading and write-back: see extcall_call.h.
#include "pbx/extcall/extcall_call.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_start.h"
#include "pbx/incoming/incoming_calls.h"

namespace {

// The first word of "i3" ends at a blank, CR or LF; the rest begins at the
// next word, so a line end after the only number leaves no rest.
void split_numbers(const str& text, str& first, str& rest)
{
    int i = 0;
    const int n = text.length();
    while (i < n && text.at(i) == ' ')
        i++;
    int end = i;
    while (end < n && text.at(end) != ' ' && text.at(end) != '\r' && text.at(end) != '\n')
        end++;
    first = text.substr(i, end - i);
    int next = end;
    while (next < n && (text.at(next) == ' ' || text.at(next) == '\r' || text.at(next) == '\n'))
        next++;
    rest = text.substr_from(next);
}

}  // namespace

extcall_call::extcall_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    port_id = tbl_legs.get(leg, col::legs::id);
    user = tbl_cobjs.get(call, col::cobjs::iu).to_int();
    orig_is = tbl_cobjs.get(call, col::cobjs::is);
    orig_if = tbl_cobjs.get(call, col::cobjs::if_);
    orig_i1 = tbl_cobjs.get(call, col::cobjs::i1);
    orig_i2 = tbl_cobjs.get(call, col::cobjs::i2);
    orig_i3 = tbl_cobjs.get(call, col::cobjs::i3);
    orig_i5 = tbl_cobjs.get(call, col::cobjs::i5);
    orig_i6 = tbl_cobjs.get(call, col::cobjs::i6);
    domain = tbl_cobjs.get(call, col::cobjs::domain).to_int();
    state = orig_is;
    prompts = orig_if;
    user_name = orig_i1;
    pin = orig_i2;
    split_numbers(orig_i3, number, number_tail);
    i5 = orig_i5;
    digits = orig_i6;
}

str extcall_call::numbers_text() const
{
    if (number_tail.is_empty())
        return number;
    return number + str(" ") + number_tail;
}

extcall_call::~extcall_call()
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    const str numbers = numbers_text();
    const struct {
        const str& column;
        const str& now;
        const str& loaded;
    } cells[] = {{col::cobjs::is, state, orig_is},      {col::cobjs::if_, prompts, orig_if},
                 {col::cobjs::i1, user_name, orig_i1},  {col::cobjs::i2, pin, orig_i2},
                 {col::cobjs::i3, numbers, orig_i3},    {col::cobjs::i5, i5, orig_i5},
                 {col::cobjs::i6, digits, orig_i6}};
    bool changed = false;
    for (const auto& c : cells) {
        if (c.now == c.loaded)
            continue;
        tbl_cobjs.set(call, c.column, c.now, save::later);
        changed = true;
    }
    if (changed)
        tbl_cobjs.save_row(call, true);
}

namespace {

void extcall_hangup(int call, int leg, int primary_leg) { extcall_call(call, leg).on_hangup(leg, primary_leg); }
void extcall_playback_ended(int call) { extcall_call(call, 0).on_prompt_end(); }
void extcall_dtmf(int call, int leg, const str& key) { extcall_call(call, leg).on_dtmf(key); }
// The object stays on the caller's leg; the timer's own leg is an argument.
void extcall_timeout(int call, int leg, const str& name, const str& argument)
{
    extcall_call(call, 0).on_timeout(name, argument, leg);
}
// A hold reaches the other party once the outside has answered.
bool extcall_hold(int call, bool, bool)
{
    extcall_call(call, 0).on_hold();
    return tbl_cobjs.get(call, col::cobjs::state) == "connected";
}
void extcall_start(int call, const call_start& how) { extcall_call(call, how.leg).start(how.text); }
void extcall_ringing(int call, const leg_response& response)
{
    extcall_call(call, 0).on_provisional_response(response.has_sdp, response.early_media);
}
// The core joins the answered leg to the caller.
bool extcall_answered(int call, const leg_response&, bool)
{
    extcall_call(call, 0).on_answer();
    return true;
}
void extcall_failed(int call, const leg_response& response)
{
    extcall_call(call, 0).on_failure_response(response.code, response.reason, str(response.port, 0),
                                              response.response);
}

}  // namespace

call_class extcall_call_class()
{
    call_class row{};
    row.type = "extcall";
    row.leg_hangup = extcall_hangup;
    row.playback_ended = extcall_playback_ended;
    row.dtmf_received = extcall_dtmf;
    row.timeout_expired = extcall_timeout;
    row.leg_hold = extcall_hold;
    row.leg_ringing = extcall_ringing;
    row.leg_answered = extcall_answered;
    row.leg_failed = extcall_failed;
    row.start = extcall_start;
    return row;
}
