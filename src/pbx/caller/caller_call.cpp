// The originated call object: loading and writing back its row, the new
// row, the starters of each mode and click-to-dial.
#include "pbx/caller/caller_call.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/leg/ringing_seams.h"

namespace {

// A number column as the object holds it: 0 for an empty text or one that
// is not a number.
int number_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

}  // namespace

caller_call::caller_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    if (leg != 0)
        port_id = tbl_legs.get(leg, col::legs::id);
    orig_is = tbl_cobjs.get(call, col::cobjs::is);
    orig_i1 = tbl_cobjs.get(call, col::cobjs::i1);
    orig_i2 = tbl_cobjs.get(call, col::cobjs::i2);
    orig_i3 = tbl_cobjs.get(call, col::cobjs::i3);
    orig_i4 = tbl_cobjs.get(call, col::cobjs::i4);
    orig_i5 = tbl_cobjs.get(call, col::cobjs::i5);
    orig_i6 = tbl_cobjs.get(call, col::cobjs::i6);
    mode = orig_is;
    account = number_of(orig_i1);
    seconds = number_of(orig_i2);
    second_number = orig_i3;
    first_number = orig_i4;
    extra = number_of(orig_i5);
    caller_id = orig_i6;
}

caller_call::~caller_call()
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    bool changed = false;
    auto write = [&](const str& column, const str& value, const str& loaded) {
        if (value == loaded)
            return;
        tbl_cobjs.set(call, column, value, save::later);
        changed = true;
    };
    write(col::cobjs::is, mode, orig_is);
    write(col::cobjs::i1, str(account, 0), orig_i1);
    write(col::cobjs::i2, str(seconds, 0), orig_i2);
    write(col::cobjs::i3, second_number, orig_i3);
    write(col::cobjs::i4, first_number, orig_i4);
    write(col::cobjs::i5, str(extra, 0), orig_i5);
    write(col::cobjs::i6, caller_id, orig_i6);
    if (changed)
        tbl_cobjs.save_row(call, true);
}

caller_call* caller_call::create(int account, const str& from, const str& to, const str& reference)
{
    const int domain = get_account_domain(account);
    const int row = tbl_cobjs.new_row(false);
    tbl_cobjs.set(row, col::cobjs::id, reference, save::later);
    tbl_cobjs.set(row, col::cobjs::i1, str(account, 0), save::later);
    tbl_cobjs.set(row, col::cobjs::domain, str(domain, 0), save::later);
    const str language = is_extension(account) ? get_account_language(account, domain) : get_domain_language(domain);
    tbl_cobjs.set(row, col::cobjs::lang, language, save::later);
    tbl_cobjs.set(row, col::cobjs::ofrom, from, save::later);
    tbl_cobjs.set(row, col::cobjs::oto, to, save::later);
    tbl_cobjs.set(row, col::cobjs::from, from, save::later);
    tbl_cobjs.set(row, col::cobjs::to, to, save::later);
    tbl_cobjs.save_row(row, true);
    set_call_type(row, 0, str("caller"), 0);
    set_call_state(row, str("idle"));
    return new caller_call(row, 0);
}

// The common end of the starters: the first party is called, and a call
// whose first party cannot be called is ended.
bool caller_call::finish_start(bool auto_answer)
{
    if (dial(auto_answer, 0))
        return true;
    hangup_call(call, 486, str("Busy Here"), false);
    return false;
}

bool caller_call::start_mode(const char* name, const str& first, int time, bool auto_answer)
{
    mode = str(name);
    first_number = first;
    seconds = time;
    caller_id = str();
    return finish_start(auto_answer);
}

void caller_call::start_camp(const str& number, int, int time)
{
    start_mode("camp", number, time, false);
}

void caller_call::start_mwi(const str& number, int time)
{
    start_mode("mwi", number, time, false);
}

bool caller_call::start_c2d(const str& to, const str& from, const str& id, int time)
{
    mode = str("c2d");
    second_number = to;
    first_number = from;
    caller_id = id;
    seconds = time;
    const int domain = get_account_domain(account);
    if (finish_start(false))
        return true;
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Click to dial: Initiate new call from %s to %s failed", format_arg_str(from),
                   format_arg_str(to));
    return false;
}

bool caller_call::start_c2d2(const str& to, const str& from, const str& id, int time)
{
    mode = str("c2d2");
    second_number = to;
    first_number = from;
    caller_id = id;
    seconds = time;
    const int domain = get_account_domain(account);
    if (finish_start(true))
        return true;
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Click to dial: Creating new call for user %s from %s to %s failed",
                   format_arg_str(get_account_name(account)), format_arg_str(from), format_arg_str(to));
    return false;
}

void caller_call::start_jc(const str& number, const str& second, int conference, int time)
{
    second_number = second;
    extra = conference;
    start_mode("jc", number, time, false);
}

bool caller_call::start_wakeup(const str& number, const str& second, int time)
{
    second_number = second;
    return start_mode("wakeup", number, time, false);
}

bool caller_call::start_acd(const str& number, const str& second, int entry, int time, bool auto_answer,
                            int dial_plan)
{
    second_number = second;
    extra = entry;
    mode = str("acd");
    first_number = number;
    seconds = time;
    caller_id = str();
    if (dial(auto_answer, dial_plan))
        return true;
    hangup_call(call, 486, str("Busy Here"), false);
    return false;
}

void caller_call::start_cb(const str& number, const str& second, int owner, int time)
{
    second_number = second;
    extra = owner;
    start_mode("cb", number, time, false);
}

void caller_call::start_ccb(const str& number, const str& second, int owner, int time)
{
    second_number = second;
    extra = owner;
    start_mode("ccb", number, time, false);
}

namespace {

bool start_click_to_dial(bool prompt, const str& reference, int account, const str& from, const str& to,
                         const str& caller_id)
{
    const int domain = get_account_domain(account);
    // A call is placed only for an account that lives in a domain: the
    // phone called first and the number dialled after it are both looked
    // up and dialled in that domain alone.
    if (account <= 0 || domain <= 0) {
        PBX_LOG(fac_app, 5, "Click to dial: Account %d has no domain, call from %s to %s refused",
                format_arg_int(account), format_arg_str(from), format_arg_str(to));
        return false;
    }
    const str from_address = make_domain_user_uri(domain, from);
    const str to_address = make_domain_user_uri(domain, to);
    caller_call* object = caller_call::create(account, from_address, to_address, reference);
    const bool started = prompt ? object->start_c2d(to, from, caller_id, 20) : object->start_c2d2(to, from, caller_id, 20);
    delete object;
    return started;
}

}  // namespace

bool start_c2d_call(const str& reference, int account, const str& from, const str& to, const str& caller_id)
{
    return start_click_to_dial(true, reference, account, from, to, caller_id);
}

bool start_c2d2_call(const str& reference, int account, const str& from, const str& to, const str& caller_id)
{
    return start_click_to_dial(false, reference, account, from, to, caller_id);
}
