// The alert call: see alert_call.h.
#include "pbx/attendant/alert_call.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_start.h"
#include "server/leg_state.h"

namespace {

// What the end of the queue counts as.
const char end_of_queue_input[] = "E";

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

}  // namespace

alert_call::alert_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    port_id = tbl_legs.get(leg, col::legs::id);
    user = tbl_cobjs.get(call, col::cobjs::iu).to_int();
    domain = get_account_domain(user);
    alert = tbl_users.get(user, col::users::id).to_int();
    orig_is = tbl_cobjs.get(call, col::cobjs::is);
    orig_if = tbl_cobjs.get(call, col::cobjs::if_);
    orig_i1 = tbl_cobjs.get(call, col::cobjs::i1);
    state = orig_is;
    prompts = orig_if;
    i1 = orig_i1;
}

alert_call::~alert_call()
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    bool changed = false;
    const struct {
        const str& column;
        const str& now;
        const str& loaded;
    } cells[] = {{col::cobjs::is, state, orig_is}, {col::cobjs::if_, prompts, orig_if}, {col::cobjs::i1, i1, orig_i1}};
    for (const auto& c : cells) {
        if (c.now == c.loaded)
            continue;
        tbl_cobjs.set(call, c.column, c.now, save::later);
        changed = true;
    }
    if (changed)
        tbl_cobjs.save_row(call, true);
}

// The leg is neither answered nor played to here: whoever queued the
// prompts decides when the first one plays.
void alert_call::start() {}

bool alert_call::play_next_prompt()
{
    str file;
    const bool taken = !prompts.is_empty();
    if (taken) {
        const int blank = prompts.find(str(" "));
        if (blank < 0) {
            file = prompts;
            prompts.clear();
        } else {
            file = prompts.left(blank);
            prompts = prompts.substr_from(blank + 1).trim(blanks());
        }
    }
    set_leg_dialog_state(leg, {.port = port_id, .play_list = file, .report_end = true, .code = 200,
                               .reason = str("Ok")});
    return taken;
}

void alert_call::on_eof()
{
    if (play_next_prompt())
        return;
    play_next_prompt();
    on_dtmf(str(end_of_queue_input));
}

void alert_call::on_dtmf(const str& text)
{
    if (text.length() != 1) {
        PBX_LOG_DOMAIN(fac_app, 0, domain, "IVR Node: Received unknown DTMF %s", format_arg_str(text));
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 6, domain, "IVR Node: Received DTMF %s", format_arg_str(text));
    tbl_cobjs.set(call, col::cobjs::loop, str("0"), save::now_and_notify);
}

void alert_call::on_timeout() {}

namespace {

void alert_playback_ended(int call) { alert_call(call, 0).on_eof(); }
void alert_dtmf(int call, int leg, const str& key) { alert_call(call, leg).on_dtmf(key); }
void alert_timeout(int call, int leg, const str&, const str&) { alert_call(call, leg).on_timeout(); }
void alert_start(int call, const call_start& how) { alert_call(call, how.leg).start(); }

}  // namespace

call_class alert_call_class()
{
    call_class row{};
    row.type = "alert";
    row.playback_ended = alert_playback_ended;
    row.dtmf_received = alert_dtmf;
    row.timeout_expired = alert_timeout;
    row.start = alert_start;
    return row;
}
