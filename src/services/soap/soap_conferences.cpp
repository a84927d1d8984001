// See soap_conferences.h.
#include "services/soap/soap_conferences.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/conference/conference_schedules.h"
#include "pbx/caller/wakeup.h"
#include "net/connection/web_sessions.h"
#include "services/soap/soap_accounts.h"
#include "services/soap/soap_frame.h"

namespace {

// The fields of the three operations; "Id" as read.
struct booking_request {
    str domain_name, extension, id_text, room, date, start, end, participants, numbers, initiate, record, name;
    int id = 0;
};

booking_request read_booking(const str& inner)
{
    booking_request r;
    soap_read_fields(inner,
                     {{"Domain", &r.domain_name},
                      {"Extension", &r.extension},
                      {"Id", &r.id_text},
                      {"Room", &r.room},
                      {"Date", &r.date},
                      {"StartTime", &r.start},
                      {"EndTime", &r.end},
                      {"Participants", &r.participants},
                      {"Numbers", &r.numbers},
                      {"Initiate", &r.initiate},
                      {"Record", &r.record},
                      {"Name", &r.name}},
                     true);
    // A booking number out of range names no booking (a wrapped one would
    // name another): read as none.
    if (!soap_read_number(r.id_text, r.id))
        r.id = 0;
    return r;
}

// The moderator: the account that carries Extension exactly as given in
// the domain, when the session may act for it; 0 (logged) otherwise.
int find_moderator(const booking_request& r, int domain, const web_session& session, bool modify)
{
    const int alias =
        tbl_user_alias.find_first_2col(col::user_alias::domain, str(domain, 0), col::user_alias::name, r.extension);
    const int moderator = alias == 0 ? 0 : tbl_user_alias.get(alias, col::user_alias::user).to_int();
    if (moderator == 0) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format(alias != 0 && modify ? "Schedule Conf: Could not find extension %s in domain %s"
                                                    : "Schedule Conf: Could not find %s@%s",
                               format_arg_str(r.extension), format_arg_str(r.domain_name)));
        return 0;
    }
    if (!soap_session_may_act(session, domain, moderator)) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("Schedule Conf: No permission to act for %s@%s", format_arg_str(r.extension),
                               format_arg_str(r.domain_name)));
        return 0;
    }
    return moderator;
}

// The domain and moderator of a change or cancellation of booking Id, and
// whether the booking exists; false (logged) when any of them fails.
bool find_booking(const str& inner, const booking_request& r, const web_session& session, bool modify,
                  int& domain, int& moderator)
{
    if (r.id == 0 || r.domain_name.is_empty() || r.extension.is_empty()) {
        soap_log(5, str("Invalid SOAP message or wrong schedule id"), inner);
        return false;
    }
    domain = soap_find_domain(r.domain_name, "Wrong domain %s");
    if (domain == 0)
        return false;
    moderator = find_moderator(r, domain, session, modify);
    if (moderator == 0)
        return false;
    if (!tbl_schedules.row_exists(r.id)) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format(modify ? "Schedule Conf: Could not find id %d in domain %s"
                                      : "Schedule Conf: Could not find %d at domain %s",
                               format_arg_int(r.id), format_arg_str(r.domain_name)));
        return false;
    }
    // Another moderator's booking is left alone without a word.
    return tbl_schedules.get(r.id, col::schedules::moderator).to_int() == moderator;
}

// A room the booking may move to: a conference room none of whose
// bookings uses one of this booking's PINs (two equal PINs in one room
// would let a participant into the other booking, or in as moderator).
bool may_move_to_room(int id, int room)
{
    if (room == 0 || !tbl_users.get(room, col::users::type).equals("conferences"))
        return false;
    const str room_id(room, 0);
    for (const str& pin : {tbl_schedules.get(id, col::schedules::upin), tbl_schedules.get(id, col::schedules::mpin)})
        if (!pin.is_empty() && conference_pin_in_use(room_id, pin))
            return false;
    return true;
}

} // namespace

str soap_schedule_conference(web_session& session, const str& inner)
{
    const booking_request r = read_booking(inner);
    const char* answer = "ScheduleConferenceResponse";
    if (!soap_require(inner, {&r.domain_name, &r.extension, &r.room, &r.start, &r.end, &r.participants}))
        return soap_answer(answer, soap_tag("Index", str("0")));
    const int domain = soap_find_domain(r.domain_name, "Wrong domain %s");
    const int moderator = domain == 0 ? 0 : find_moderator(r, domain, session, false);
    if (moderator == 0)
        return soap_answer(answer, soap_tag("Index", str("0")));
    const int row = create_conference_schedule(str(moderator, 0), r.room, r.date, r.start, r.end, r.name,
                                               r.participants, r.numbers, r.record, str("no_mod"),
                                               str("no_change"), r.initiate);
    return soap_answer(answer, soap_tag("Index", str(row, 0)));
}

str soap_delete_conference(web_session& session, const str& inner)
{
    const booking_request r = read_booking(inner);
    int domain = 0, moderator = 0;
    if (find_booking(inner, r, session, false, domain, moderator))
        delete_conference_schedule(r.id);
    return soap_answer("DeleteConferenceResponse", soap_tag("Index", str(r.id, 0)));
}

str soap_modify_conference(web_session& session, const str& inner)
{
    const booking_request r = read_booking(inner);
    const str result = soap_answer("ModifyConferenceResponse", soap_tag("Index", str(r.id, 0)));
    int domain = 0, moderator = 0;
    if (!find_booking(inner, r, session, true, domain, moderator))
        return result;

    const uint64_t old_start = uint64_t(tbl_schedules.get(r.id, col::schedules::start).to_int64());
    const uint64_t old_end = uint64_t(tbl_schedules.get(r.id, col::schedules::end).to_int64());
    const str zone = get_account_timezone(moderator);
    const uint64_t start = r.start.is_empty() ? old_start : parse_conference_time(zone, r.date, r.start);
    const uint64_t end = r.end.is_empty() ? old_end : parse_conference_time(zone, r.date, r.end);
    // A time that cannot be read would move the booking to 1970.
    if (start == 0 || end == 0) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("Schedule Conf: Could not read the times for id %d", format_arg_int(r.id)));
        return result;
    }
    const bool times_changed = start != old_start || end != old_end;

    // The call-outs follow the booking: moved with its start, dropped when
    // calling out is switched off, added when it is switched on.
    const bool initiating = tbl_schedules.get(r.id, col::schedules::initiate_call).equals("true");
    bool removed = false;
    if (initiating && (times_changed || r.initiate.equals("false"))) {
        remove_wakeup_elements(moderator, str("conf_join"), r.id);
        removed = true;
    }
    if ((r.initiate.equals("true") && (!initiating || removed)) || (r.initiate.is_empty() && removed)) {
        const str numbers = r.numbers.is_empty() ? tbl_schedules.get(r.id, col::schedules::numbers) : r.numbers;
        add_conference_call_outs(r.id, moderator, start, numbers);
    }

    if (!r.name.is_empty())
        tbl_schedules.set(r.id, col::schedules::name, r.name, save::now_and_notify);
    if (!r.room.is_empty()) {
        const int room = find_account(domain, r.room);
        if (room != tbl_schedules.get(r.id, col::schedules::id).to_int()) {
            if (may_move_to_room(r.id, room))
                tbl_schedules.set(r.id, col::schedules::id, str(room, 0), save::now_and_notify);
            else if (is_log_enabled(fac_soap, 5))
                soap_log(5, format("Schedule Conf: Cannot move id %d to room %s", format_arg_int(r.id),
                                   format_arg_str(r.room)));
        }
    }
    if (times_changed) {
        tbl_schedules.set(r.id, col::schedules::start, str(int64_t(start), 0), save::now_and_notify);
        tbl_schedules.set(r.id, col::schedules::end, str(int64_t(end), 0), save::now_and_notify);
    }
    if (!r.record.is_empty())
        tbl_schedules.set(r.id, col::schedules::record, r.record, save::now_and_notify);
    if (!r.initiate.is_empty())
        tbl_schedules.set(r.id, col::schedules::initiate_call, r.initiate, save::now_and_notify);
    if (!r.participants.is_empty()) {
        tbl_schedules.set(r.id, col::schedules::emails, r.participants, save::now_and_notify);
        send_conference_invitations(r.id);
    }
    return result;
}
