#include "pbx/conference/conference_schedules.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/timezones.h"
#include "pbx/caller/wakeup.h"
#include "server/media_file_commands.h"
#include "system/resource_usage.h"

namespace {

// Decimal after leading blanks, optional sign, up to the first non-digit;
// values beyond any field's range read as -1 (invalid, never wrapped).
int64_t leading_number(const str& text)
{
    int i = 0;
    while (i < text.length() && (text.at(i) == ' ' || text.at(i) == '\t'))
        i++;
    bool negative = false;
    if (i < text.length() && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; i++) {
        value = value * 10 + (text.at(i) - '0');
        if (value > 1000000)
            return -1;
    }
    return negative ? -value : value;
}

uint64_t seconds_of(const str& text)
{
    const int64_t value = text.to_int64();
    return value > 0 ? uint64_t(value) : 0;
}

bool ends_with_letters(const str& text, const char* two, char one)
{
    const str upper = text.to_upper();
    return (upper.length() >= 2 && upper.substr_from(upper.length() - 2) == two) ||
           (upper.length() >= 1 && upper.at(upper.length() - 1) == one);
}

// The room's "conferences" row through its account.
int room_conference_row(int room_account)
{
    return tbl_users.get(room_account, col::users::id).to_int();
}

str room_type(int room_account)
{
    const int row = room_conference_row(room_account);
    return row > 0 && tbl_conferences.row_exists(row) ? tbl_conferences.get(row, col::conferences::type) : str();
}

void creation_failed(int domain, const str& text)
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, "%s", format_arg_str(text));
}

}  // namespace

bool conference_pin_in_use(const str& room, const str& pin)
{
    for (int s : tbl_schedules.find_all(col::schedules::id, room))
        if (tbl_schedules.get(s, col::schedules::upin) == pin || tbl_schedules.get(s, col::schedules::mpin) == pin)
            return true;
    return false;
}

void add_conference_call_outs(int schedule, int moderator, uint64_t start, const str& numbers)
{
    const int domain = get_account_domain(moderator);
    for (int i = 0;; i++) {
        const str item = numbers.word(i, str(" ")).trim(str(" \t\r\n"));
        if (item.is_empty()) {
            if (numbers.word(i, str(" ")).is_empty())
                break;
            continue;
        }
        add_wakeup_element(time_ms(start * 1000), moderator, str("conf_join"), normalize_dialed_number(domain, item),
                           str(int64_t(schedule), 0));
    }
}

uint64_t parse_conference_time(const str& zone, const str& date, const str& time)
{
    const local_time now = get_localtime3(int64_t(time_ms::now().value / 1000), zone);
    str date_text = date;
    if (date_text.is_empty())
        date_text = format("%d/%d/%d", format_arg_int(now.month), format_arg_int(now.day), format_arg_int(now.year));
    if (time.is_empty()) {
        PBX_LOG(fac_app, 5, "Invalid time %s %s", format_arg_str(date), format_arg_str(time));
        return 0;
    }
    int64_t year = leading_number(date_text.field(2, '/'));
    if (year == 0)
        year = now.year;
    else if (year >= 1 && year <= 99)
        year += 2000;
    int64_t month = 0, day = 0;
    if (!date_text.field(1, '/').is_empty()) {
        month = leading_number(date_text.field(0, '/'));
        day = leading_number(date_text.field(1, '/'));
    }
    int64_t hour = leading_number(time.field(0, ':'));
    const int64_t minute = leading_number(time.field(1, ':'));
    const int64_t second = leading_number(time.field(2, ':'));
    // 12 PM is noon and 12 AM midnight, as people read a twelve-hour clock.
    if (ends_with_letters(time, "PM", 'P')) {
        if (hour >= 1 && hour <= 11)
            hour += 12;
    } else if (ends_with_letters(time, "AM", 'A')) {
        if (hour == 12)
            hour = 0;
    }
    auto out_of = [](int64_t v, int64_t low, int64_t high) { return v < low || v > high; };
    if (out_of(year, 2000, 2099) || out_of(month, 1, 12) || out_of(day, 1, 31) || out_of(hour, 0, 23) ||
        out_of(minute, 0, 59) || out_of(second, 0, 59))
        return 0;
    const int64_t t = get_time(zone, int(year), int(month), int(day), int(hour), int(minute), int(second));
    return t > 0 ? uint64_t(t) : 0;
}

int conference_pin_length(const str& length_text)
{
    int length = length_text.is_integer() && length_text.length() <= 3 ? length_text.to_int() : 0;
    if (length <= 3)
        length = 6;
    if (length > 32)
        length = 32;  // a typing error in the room's settings, not a PIN anyone could enter
    return length;
}

str new_conference_pin(int length, const str& room, const str& avoid)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        str pin;
        for (int i = 0; i < length; i++)
            pin += char('0' + random_below(10));
        if (pin != avoid && !conference_pin_in_use(room, pin))
            return pin;
    }
    return str();
}

int create_conference_schedule(const str& user, const str& room, const str& date, const str& start,
                               const str& end, const str& name, const str& emails, const str& numbers,
                               const str& record, const str& mod_enter, const str& mod_exit,
                               const str& initiate_call)
{
    const int creator = user.is_integer() && user.length() <= 9 ? user.to_int() : 0;
    const int domain = creator > 0 ? get_account_domain(creator) : 0;
    if (creator <= 0 || !tbl_users.row_exists(creator)) {
        creation_failed(domain, str("Creating conference: User not found"));
        return 0;
    }
    const int room_account = find_account(domain, room);
    if (room_account <= 0) {
        creation_failed(domain, format("Conference room %s not found", format_arg_str(room)));
        return 0;
    }
    if (tbl_users.get(room_account, col::users::type) != "conferences") {
        creation_failed(domain, format("Account %s is not a conference", format_arg_str(room)));
        return 0;
    }
    const int conference_row = room_conference_row(room_account);
    const str length_text =
        conference_row > 0 && tbl_conferences.row_exists(conference_row)
            ? tbl_conferences.get(conference_row, col::conferences::length)
            : str();
    const int length = conference_pin_length(length_text);
    const str room_id(int64_t(room_account), 0);
    const str mpin = new_conference_pin(length, room_id, str());
    const str upin = mpin.is_empty() ? str() : new_conference_pin(length, room_id, mpin);
    if (mpin.is_empty() || upin.is_empty()) {
        creation_failed(domain, format("Creating conference: No free PIN for room %s", format_arg_str(room)));
        return 0;
    }
    const str zone = get_account_timezone(creator);
    const uint64_t start_time = parse_conference_time(zone, date, start);
    const uint64_t end_time = parse_conference_time(zone, date, end);
    if (start_time == 0 || end_time == 0) {
        creation_failed(domain, str("Setup conference: Time specification not okay"));
        return 0;
    }
    const int row = tbl_schedules.new_row(false);
    if (row == 0)
        return 0;
    tbl_schedules.set(row, col::schedules::id, room_id, save::later);
    tbl_schedules.set(row, col::schedules::name, name, save::later);
    tbl_schedules.set(row, col::schedules::upin, upin, save::later);
    tbl_schedules.set(row, col::schedules::mpin, mpin, save::later);
    tbl_schedules.set(row, col::schedules::start, str(int64_t(start_time), 0), save::later);
    tbl_schedules.set(row, col::schedules::end, str(int64_t(end_time), 0), save::later);
    tbl_schedules.set(row, col::schedules::moderator, str(int64_t(creator), 0), save::later);
    tbl_schedules.set(row, col::schedules::emails, emails, save::later);
    tbl_schedules.set(row, col::schedules::numbers, numbers, save::later);
    tbl_schedules.set(row, col::schedules::record, record, save::later);
    tbl_schedules.set(row, col::schedules::mod_enter, mod_enter, save::later);
    tbl_schedules.set(row, col::schedules::mod_exit, mod_exit, save::later);
    tbl_schedules.set(row, col::schedules::initiate_call, initiate_call, save::later);
    tbl_schedules.set(row, col::schedules::status, str("pending"), save::now);
    send_conference_invitations(row);
    if (initiate_call == "true" && room_type(room_account) != "call")
        add_conference_call_outs(row, creator, start_time, numbers);
    return row;
}

void load_conference_schedules()
{
    const uint64_t now = time_ms::now().value / 1000;
    for (int row : tbl_schedules.find_all(col::schedules::initiate_call, str("true"))) {
        const int room_account = tbl_schedules.get(row, col::schedules::id).to_int();
        if (room_type(room_account) == "call")
            continue;
        // A booking that is over calls nobody in at every restart.
        const str end = tbl_schedules.get(row, col::schedules::end);
        if (!end.is_empty() && seconds_of(end) < now)
            continue;
        add_conference_call_outs(row, tbl_schedules.get(row, col::schedules::moderator).to_int(),
                      seconds_of(tbl_schedules.get(row, col::schedules::start)),
                      tbl_schedules.get(row, col::schedules::numbers));
    }
}

void update_conference_status_at(uint64_t now)
{
    for (int row = tbl_schedules.first(); row != 0; row = tbl_schedules.next(row)) {
        const str start_text = tbl_schedules.get(row, col::schedules::start);
        const str end_text = tbl_schedules.get(row, col::schedules::end);
        if (start_text.is_empty() || end_text.is_empty())
            continue;
        const uint64_t start = seconds_of(start_text), end = seconds_of(end_text);
        // Nothing changes before the start or on it, also for a schedule
        // whose end lies before its start.
        if (now <= start)
            continue;
        if (start < now && now < end)
            tbl_schedules.set(row, col::schedules::status, str("underway"), save::now);
        else if (end < now)
            tbl_schedules.set(row, col::schedules::status, str("expired"), save::now);
    }
}

void update_conference_status()
{
    resource_usage_scope scope("Update conference status");
    update_conference_status_at(time_ms::now().value / 1000);
}

void delete_conference_schedule(int schedule)
{
    if (!tbl_schedules.row_exists(schedule))
        return;
    const int room_account = tbl_schedules.get(schedule, col::schedules::id).to_int();
    const str mpin = tbl_schedules.get(schedule, col::schedules::mpin);
    // The recording is named after the schedule's row (never its PIN, which
    // another room or tenant may share).
    if (!mpin.is_empty())
        delete_media_file(get_account_domain(room_account), conference_recording_path(schedule), false);
    if (tbl_schedules.get(schedule, col::schedules::initiate_call) == "true")
        remove_wakeup_elements(tbl_schedules.get(schedule, col::schedules::moderator).to_int(), str("conf_join"),
                               schedule);
    tbl_schedules.delete_row(schedule);
}
