// Scheduled conferences: the date and time texts people type, creation and
// its failures, PINs, call-outs, the status as the clock passes, deletion,
// and the invitations with their calendar (read back by Python's
// icalendar).
#include <cstdio>
#include <cstring>
#include <fstream>

#include "../call_test_fixture.h"
#include "core/random.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/conference/conference_schedules.h"
#include "pbx/locale/timezones.h"
#include "pbx/caller/wakeup.h"
#include "pbx/mail/email_outbox.h"
#include "support/queued_mails.h"

namespace {

constexpr int room = 27;  // conference room "80"

class conference_schedules : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_conferences.clear();
        tbl_schedules.clear();
        clear_wakeup_list();
        hold_queued_mails();
        account(room, "conferences", "80");
        conference_row = tbl_conferences.new_row(false);
        tbl_users.set(room, col::users::id, str(conference_row, 0), save::later);
        tbl_conferences.set(conference_row, col::conferences::name, str("Board room"), save::later);
        tbl_extensions.set(alice, col::extensions::email_address, str("Alice <alice@calls.example.com>; other@x"),
                           save::later);
    }
    void TearDown() override
    {
        set_random_source(nullptr);
        tbl_conferences.clear();
        tbl_schedules.clear();
        clear_wakeup_list();
        hold_queued_mails();
        call_test::TearDown();
    }
    int create(const char* start, const char* end, const char* numbers = "", const char* initiate = "false",
               const char* user = nullptr, const char* room_name = "80", const char* emails = "")
    {
        const std::string creator = user ? user : std::to_string(alice);
        return create_conference_schedule(str(creator.c_str()), str(room_name), str("3/4/2030"), str(start),
                                           str(end), str("Plan"), str(emails), str(numbers), str("false"), str(),
                                           str(), str(initiate));
    }
    int conference_row = 0;
};

std::string plain(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

void zero_bytes(void* out, size_t len)
{
    std::memset(out, 0, len);
}

std::string python(const std::string& script)
{
    std::ofstream("ical_check.py") << script;
    std::string out;
    FILE* p = popen("/usr/bin/python3 ical_check.py 2>&1", "r");
    if (p == nullptr)
        return "no python";
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    std::remove("ical_check.py");
    return out;
}

TEST_F(conference_schedules, times_people_type)
{
    const local_time now = get_localtime3(int64_t(time_ms::now().value / 1000), str("GMT"));
    struct row {
        const char* date;
        const char* time;
        int year, month, day, hour, minute, second;  // year 0: this year; all 0: invalid
    };
    const row rows[] = {
        {"3/4/25", "10:30", 2025, 3, 4, 10, 30, 0},
        {"3/4/2025", "2:05 pm", 2025, 3, 4, 14, 5, 0},
        {"3/4/2025", "2:05P", 2025, 3, 4, 14, 5, 0},
        {"3/4/2025", "14:05:30", 2025, 3, 4, 14, 5, 30},
        {"3/4/2025", "12:30 PM", 2025, 3, 4, 12, 30, 0},
        {"3/4/2025", "12:30 AM", 2025, 3, 4, 0, 30, 0},
        {"3//4//2025", "9", 2025, 3, 4, 9, 0, 0},
        {"3/4", "10:30", 0, 3, 4, 10, 30, 0},
        {"3", "10:30", 0, 0, 0, 0, 0, 0},
        {"13/4/2025", "10:30", 0, 0, 0, 0, 0, 0},
        {"3/4/2025", "24:00", 0, 0, 0, 0, 0, 0},
        {"3/4/2025", "99999999999999:00", 0, 0, 0, 0, 0, 0},
        {"3/4/2025", "", 0, 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        const uint64_t got = parse_conference_time(str("GMT"), str(r.date), str(r.time));
        const int64_t expected =
            r.month == 0 ? 0 : get_time(str("GMT"), r.year ? r.year : now.year, r.month, r.day, r.hour, r.minute, r.second);
        EXPECT_EQ(int64_t(got), expected) << r.date << " " << r.time;
    }
    EXPECT_EQ(log_count("Invalid time 3/4/2025 "), 1);
    // No date: today.
    const uint64_t today = parse_conference_time(str("GMT"), str(), str("10:30"));
    EXPECT_EQ(int64_t(today), get_time(str("GMT"), now.year, now.month, now.day, 10, 30, 0));
}

TEST_F(conference_schedules, failures_store_nothing_and_say_why)
{
    struct row {
        const char* user;
        const char* room;
        const char* start;
        const char* log_line;
    };
    const std::string alice_text = std::to_string(alice);
    const row rows[] = {
        {"0", "80", "10:00", "Creating conference: User not found"},
        {alice_text.c_str(), "nope", "10:00", "Conference room nope not found"},
        {alice_text.c_str(), "41", "10:00", "Account 41 is not a conference"},
        {alice_text.c_str(), "80", "", "Setup conference: Time specification not okay"},
        {alice_text.c_str(), "80", "25:00", "Setup conference: Time specification not okay"},
    };
    for (const row& r : rows) {
        clear_log();
        global_log.last_text = str();  // the same line twice is still logged twice
        global_log.repeat_count = 0;
        EXPECT_EQ(create(r.start, "11:00", "100", "true", r.user, r.room), 0) << r.log_line;
        EXPECT_EQ(log_count(r.log_line), 1) << r.log_line;
    }
    EXPECT_EQ(tbl_schedules.first(), 0);
    EXPECT_TRUE(wakeup_list().empty());
    EXPECT_TRUE(queued_mails().empty());
}

TEST_F(conference_schedules, pins_take_the_room_length_and_never_repeat)
{
    struct row {
        const char* length;
        int digits;
    };
    for (const row& r : {row{"", 6}, row{"3", 6}, row{"4", 4}, row{"8", 8}}) {
        tbl_conferences.set(conference_row, col::conferences::length, str(r.length), save::later);
        const int s = create("10:00", "11:00");
        ASSERT_GT(s, 0) << r.length;
        const str mpin = tbl_schedules.get(s, col::schedules::mpin);
        const str upin = tbl_schedules.get(s, col::schedules::upin);
        EXPECT_EQ(mpin.length(), r.digits);
        EXPECT_EQ(upin.length(), r.digits);
        EXPECT_NE(mpin, upin);
        EXPECT_EQ(text(tbl_schedules.get(s, col::schedules::status)), "pending");
        EXPECT_EQ(text(tbl_schedules.get(s, col::schedules::moderator)), std::to_string(alice));
    }
    // A source that always draws the same digits: the PIN in use is never
    // taken again, and after 20 draws the creation fails.
    tbl_conferences.set(conference_row, col::conferences::length, str("4"), save::later);
    set_random_source(zero_bytes);
    const int first = create("10:00", "11:00");
    EXPECT_EQ(first, 0);  // "0000" cannot be both PINs of one schedule
    EXPECT_EQ(log_count("Creating conference: No free PIN for room 80"), 1);
    EXPECT_EQ(new_conference_pin(4, str(room, 0), str()), "0000");
    const int s = tbl_schedules.new_row(false);
    tbl_schedules.set(s, col::schedules::id, str(room, 0), save::later);
    tbl_schedules.set(s, col::schedules::upin, str("0000"), save::later);
    EXPECT_EQ(new_conference_pin(4, str(room, 0), str()), "");
    EXPECT_EQ(new_conference_pin(4, str(int64_t(room) + 1, 0), str()), "0000");  // another room's PIN is free
}

TEST_F(conference_schedules, call_outs_are_armed_and_deleted_with_their_schedule)
{
    const int s = create("10:00", "11:00", " 100\t  200 ", "true");
    ASSERT_GT(s, 0);
    const int other = create("10:00", "11:00", "300", "true");
    ASSERT_GT(other, 0);
    ASSERT_EQ(wakeup_list().size(), 3u);
    const uint64_t start = tbl_schedules.get(s, col::schedules::start).to_int64();
    for (const auto& [due, element] : wakeup_list()) {
        EXPECT_EQ(due.value, start * 1000);
        EXPECT_EQ(element.kind, "conf_join");
        EXPECT_EQ(element.account, alice);
    }
    take_posted_commands();
    delete_conference_schedule(s);
    EXPECT_FALSE(tbl_schedules.row_exists(s));
    ASSERT_EQ(wakeup_list().size(), 1u);
    EXPECT_EQ(wakeup_list().begin()->second.value2, str(int64_t(other), 0));
    std::string posted;
    for (const recorded_message& m : take_posted_commands())
        posted += text(m.value);
    EXPECT_NE(posted.find("recordings/conference" + std::to_string(s) + ".wav"), std::string::npos);
    // A room of type "call" never gets call-outs; neither does "false".
    tbl_conferences.set(conference_row, col::conferences::type, str("call"), save::later);
    EXPECT_GT(create("10:00", "11:00", "400", "true"), 0);
    tbl_conferences.set(conference_row, col::conferences::type, str(), save::later);
    EXPECT_GT(create("10:00", "11:00", "500", "false"), 0);
    EXPECT_EQ(wakeup_list().size(), 1u);
    // At start-up the call-outs come back, by the room's type of then: the
    // room is no longer of type "call", so "400" is called as well.
    clear_wakeup_list();
    load_conference_schedules();
    EXPECT_EQ(wakeup_list().size(), 2u);
    tbl_conferences.set(conference_row, col::conferences::type, str("call"), save::later);
    clear_wakeup_list();
    load_conference_schedules();
    EXPECT_EQ(wakeup_list().size(), 0u);
}

TEST_F(conference_schedules, the_status_follows_the_clock)
{
    const int s = create("10:00", "11:00");
    const int backwards = create("11:00", "10:00");
    ASSERT_GT(s, 0);
    const uint64_t start = tbl_schedules.get(s, col::schedules::start).to_int64();
    const uint64_t end = tbl_schedules.get(s, col::schedules::end).to_int64();
    struct row {
        uint64_t now;
        const char* status;
        const char* backwards_status;
    };
    const row rows[] = {
        {start - 1, "pending", "pending"},
        {start, "pending", "pending"},
        {start + 1, "underway", "pending"},
        {end, "underway", "pending"},  // the other's start: nothing changes on it
        {end + 1, "expired", "expired"},
        // Beyond 2106: the tick does not wrap at 32 bits.
        {uint64_t(1) << 33, "expired", "expired"},
    };
    for (const row& r : rows) {
        update_conference_status_at(r.now);
        EXPECT_EQ(text(tbl_schedules.get(s, col::schedules::status)), r.status) << r.now;
        EXPECT_EQ(text(tbl_schedules.get(backwards, col::schedules::status)), r.backwards_status) << r.now;
    }
}

TEST_F(conference_schedules, invitations_carry_one_calendar_per_invitee)
{
    const int s = create("10:00", "11:00", "", "false", nullptr, "80", "40;guest@outside.example; nobody ;41");
    ASSERT_GT(s, 0);
    EXPECT_EQ(log_count("nobody is neither a user nor a valid email address. Not sending the conf invitation"), 1);
    EXPECT_EQ(log_count("41 does not have a valid email address. Not sending the conf invitation"), 1);
    ASSERT_EQ(queued_mails().size(), 2u);
    EXPECT_EQ(queued_mails()[0].to, "<alice@calls.example.com>");
    EXPECT_EQ(queued_mails()[1].to, "<guest@outside.example>");
    for (size_t i = 0; i < 2; i++) {
        const queued_mail m = queued_mails()[i];
        EXPECT_EQ(m.type, "text/html");
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].name, "calendar.ics");
        EXPECT_EQ(m.attachments[0].type, "text/calendar; method=REQUEST; charset=\"utf-8\"");
        std::ofstream("calendar" + std::to_string(i) + ".ics", std::ios::binary) << text(m.attachments[0].content);
    }
    const std::string said = python(R"(
import icalendar
uids = set()
for name in ("calendar0.ics", "calendar1.ics"):
    cal = icalendar.Calendar.from_ical(open(name, "rb").read())
    event = cal.walk("VEVENT")[0]
    uids.add(str(event["UID"]))
    print(cal["METHOD"], str(event["ORGANIZER"]),
          sorted((str(a), a.params["ROLE"]) for a in event["ATTENDEE"]))
print(len(uids), len(uids.pop()))
)");
    EXPECT_EQ(said,
              "REQUEST MAILTO:alice@calls.example.com [('MAILTO:41', 'REQ-PARTICIPANT'), "
              "('MAILTO:alice@calls.example.com', 'CHAIR'), ('MAILTO:guest@outside.example', 'REQ-PARTICIPANT'), "
              "('MAILTO:nobody', 'REQ-PARTICIPANT')]\n"
              "REQUEST MAILTO:alice@calls.example.com [('MAILTO:41', 'REQ-PARTICIPANT'), "
              "('MAILTO:alice@calls.example.com', 'CHAIR'), ('MAILTO:guest@outside.example', 'REQ-PARTICIPANT'), "
              "('MAILTO:nobody', 'REQ-PARTICIPANT')]\n"
              "1 32\n");
    std::remove("calendar0.ics");
    std::remove("calendar1.ics");
    // The download: PUBLISH, no attendees.
    const std::string published = text(build_conference_calendar(s));
    EXPECT_NE(published.find("METHOD:PUBLISH\r\n"), std::string::npos);
    EXPECT_EQ(published.find("ATTENDEE"), std::string::npos);
}

TEST(conference_calendar, texts_survive_a_calendar_reader)
{
    EXPECT_EQ(format_ical_utc_time(str("0")), "19700101T000000Z");
    EXPECT_EQ(escape_ical_text(str("a,b;c\\d\r\ne")), "a\\,b\\;c\\\\d\\ne");
    const std::string long_word(130, 'x');
    const std::string folded = plain(escape_ical_text(str(long_word.c_str())));
    EXPECT_EQ(folded, long_word.substr(0, 60) + "\r\n " + long_word.substr(60, 60) + "\r\n " + long_word.substr(120));
    // A name with ";", "," and a line break, long enough to fold at blanks
    // and without one, comes back whole as one SUMMARY.
    const std::string name = "Budget; Q3, review\nsecond line " + std::string(70, 'y') + " and more words to fold here";
    std::ofstream("summary.ics", std::ios::binary)
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:1\r\nSUMMARY:"
        << plain(escape_ical_text(str(name.c_str()))) << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    std::ofstream("expected.txt", std::ios::binary) << name;
    const std::string said = python(R"(
import icalendar
cal = icalendar.Calendar.from_ical(open("summary.ics", "rb").read())
events = cal.walk("VEVENT")
print(len(events), str(events[0]["SUMMARY"]) == open("expected.txt").read())
)");
    EXPECT_EQ(said, "1 True\n");
    std::remove("summary.ics");
    std::remove("expected.txt");
}

}  // namespace
