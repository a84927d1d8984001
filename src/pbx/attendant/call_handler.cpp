// The call handler's object: loading it from the call row, writing back
// what an event changed, turning a call into a handler call, answering.
#include "pbx/attendant/call_handler.h"

#include "core/decimal_text.h"
#include "core/format.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_phases.h"
#include "pbx/leg/ringing_seams.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"

namespace {

// "i1" has no way to show an empty word between two others, so an empty
// number beside an alias would read back with the alias in its place.
// This mark stands for the empty number in that case only.
const char empty_number_mark[] = "-";

// The first word of "is" (as field 0 of blanks reads it); a state alone in
// its cell, as nearly every one is, is the cell itself and is taken whole,
// without cutting out a view of it.
void take_first_word(str& word, const str& text)
{
    const int length = text.length();
    bool whole = length > 0;
    for (int i = 0; whole && i < length; i++) {
        const unsigned char c = text.at(i);
        whole = c != ' ' && c != '\r' && c != '\n';
    }
    if (whole)
        word = text;
    else
        word = text.field(0, ' ');
}

// Whether text is what the destructor writes into "i1" for these values
// ("%d %s %d", the mark for an empty number beside an alias), read in
// place: the text is made only when it is to be written.
bool is_destination_text(const str& text, int account, const str& number, int alias)
{
    char first[24], last[24];
    const int first_length = write_decimal(first, account);
    const int last_length = write_decimal(last, alias);
    const bool marked = number.is_empty() && alias != 0;
    const int middle_length = marked ? int(sizeof empty_number_mark) - 1 : number.length();
    if (text.length() != first_length + 1 + middle_length + 1 + last_length)
        return false;
    int at = 0;
    for (int i = 0; i < first_length; i++)
        if (text.at(at++) != static_cast<unsigned char>(first[i]))
            return false;
    if (text.at(at++) != ' ')
        return false;
    for (int i = 0; i < middle_length; i++)
        if (text.at(at++) != (marked ? static_cast<unsigned char>(empty_number_mark[i]) : number.at(i)))
            return false;
    if (text.at(at++) != ' ')
        return false;
    for (int i = 0; i < last_length; i++)
        if (text.at(at++) != static_cast<unsigned char>(last[i]))
            return false;
    return true;
}

// "i1" is read at every event of the call, and the cell changes seldom
// between them: the last text read, what it gave and whether it is the
// text those values are written as are kept (control half only, under
// ctrl_run_mutex).
struct last_read {
    str cell;
    int account = 0;
    str number;
    int alias = 0;
    bool as_written = false;
};

last_read& last_destination()
{
    static last_read* const last = new last_read;
    return *last;
}

}  // namespace

// "i1" is written as "%d %s %d"; an empty number without an alias leaves
// two blanks between two words, which must not read as the number "0".
void call_handler::read_destination(const str& cell)
{
    // An empty cell (a call's first event) reads as nothing without
    // displacing the text kept.
    if (cell.is_empty()) {
        account = 0;
        number = str();
        alias = 0;
        return;
    }
    last_read* const last = &last_destination();
    if (last->cell == cell) {
        account = last->account;
        number = last->number;
        alias = last->alias;
        return;
    }
    account = cell.field(0, ' ').to_int();
    const str second = cell.field(1, ' ');
    const str third = cell.field(2, ' ');
    // The written form is looked at only for the two-field form it tells
    // apart.
    if (third.is_empty() && !second.is_empty() && cell.trim(str_constant<" ">()).find(str_constant<"  ">()) >= 0) {
        number = str();
        alias = second.to_int();
    } else {
        number = second == empty_number_mark ? str() : second;
        alias = third.to_int();
    }
    last->cell = cell;
    last->account = account;
    last->number = number;
    last->alias = alias;
    last->as_written = is_destination_text(cell, account, number, alias);
}

bool is_ringing_state(const str& state)
{
    return state == handler_state::noise || state == handler_state::findapp || state == handler_state::ringing ||
           state == handler_state::redirecting;
}

bool is_connected_state(const str& state) { return state == handler_state::connected; }

void convert_to_call_handler(int call, int leg)
{
    if (!tbl_cobjs.row_exists(call))
        return;
    write_cdri_record(call);
    set_call_type(call, 0, str_constant<"attendant">(), 0);
    for (const str* column : {&col::cobjs::is, &col::cobjs::if_, &col::cobjs::i1, &col::cobjs::i2, &col::cobjs::i3,
                              &col::cobjs::i4, &col::cobjs::i5, &col::cobjs::i6, &col::cobjs::i7})
        tbl_cobjs.set(call, *column, str(), save::later);
    tbl_cobjs.set(call, col::cobjs::leg, str(leg, 0), save::now_and_notify);
    const str port = tbl_legs.get(leg, col::legs::id);
    if (!port.is_empty())
        set_call_moh_file(port, str(), str(), 0, -512);
}

namespace {

// The numbers of the call row's columns that the handler loads, looked up
// once: a table keeps a column's number for as long as it runs.
struct loaded_columns {
    int leg, iu, is, i1, i2, i3, i4, i5, i6, i7, domain;
};

const loaded_columns& handler_columns()
{
    static loaded_columns numbers;
    static bool known = false;
    if (!known) {
        const auto n = [](const str& column) { return tbl_cobjs.column_index(column); };
        numbers = {n(col::cobjs::leg), n(col::cobjs::iu), n(col::cobjs::is), n(col::cobjs::i1),
                   n(col::cobjs::i2),  n(col::cobjs::i3), n(col::cobjs::i4), n(col::cobjs::i5),
                   n(col::cobjs::i6),  n(col::cobjs::i7), n(col::cobjs::domain)};
        // Before the schema is made no number is kept.
        known = numbers.leg >= 0 && numbers.iu >= 0 && numbers.is >= 0 && numbers.i1 >= 0 && numbers.i2 >= 0 &&
                numbers.i3 >= 0 && numbers.i4 >= 0 && numbers.i5 >= 0 && numbers.i6 >= 0 && numbers.i7 >= 0 &&
                numbers.domain >= 0;
    }
    return numbers;
}

}  // namespace

call_handler::call_handler(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    // Built for every event of the call: the call row is found once and its
    // cells read in place.
    const row_cells& row = tbl_cobjs.row_or_empty(call).cells;
    const loaded_columns& c = handler_columns();
    if (leg == 0)
        leg = row.get(c.leg).to_int();
    port_id = tbl_legs.get(leg, col::legs::id);
    user = row.get(c.iu).to_int();
    orig_is = row.get(c.is);
    orig_i1 = row.get(c.i1);
    orig_i2 = row.get(c.i2);
    orig_i3 = row.get(c.i3);
    orig_i4 = row.get(c.i4);
    orig_i5 = row.get(c.i5);
    orig_i6 = row.get(c.i6);
    orig_i7 = row.get(c.i7);
    if (user != 0) {
        attendant = tbl_users.cell(user, col::users::id).to_int();
        domain = tbl_users.cell(user, col::users::domain).to_int();
    } else {
        domain = row.get(c.domain).to_int();
    }
    take_first_word(state, orig_is);
    read_destination(orig_i1);
    recording = orig_i2;
    redirect_number = orig_i3;
    name_digits = orig_i4;
    transfer_back_to = orig_i5;
    name_matches = orig_i6;
    welcome_loops = orig_i7.to_int();
}

call_handler::~call_handler()
{
    if (call == 0 || !tbl_cobjs.row_exists(call))
        return;
    // Every event of the call comes here, and most change none of the
    // cells. "i1" ("%d %s %d") is put together, in a block made its size at
    // once, only when the loaded text is not what it would be; for the
    // values the last read gave from that text, the read tells.
    const last_read& seen = last_destination();
    const bool as_read = !seen.cell.is_empty() && seen.account == account && seen.alias == alias &&
                         seen.number == number && seen.cell == orig_i1;
    const bool i1_kept = as_read ? seen.as_written : is_destination_text(orig_i1, account, number, alias);
    str made;
    if (!i1_kept) {
        made.reserve(2 * 24 + number.length());
        made.append_decimal(account);
        made.append_char(' ');
        if (number.is_empty() && alias != 0)
            made.append_bytes(empty_number_mark, int(sizeof empty_number_mark) - 1);
        else
            made.append(number);
        made.append_char(' ');
        made.append_decimal(alias);
    }
    const str& i1 = i1_kept ? orig_i1 : made;
    const struct {
        const str& column;
        const str& loaded;
        const str& now;
    } cells[] = {
        {col::cobjs::is, orig_is, state},
        {col::cobjs::i1, orig_i1, i1},
        {col::cobjs::i2, orig_i2, recording},
        {col::cobjs::i3, orig_i3, redirect_number},
        {col::cobjs::i4, orig_i4, name_digits},
        {col::cobjs::i5, orig_i5, transfer_back_to},
        {col::cobjs::i6, orig_i6, name_matches},
    };
    bool changed = false;
    for (const auto& cell : cells) {
        if (cell.now == cell.loaded)
            continue;
        tbl_cobjs.set(call, cell.column, cell.now, save::later);
        changed = true;
    }
    // The loop count is compared by its digits: its text is made only to
    // be written.
    if (!str_key(orig_i7).equals(decimal_key(welcome_loops))) {
        tbl_cobjs.set(call, col::cobjs::i7, str(welcome_loops, 0), save::later);
        changed = true;
    }
    if (changed)
        tbl_cobjs.save_row(call, true);
}

void call_handler::answer()
{
    set_leg_dialog_state(leg, {.port = port_id, .code = 200, .reason = str_constant<"Ok">()});
}

void call_handler::answer_leg(int other_leg)
{
    set_leg_dialog_state(other_leg, {.port = tbl_legs.get(other_leg, col::legs::id), .code = 200, .reason = str_constant<"Ok">()});
}

bool call_handler::has_door_url() const
{
    return is_extension(account) && !account_setting_view(account, "door_url").is_empty();
}

bool call_handler::is_call_answered() const
{
    const str call_state = tbl_cobjs.get(call, col::cobjs::state);
    return call_state == "connected" || call_state == "holding" || call_state == "onhold";
}
