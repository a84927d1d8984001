// The statistics of the queues: the JSON of a day with its answer cache,
// the agents' availability, the report's variables in text and HTML and the
// rows of the queue view, on fixed records and a fixed clock.
#include "pbx/acd/acd_statistics.h"

#include "../caller/caller_call_fixture.h"
#include "core/time_text.h"
#include "pbx/account/account_names.h"
#include "pbx/acd/acd_call.h"
#include "pbx/locale/display_text.h"
#include "core/encodings.h"

namespace {

// 2026-12-14 00:00:00 UTC; the domain has no zone, so local is UTC.
constexpr uint64_t day_start = 1797206400;

time_ms at(uint64_t seconds_into_day, uint64_t ms = 0) { return time_ms((day_start + seconds_into_day) * 1000 + ms); }

class acd_statistics : public caller_call_fixture {
protected:
    static constexpr int queue = 60;  // "70"

    void SetUp() override
    {
        caller_call_fixture::SetUp();
        reset();
        account(queue, "acds", "70");
        tbl_acds.set(queue, col::acds::all_agents, str("40 41"), save::later);
        tbl_acds.set(queue, col::acds::jump, str("41"), save::later);
    }
    void TearDown() override
    {
        reset();
        caller_call_fixture::TearDown();
    }
    static void reset()
    {
        tbl_acds.clear();
        tbl_login.clear();
        acd_containers().user_logged_into.clear();
        acd_containers().acd_cache.clear();
    }
    struct record {
        const char* day;
        const char* start;
        int di, dr, dt, dh, dl;
        const char* agent;
        const char* from;
        const char* reason;
        const char* missed;
        const char* cid;
    };
    void add_record(const record& r, int acd = queue)
    {
        const int row = tbl_cdri.new_row(false);
        const auto put = [&](const str& column, const str& value) { tbl_cdri.set(row, column, value, false); };
        put(col::cdri::ds, str(r.day));
        put(col::cdri::u, str(acd, 0));
        put(col::cdri::s, str(r.start));
        put(col::cdri::di, str(r.di, 0));
        put(col::cdri::dr, str(r.dr, 0));
        put(col::cdri::dt, str(r.dt, 0));
        put(col::cdri::dh, str(r.dh, 0));
        put(col::cdri::dl, str(r.dl, 0));
        put(col::cdri::e, str(r.agent));
        put(col::cdri::f, str(r.from));
        put(col::cdri::t, str("<sip:70@calls.example.com>"));
        put(col::cdri::r, str(r.reason));
        put(col::cdri::im, str(r.missed));
        put(col::cdri::cid, str(r.cid));
    }
    void login_row(int agent, const char* kind, bool available, time_ms t)
    {
        const int row = tbl_login.new_row(false);
        tbl_login.set(row, col::login::e, str(agent, 0), false);
        tbl_login.set(row, col::login::g, str(queue, 0), false);
        tbl_login.set(row, col::login::r, str(kind), false);
        tbl_login.set(row, col::login::a, str(available ? "true" : "false"), false);
        tbl_login.set(row, col::login::t, format_seconds_ms(t), false);
    }
    // The day of the tests: an answered call, an anonymous caller sent
    // away, a call that ended with a callback (counted as other), one of
    // the day before and one whose call was not to be logged.
    void day_of_records()
    {
        add_record({"20261214", "1797238800.250", 1500, 4400, 65000, 0, 2000, "20",
                    "<sip:+12125550100@calls.example.com>", "", "21", "c1"});
        add_record({"20261214", "1797238700.000", 3000, 0, 0, 0, 0, "", "<sip:+12125550101@calls.example.com>", "ra",
                    "", "c2"});
        add_record({"20261214", "1797242400.000", 0, 10000, 0, 0, 0, "20", "<sip:+12125550102@calls.example.com>",
                    "cb", "21", "c3"});
        add_record({"20261213", "1797152400.000", 0, 0, 9000, 0, 0, "20", "<sip:+12125550104@calls.example.com>", "",
                    "", "c4"});
        add_record({"20261214", "1797250000.000", 0, 0, 0, 0, 0, "", "<sip:+12125550105@calls.example.com>", "rw",
                    "", "c5"});
        const int cdr = tbl_cdr.new_row(false);
        tbl_cdr.set(cdr, col::cdr::d, str(domain, 0), false);
        tbl_cdr.set(cdr, col::cdr::i, str("c5"), false);
        tbl_cdr.set(cdr, col::cdr::n, str("true"), false);
        // The same Call-ID in another domain is that domain's call.
        const int other = tbl_cdr.new_row(false);
        tbl_cdr.set(other, col::cdr::d, str(domain + 1, 0), false);
        tbl_cdr.set(other, col::cdr::i, str("c1"), false);
        tbl_cdr.set(other, col::cdr::n, str("true"), false);
        // Alice away from 10:00 to 10:30, Bob logged out at 17:00.
        login_row(alice, "login", false, at(36000));
        login_row(alice, "login", true, at(37800));
        login_row(bob, "login", false, at(61200));
    }
    static resultset one(int row) { return resultset(row); }
    static std::string dn(int account) { return text(format_display_name(account)); }
};

TEST_F(acd_statistics, the_json_of_a_day_counts_calls_agents_and_availability)
{
    day_of_records();
    const int waiting = new_call("acd", "<sip:+12125550103@calls.example.com>", "<sip:70@calls.example.com>");
    tbl_cobjs.set(waiting, col::cobjs::iu, str(queue, 0), save::later);
    tbl_cobjs.set(waiting, col::cobjs::ia, str(bob, 0), save::later);
    tbl_cobjs.set(waiting, col::cobjs::i7, str("1797278000.000"), save::later);
    const int hidden = new_call("acd");
    tbl_cobjs.set(hidden, col::cobjs::iu, str(queue, 0), save::later);
    tbl_cobjs.set(hidden, col::cobjs::nolog, str("true"), save::later);

    const str json = acd_statistics_json(domain, one(queue), str("20261214"), at(72000), at(0), at(86400));
    const std::string expected =
        "{\"acds\":{\"70\":{\"managers\":[],\"redirect\":{\"waiting\":0,\"ringing\":0,\"anonymous\":1},"
        "\"hangup\":{\"waiting\":0,\"ringing\":0},\"exit\":{\"user\":0,\"admin\":0,\"max-calls\":0,"
        "\"application\":0,\"other\":1},\"duration\":{\"sum\":{\"ivr\":2,\"ring\":4,\"talk\":65,\"hold\":0,"
        "\"idle\":2},\"average\":{\"ivr\":2,\"ring\":4,\"talk\":65,\"hold\":0,\"idle\":2}},\"calls\":{\"count\":3,"
        "\"completed\":2}}},"
        "\"agents\":[{\"account\":\"40\",\"name\":\"" +
        dn(alice) +
        "\",\"dnd\":false,\"login\":true,\"jumpin\":false,\"work\":{\"begin\":1797206400.000,\"end\":1797292800.000,"
        "\"now\":1797278400.000,\"segments\":[[1797242400.000,1797244200.000]]},\"calls\":1,\"missed\":0,"
        "\"duration\":{\"talk\":65,\"hold\":0,\"idle\":2},\"average\":{\"talk\":65,\"hold\":0,\"idle\":2}},"
        "{\"account\":\"41\",\"name\":\"" +
        dn(bob) +
        "\",\"dnd\":false,\"login\":true,\"jumpin\":true,\"work\":{\"begin\":1797206400.000,\"end\":1797292800.000,"
        "\"now\":1797278400.000,\"segments\":[],\"since\":1797267600.000},\"calls\":0,\"missed\":2,"
        "\"duration\":{\"talk\":0,\"hold\":0,\"idle\":0},\"average\":{\"talk\":0,\"hold\":0,\"idle\":0}}],"
        "\"current\":[{\"start\":\"1797278000.000\",\"from\":\"<sip:+12125550103@calls.example.com>\","
        "\"acd\":\"70\",\"agent\":\"41\"}],"
        "\"history\":[{\"start\":\"1797238700.000\",\"from\":\"<sip:+12125550101@calls.example.com>\","
        "\"duration\":0,\"agent\":\"\"},{\"start\":\"1797238800.250\",\"from\":"
        "\"<sip:+12125550100@calls.example.com>\",\"duration\":65,\"agent\":\"40\"},{\"start\":\"1797242400.000\","
        "\"from\":\"<sip:+12125550102@calls.example.com>\",\"duration\":0,\"agent\":\"40\"}]}";
    EXPECT_EQ(text(json), expected);
    EXPECT_EQ(log_count("Don't count redirect reason cb"), 1);
    // Asked with a second number that is no queue, nobody may jump in, the
    // login flag means "in any queue" and the waiting call stays listed.
    resultset two = one(queue);
    two.insert(alice);
    const std::string both =
        text(acd_statistics_json(domain, two, str("20261214"), at(72000), at(0), at(86400)));
    EXPECT_EQ(both.find("\"jumpin\":true"), std::string::npos);
    EXPECT_NE(both.find("\"current\":[{\"start\":\"1797278000.000\""), std::string::npos);
    EXPECT_NE(both.find("\"calls\":{\"count\":3,\"completed\":2}"), std::string::npos);
}

TEST_F(acd_statistics, an_identical_request_within_nine_seconds_gets_the_cached_answer)
{
    day_of_records();
    const str day("20261214");
    const str first = acd_statistics_json(domain, one(queue), day, at(72000), at(0), at(86400));
    add_record({"20261214", "1797260000.000", 0, 0, 0, 0, 0, "", "<sip:1@x>", "hw", "", "c9"});
    struct row {
        uint64_t ms_later;
        const char* acd_day;
        bool same_acds;
        bool cached;
    } const rows[] = {
        {9000, "20261214", true, true},
        {9999, "20261214", true, true},
        {5000, "20261213", true, false},
        {5000, "20261214", false, false},
        {10000, "20261214", true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ms_later);
        resultset acds = one(queue);
        if (!r.same_acds)
            acds.insert(alice);
        const str answer =
            acd_statistics_json(domain, acds, str(r.acd_day), time_ms(at(72000).value + r.ms_later), at(0), at(86400));
        EXPECT_EQ(answer == first, r.cached);
    }
    // Storing an answer drops the ones too old to be used again.
    EXPECT_LE(acd_containers().acd_cache[domain].size(), 3u);
    acd_clear_cache(domain);
    EXPECT_EQ(acd_containers().acd_cache.count(domain), 0u);
}

TEST_F(acd_statistics, the_history_keeps_the_first_thousand_records_and_the_count_all)
{
    for (int i = 0; i < 1200; i++) {
        const std::string start = std::to_string(1797210000 + (1199 - i)) + ".000";
        add_record({"20261214", start.c_str(), 0, 0, 0, 0, 0, "", "<sip:1@x>", "rw", "", "c"});
    }
    const std::string json =
        text(acd_statistics_json(domain, one(queue), str("20261214"), at(72000), at(0), at(86400)));
    size_t entries = 0;
    for (size_t p = json.find("\"history\":["); (p = json.find("{\"start\":", p + 1)) != std::string::npos;)
        entries++;
    EXPECT_EQ(entries, 1000u);
    EXPECT_NE(json.find("\"calls\":{\"count\":1200,\"completed\":0}"), std::string::npos);
    // The first rows inserted start latest; the earliest kept is the
    // thousandth row, and the list is in start order.
    EXPECT_NE(json.find("\"history\":[{\"start\":\"1797210200.000\""), std::string::npos);
}

TEST_F(acd_statistics, availability_covers_logouts_and_do_not_disturb_within_the_day)
{
    struct event {
        const char* kind;
        bool available;
        int64_t seconds;  // from the day start; negative: the day before
    };
    struct row {
        const char* name;
        std::vector<event> events;
        int64_t now;
        const char* json_tail;
    } const rows[] = {
        {"login 9-17, asked at 20:00", {{"login", true, 32400}, {"login", false, 61200}}, 72000,
         "\"segments\":[],\"since\":1797267600.000}"},
        {"the same asked the next day", {{"login", true, 32400}, {"login", false, 61200}}, 90000,
         "\"segments\":[[1797267600.000,1797292800.000]]}"},
        {"logged out since yesterday", {{"login", false, -3600}}, 72000, "\"segments\":[]}"},
        {"dnd 10:00-10:30", {{"login", true, 30000}, {"dnd", false, 36000}, {"dnd", true, 37800}}, 72000,
         "\"segments\":[[1797242400.000,1797244200.000]]}"},
        {"out over midnight", {{"login", false, -3600}, {"login", true, 3600}}, 72000,
         "\"segments\":[[1797206400.000,1797210000.000]]}"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tbl_login.clear();
        for (const event& e : r.events)
            login_row(alice, e.kind, e.available, time_ms(uint64_t(int64_t(day_start) + e.seconds) * 1000));
        const std::string json = text(format_agent_availability_json(alice, at(uint64_t(r.now)), at(0), at(86400)));
        EXPECT_EQ(json, "{\"begin\":1797206400.000,\"end\":1797292800.000,\"now\":" +
                            text(format_seconds_ms(at(uint64_t(r.now)))) + "," + r.json_tail);
    }
}

TEST_F(acd_statistics, small_texts_of_durations_and_minutes)
{
    const struct {
        int64_t seconds;
        const char* text;
    } durations[] = {{0, ""}, {59, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {90000, "25:00:00"}};
    for (const auto& d : durations)
        EXPECT_EQ(text(acd_duration_text(d.seconds)), d.text) << d.seconds;
    const struct {
        int minutes;
        bool twelve;
        const char* text;
    } minutes[] = {{0, false, "00:00"},    {1440, false, "24:00"},  {0, true, "12:00A"},   {719, true, "11:59A"},
                   {720, true, "12:00P"},  {780, true, " 1:00P"},   {61, true, " 1:01A"}};
    for (const auto& m : minutes)
        EXPECT_EQ(text(acd_minute_of_day_text(m.minutes, m.twelve)), m.text) << m.minutes;
}

TEST_F(acd_statistics, the_report_describes_the_day_thirty_minutes_back_in_text_and_html)
{
    day_of_records();
    const std::string from0 = text(format_party_text(str("<sip:+12125550100@calls.example.com>"), domain, str()));
    const std::string from1 = text(format_party_text(str("<sip:+12125550101@calls.example.com>"), domain, str()));
    const std::string from2 = text(format_party_text(str("<sip:+12125550102@calls.example.com>"), domain, str()));
    const std::string to_none = text(format_party_text(str("<sip:70@calls.example.com>"), domain, str()));
    const std::string to_alice = text(format_party_text(str("<sip:70@calls.example.com>"), domain, str("40")));

    acd_report_variables txt;
    acd_statistics_report(queue, txt, 1, str("txt"), time_ms((day_start + 86400 + 600) * 1000));
    EXPECT_EQ(text(txt[str("date")]), "14.12.2026");
    EXPECT_EQ(text(txt[str("calls")]), from1 + "\t" + to_none + "\t 8:58\t\t00:03\t\r\n" + from0 + "\t" + to_alice +
                                           "\t 9:00\t40\t00:02\t00:04\t01:05\t\t00:02\r\n" + from2 + "\t" + to_alice +
                                           "\t10:00\t\t\t00:10\r\n");
    const struct {
        const char* key;
        const char* value;
    } values[] = {{"num_talk", "1"},         {"redirect_anonymous", "1"}, {"redirect_waiting", "0"},
                  {"reason_other", "1"},     {"reason_soap", "0"},        {"total_calls", "3"},
                  {"total_completed", "2"},  {"total_talk", "01:05"},     {"avg_talk", "01:05"},
                  {"total_hold", ""},        {"avg_ivr", "00:02"},        {"total_ring", "00:04"}};
    for (const auto& v : values)
        EXPECT_EQ(text(txt[str(v.key)]), v.value) << v.key;
    const std::string cell = "<td style=\"text-align:right\">";
    EXPECT_EQ(text(txt[str("agents")]),
              "<tr><td>40</td><td>" + text(text_to_html(str(dn(alice).c_str()))) + "</td><td>10:00-10:30</td>" + cell +
                  "1</td>" + cell + "0</td>" + cell + "01:05</td>" + cell + "</td>" + cell + "00:02</td>" + cell +
                  "01:05</td>" + cell + "</td>" + cell + "00:02</td></tr>\r\n<tr><td>41</td><td>" +
                  text(text_to_html(str(dn(bob).c_str()))) + "</td><td>17:00-24:00</td>" + cell + "0</td>" + cell + "2</td>" +
                  cell + "</td>" + cell + "</td>" + cell + "</td>" + cell + "</td>" + cell + "</td>" + cell +
                  "</td></tr>\r\n");
    EXPECT_EQ(log_count("Get ACD statistics for 20261214"), 1);

    // HTML rows name the agents that missed the call.
    acd_report_variables html;
    acd_statistics_report(queue, html, 1, str("html"), time_ms((day_start + 86400 + 600) * 1000));
    const std::string calls = text(html[str("calls")]);
    EXPECT_NE(calls.find("<td> 9:00</td><td>40 (41)</td>"), std::string::npos) << calls;
    EXPECT_NE(calls.find("<td>10:00</td><td>(41)</td>"), std::string::npos) << calls;

    // At 00:31 the new day has begun: no record of it yet.
    acd_report_variables later;
    acd_statistics_report(queue, later, 1, str("txt"), time_ms((day_start + 86400 + 1860) * 1000));
    EXPECT_EQ(text(later[str("date")]), "15.12.2026");
    EXPECT_EQ(text(later[str("total_calls")]), "0");
    // Two days back from the 14th take in the 13th's answered call too.
    acd_report_variables two;
    acd_statistics_report(queue, two, 2, str("txt"), time_ms((day_start + 86400 + 600) * 1000));
    EXPECT_EQ(text(two[str("total_calls")]), "4");
    EXPECT_EQ(text(two[str("num_talk")]), "2");
}

TEST_F(acd_statistics, the_queue_view_lists_the_calls_with_their_state_labels)
{
    struct row {
        const char* state;
        const char* label;
    } const rows[] = {{"connected", "C"}, {"ringing", "R"}, {"waiting", "O"}, {"init", "O"}};
    std::string expected;
    for (const row& r : rows) {
        const int call = new_call("acd", "<sip:+12125550100@calls.example.com>", "<sip:70@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::iu, str(queue, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::is, str(r.state), save::later);
        tbl_cobjs.set(call, col::cobjs::i7, format_seconds_ms(at(100)), save::later);
        expected += "<tr><td>" +
                    text(text_to_html(format_party_text(str("<sip:+12125550100@calls.example.com>"), domain, str()))) +
                    "</td><td>" + text(text_to_html(format_party_text(str("<sip:70@calls.example.com>"), domain, str()))) +
                    "</td><td>" + r.label + "</td><td>01:05</td><td></td></tr>\r\n";
    }
    const int hidden = new_call("acd");
    tbl_cobjs.set(hidden, col::cobjs::iu, str(queue, 0), save::later);
    tbl_cobjs.set(hidden, col::cobjs::nolog, str("true"), save::later);
    EXPECT_EQ(text(acd_waiting_calls_rows(domain, queue, str("C"), str("R"), str("O"), at(165))), expected);
}

}  // namespace
