// Recording announcements and greetings from the phone, and playing an
// extension's call recordings newest first; see starcode_call.h.
//
// The recording instruction in input ("table row file column [value
// [value on discard]]") comes from the recogniser; a file outside
// "recordings/" or a cell outside the generic tables is never written,
// whatever the row says.
#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/permissions.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/locale/timezones.h"
#include "server/leg_state.h"
#include "server/media_file_commands.h"
#include "server/prompt_commands.h"
#include "server/recording_commands.h"
#include "pbx/mail/email_messages.h"

namespace {

struct instruction {
    str table_name, file, column, value, discard_value;
    int row = 0;
    bool usable = false;  // a generic table's cell and a confined file
};

instruction read_instruction(const starcode_call& o)
{
    instruction in;
    const str sep(" ");
    in.table_name = o.input.word(0, sep);
    in.row = o.input.word(1, sep).to_int();
    in.file = o.input.word(2, sep);
    in.column = o.input.word(3, sep);
    in.value = url_decode_form(o.input.word(4, sep));
    if (in.value.is_empty())
        in.value = in.file;
    in.discard_value = url_decode_form(o.input.word(5, sep));
    table* t = is_generic_table(in.table_name) ? table_by_name(in.table_name) : nullptr;
    in.usable = t && in.row > 0 && !in.file.is_empty() && path_is_confined(in.file) &&
                in.file.left(11) == "recordings/" && t->column_index(in.column) >= 0;
    if (!in.file.is_empty() && !in.usable)
        PBX_LOG_DOMAIN(fac_app, 4, o.domain, "Recording of %s refused (%s %d %s)", format_arg_str(in.file),
                       format_arg_str(in.table_name), format_arg_int(in.row), format_arg_str(in.column));
    return in;
}

port_reference leg_port(const starcode_call& o)
{
    return port_reference{tbl_legs.get(o.leg, col::legs::id), str()};
}

void set_speed(starcode_call& o, int speed)
{
    set_playback_speed(tbl_legs.get(o.leg, col::legs::id), speed);
    o.value3 = str(speed, 0);
}

}  // namespace

void starcode_call::start_recording()
{
    const instruction in = read_instruction(*this);
    if (!in.usable)
        return;
    delete_media_file(domain, in.file, true);
    answer();
    set_call_recording(leg_port(*this), str("prompt"), in.file, str("ulaw"), false, str());
    table_by_name(in.table_name)->set(in.row, in.column, in.value, save::now_and_notify);
}

void starcode_call::discard_recording()
{
    const instruction in = read_instruction(*this);
    if (!in.usable)
        return;
    table_by_name(in.table_name)->set(in.row, in.column, in.discard_value, save::now_and_notify);
    set_call_recording(leg_port(*this), str("prompt"), str(), str(), false, str());
    delete_media_file(domain, in.file, false);
}

void starcode_call::mark_recording(bool heard)
{
    const int row = value2.to_int();
    if (row > 0 && tbl_recs.row_exists(row))
        tbl_recs.set(row, col::recs::s, str(heard ? "r" : ""), true);
}

bool starcode_call::send_recording_followup()
{
    const int row = value2.to_int();
    if (row <= 0 || !tbl_recs.row_exists(row))
        return false;
    const int record = tbl_cdr.find_first(col::cdr::i, tbl_recs.get(row, col::recs::c));
    if (record == 0)
        return false;
    const str start = format_compact_local_time(tbl_cdr.get(record, col::cdr::t0).to_int64(),
                                                get_account_timezone(user));
    const str body = format("From: %s\r\nTo: %s\r\nDomain: %s\r\nStart: %s\r\n",
                            format_arg_str(tbl_cdr.get(record, col::cdr::f)),
                            format_arg_str(tbl_cdr.get(record, col::cdr::t)),
                            format_arg_str(get_domain_name(tbl_cdr.get(record, col::cdr::d).to_int())),
                            format_arg_str(start));
    const email_header_list headers = {{str("Content-Type"), str("text/plain")},
                                       {str("Subject"), str("Follow-up on recording")}};
    send_email_to_user(user, body, headers, {});
    return true;
}

str starcode_call::step_recording(int steps)
{
    const int target = input.is_empty() ? user : find_account(domain, input);
    if (target == 0)
        return str("not_exist");
    if (target != user && !check_usage_permission(user, target, str("playrec")) &&
        !check_usage_permission(user, target, str("manrec")))
        return str("not_allowed");
    const str id(target, 0);
    const resultset rows = is_extension(target) ? tbl_recs.find_all_2col(col::recs::s, str(), col::recs::e, id)
                                                : tbl_recs.find_all_2col(col::recs::s, str(), col::recs::a, id);
    std::vector<int> list;
    for (int row : rows)
        list.push_back(row);
    const int current = value2.to_int();
    if (current == 0) {
        value2 = str(list.empty() ? 0 : list.back(), 0);
        return str("rec_play2");
    }
    // A recording just marked heard has left the list; it keeps its place
    // for this step through its neighbours in row order.
    int place = -1;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == current)
            place = int(i);
    if (place < 0) {
        size_t after = 0;
        while (after < list.size() && list[after] < current)
            after++;
        const bool marked = tbl_recs.row_exists(current) && tbl_recs.get(current, col::recs::s) == "r";
        if (!marked)
            return str("rec_play2");
        // Older neighbours start at after-1, newer ones at after.
        if (steps < 0) {
            const int64_t to = int64_t(after) + steps;
            value2 = str(to < 0 ? 0 : list[size_t(to)], 0);
        } else if (steps > 0) {
            const int64_t to = int64_t(after) + steps - 1;
            value2 = str(to >= int64_t(list.size()) ? 0 : list[size_t(to)], 0);
        }
        return str("rec_play2");
    }
    const int64_t to = int64_t(place) + steps;
    value2 = str(to < 0 || to >= int64_t(list.size()) ? 0 : list[size_t(to)], 0);
    return str("rec_play2");
}

bool recording_key(starcode_call& o, const str& key)
{
    if (o.state == "rec_play1" || o.state == "rec_play2" || o.state == "rec_play3") {
        const int k = key.at(0);
        switch (k) {
        case '#': o.mark_recording(true); o.set_state(o.step_recording(-1)); break;
        case '*': o.set_state(o.step_recording(1)); break;
        case '7': o.set_state(o.step_recording(10)); break;
        case '9': o.set_state(o.step_recording(-10)); break;
        case '8': o.mark_recording(false); o.set_state(o.step_recording(-1)); break;
        case '4': o.set_state(o.step_recording(0)); break;
        case '5': o.flag5 = str(o.flag5.is_empty() ? "true" : ""); break;
        case '6':
            o.mark_recording(true);
            o.send_recording_followup();
            o.set_state(o.step_recording(-1));
            break;
        case '1': {
            const int speed = o.value3.to_int();
            set_speed(o, !o.value3.is_empty() && speed < 0 ? speed - 1 : -1);
            break;
        }
        case '2': set_speed(o, o.value3.is_empty() || o.value3.to_int() == 1 ? 0 : 1); break;
        case '3': {
            const int speed = o.value3.to_int();
            set_speed(o, o.value3.is_empty() || speed < 2 ? 2 : speed + 1);
            break;
        }
        case '0': o.set_state(str("rec_play3")); break;
        default: break;
        }
        return true;
    }
    if (o.state == "review_rec1") {
        if (key == "1")
            o.set_state(str("review_rec2"));
        else if (key == "2")
            o.set_state(str("rec_fin"));
        else if (key == "3")
            o.set_state(str("prerec"));
        else if (key == "4") {
            o.discard_recording();
            o.set_state(str("deleted"));
        }
        return true;
    }
    if (o.state == "record") {
        if (key == "#")
            o.set_state(str("review_rec1"));
        else if (key == "*") {
            o.discard_recording();
            o.set_state(str("deleted"));
        } else if (key == "1")
            o.set_state(str("prerec"));
        return true;
    }
    if (o.state == "prerec" && key == "*") {
        o.discard_recording();
        o.set_state(str("deleted"));
        return true;
    }
    return false;
}
