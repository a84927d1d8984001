// Emergency calls through the whole program: a registered phone (sipp)
// dials one of the domain's emergency numbers, and the call leaves through
// the domain's trunk to the destination the domain gives for that number,
// with the caller's emergency caller ID; the domain's safety addresses get
// the notice with the caller's location, and the phone is made reachable
// again for the call-back. A call transferred to an emergency number goes
// to that number, the domain's own paging group announces the call, and
// the notice never carries another domain's location (nor none, where the
// caller's was deleted); an emergency number behind the mailbox prefix is
// no mailbox, a speed-dial key for an emergency number places an
// emergency call, and the caller's longest call does not cut it.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "system/threads.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

const char* const carrier_address = "127.0.0.7";

// The first line of a SIP message.
std::string request_line(const std::string& message)
{
    return message.substr(0, message.find("\r\n"));
}

class emergency_call_road : public sipp_road_test {
protected:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        if (IsSkipped())
            return;
        if (run_command("command -v curl").empty())
            SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    }

    std::string curl(const std::string& method, const std::string& path, const std::string& body)
    {
        return rest_curl(http_port, {.credentials = "admin:", .method = method, .path = path, .body = body});
    }

    void start_server(served_pbx& server, const std::string& settings = "")
    {
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(
            start(server, "<email_from>pbx@example.com</email_from><ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" + settings));
        ASSERT_TRUE(wait_until([&] { return curl("GET", "rest/system/config", "") != "000"; }, 60000)) << output();
    }

    // Starts the program with phone 40 registered from a free port.
    void start_with_phone(served_pbx& server, const std::string& settings = "")
    {
        ASSERT_NO_FATAL_FAILURE(start_server(server, settings));
        register_phone("40", free_udp_port());
    }

    // Phone 40 dials the number; the outcome of sipp.
    std::string dial(const std::string& number)
    {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_call.xml -s " + number + " -key to_user " + number +
                           " -key from 40 -key from_host example.com -key to_host example.com -key extra "
                           "'Subject: out' -au 40 -ap secret-40 -auth_uri " + number +
                           "@example.com -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(free_udp_port()) +
                           " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                           " -recv_timeout 30000 -timeout 90s -nostdin 2>&1; echo \"exit=$?\"");
    }

    // Phone 40 dials the number and the carrier, once done, has got an
    // INVITE: the first it got (the outcome of the phone and the program's
    // log tell why when none came).
    void call_the_carrier(const std::string& number, sipp_run& carrier, std::string& invite)
    {
        const std::string phone = dial(number);
        carrier.join();
        invite = first_invite(read_whole("carrier.msg"));
        ASSERT_FALSE(invite.empty()) << phone << output();
    }

    // The carrier at a free port of its address, running the scenario for
    // the number of calls with its messages traced to "carrier.msg", and
    // the domain's trunk to it, made as the trunk page makes it, with the
    // further members given.
    std::unique_ptr<sipp_run> carrier_on_trunk(const std::string& scenario, int calls, const std::string& members)
    {
        carrier_port = free_udp_port();
        auto carrier = sipp_trunk_peer(scenario, carrier_address, carrier_port, calls, "carrier.msg", 60, 120);
        EXPECT_EQ(curl("POST", "rest/domain/example.com/domain_trunks",
                       "{\"name\":\"carrier\",\"reg_registrar\":\"" + std::string(carrier_address) + ":" +
                           std::to_string(carrier_port) + "\"" + members + "}"),
                  "200")
            << rest_answer();
        return carrier;
    }

    // The request line of the INVITE that reaches the carrier for a call
    // to the number.
    std::string carrier_request(const std::string& number) const
    {
        return "INVITE sip:" + number + "@" + carrier_address + ":" + std::to_string(carrier_port) +
               ";user=phone SIP/2.0";
    }

    int http_port = 0;
    int carrier_port = 0;
};

}  // namespace

// Extension 40 has do-not-disturb on, forwards every call, withholds its
// number and the domain's trunk limit is reached: its call to 112 still
// leaves through the trunk, to the domain's destination for 112, with the
// domain's emergency caller ID shown and the location's address for the
// carrier; the safety address gets the notice with the location, and 40
// is reachable again for the call-back.
TEST_F(emergency_call_road, an_emergency_call_reaches_the_carrier_and_raises_the_alarm)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}}, {},
        {{"country_code", "1"}, {"area_code", "212"}, {"e911", "911 112"}, {"edest", "5551 5552"},
         {"e911_emails", "safety@example.com"}, {"display", "Main office"}, {"e911_ani", "+12125550911"},
         {"max_trunk_calls", "0"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("emergency_call_road", 1);
    const int extension = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
    for (const auto& [column, value] : std::map<std::string, std::string>{{"block_cid", "true"},
                                                                         {"dnd", "true"},
                                                                         {"cfa", "41"},
                                                                         {"first_name", "Ann"},
                                                                         {"display_name", "Lee"}})
        tbl_extensions.set(extension, str(column.c_str()), str(value.c_str()), save::now);
    ctrl_run_mutex.unlock("emergency_call_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));
    auto carrier = carrier_on_trunk("trunk_refuse_uas.xml", 1, ",\"pidflo\":\"true\",\"bcp\":\"*67\"");
    EXPECT_EQ(curl("POST", "rest/domain/example.com/locations",
                   "{\"name\":\"Head office\",\"street\":\"1 Main St\",\"city\":\"New York\",\"active\":\"true\"}"),
              "200")
        << rest_answer();
    // The address of the location for the carrier, as its provider keeps it.
    ASSERT_TRUE(server.set_cell("locations", 1, "url", "https://lis.example/1"));

    std::string invite;
    ASSERT_NO_FATAL_FAILURE(call_the_carrier("112", *carrier, invite));
    EXPECT_EQ(request_line(invite), carrier_request("5552")) << invite;
    EXPECT_NE(invite.find("\r\nFrom: \"Main office\" <sip:2125550911@"), std::string::npos) << invite;
    EXPECT_EQ(invite.find("\r\nPrivacy:"), std::string::npos) << invite;
    EXPECT_NE(invite.find("\r\nGeolocation: <https://lis.example/1>\r\n"), std::string::npos) << invite;

    ASSERT_TRUE(wait_until([&] { return !server.mails().empty(); }, 60000)) << output();
    const auto mail = server.mails().front();
    EXPECT_EQ(cell(mail, "to"), "<safety@example.com>");
    EXPECT_EQ(cell(mail, "subject"), "Main office: 40 is calling 112");
    EXPECT_NE(cell(mail, "body").find("Account 40 (Ann Lee) is calling the emergency number 112 at"),
              std::string::npos)
        << cell(mail, "body");
    EXPECT_NE(cell(mail, "body").find("Caller Name: Head office  Comment:  Street: 1 Main St  City: New York"),
              std::string::npos)
        << cell(mail, "body");
    std::string states;
    for (const auto& row : server.records("extensions"))
        states += "dnd=" + cell(row, "dnd") + " cfa=" + cell(row, "cfa") + ";";
    EXPECT_EQ(states, "dnd=false cfa=;");
}

// The system's SMS list names a mail-to-SMS gateway, which gets the alarm
// cut short; a domain label beyond ASCII is cut before a character that
// would not fit whole, so the gateway gets valid text.
TEST_F(emergency_call_road, the_alarm_for_a_text_gateway_is_cut_between_characters)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                  {{"country_code", "1"}, {"area_code", "212"}, {"e911", "911 112"},
                                   {"edest", "5551 5552"}, {"display", "Notrufzentrale \u00fc"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server, "<sms_admin>gw@sms.example.com</sms_admin>"));
    auto carrier = carrier_on_trunk("trunk_refuse_uas.xml", 1, "");
    std::string invite;
    ASSERT_NO_FATAL_FAILURE(call_the_carrier("112", *carrier, invite));
    std::map<std::string, std::string> mail;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& m : server.mails())
                if (cell(m, "to") == "<gw@sms.example.com>")
                    mail = m;
            return !mail.empty();
        },
        60000))
        << output();
    // "Notrufzentrale " is 15 bytes, and the two bytes of the letter after
    // it would make 17.
    EXPECT_EQ(cell(mail, "subject"), "Notrufzentrale ");
    const std::string body = cell(mail, "body");
    EXPECT_LE(body.size(), 140u) << body;
    EXPECT_EQ(body.rfind("Account 40 (", 0), 0u) << body;
}

// The domain's address book gives the speed-dial code *19 for 112, and
// 40 withholds its number while the domain's trunk limit is reached: the
// key places the emergency call as dialling 112 does, to the domain's
// destination for 112 with its emergency caller ID, and raises the alarm.
TEST_F(emergency_call_road, a_speed_dial_key_for_an_emergency_number_places_an_emergency_call)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}}, {},
        {{"country_code", "1"}, {"area_code", "212"}, {"e911", "911 112"}, {"edest", "5551 5552"},
         {"e911_emails", "safety@example.com"}, {"e911_ani", "+12125550911"}, {"max_trunk_calls", "0"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("emergency_call_road", 1);
    const int extension = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
    tbl_extensions.set(extension, col::extensions::block_cid, str("true"), save::now);
    ctrl_run_mutex.unlock("emergency_call_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));
    auto carrier = carrier_on_trunk("trunk_refuse_uas.xml", 1, ",\"bcp\":\"*67\"");
    EXPECT_EQ(curl("POST", "rest/domain/example.com/adrbook",
                   "{\"first\":\"Emergency\",\"number\":\"112\",\"speed\":\"*19\"}"),
              "200")
        << rest_answer();

    std::string invite;
    ASSERT_NO_FATAL_FAILURE(call_the_carrier("'*19'", *carrier, invite));
    EXPECT_EQ(request_line(invite), carrier_request("5552")) << invite;
    EXPECT_NE(invite.find("\r\nFrom: <sip:2125550911@"), std::string::npos) << invite;
    EXPECT_EQ(invite.find("\r\nPrivacy:"), std::string::npos) << invite;
    ASSERT_TRUE(wait_until([&] { return !server.mails().empty(); }, 60000)) << output();
    EXPECT_EQ(cell(server.mails().front(), "subject"), "40 is calling 112");
}

// 41 answers 40's call and transfers it to 911, for which the domain names
// no destination of its own: the carrier is called at 911, and one notice
// goes out, naming 911, not the party that transferred the call.
TEST_F(emergency_call_road, a_call_transferred_to_an_emergency_number_goes_to_that_number)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"country_code", "1"}, {"area_code", "212"}, {"e911", "911 112"},
                                   {"e911_emails", "safety@example.com"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}});
    auto carrier = carrier_on_trunk("trunk_answer_uas.xml", 1, "");
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_refer.xml -key refer_to '<sip:911@example.com>'" +
                                        " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_b) + " -mp " +
                                        std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string call_id = "transferred-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    b->join();
    EXPECT_NE(read_whole("b.log").find("refer=202"), std::string::npos) << read_whole("b.log");
    ASSERT_TRUE(wait_until([&] { return !first_invite(read_whole("carrier.msg")).empty(); }, 60000))
        << read_whole("b.log") << output();
    const std::string invite = first_invite(read_whole("carrier.msg"));
    EXPECT_EQ(request_line(invite), carrier_request("911")) << invite;
    EXPECT_TRUE(served_pbx::output_has("Calling emergency number 911 from extension 40", 30000)) << output();
    // The carrier's answer connects 40 to it.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& leg : server.records("legs"))
                if (!cell(leg, "trunk").empty() && cell(leg, "state") == "connected")
                    return true;
            return false;
        },
        60000))
        << output();

    nudge(phone_a, call_id);
    a->join();
    carrier->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(carrier->passed()) << carrier->output;
    ASSERT_TRUE(wait_until([&] { return !server.mails().empty(); }, 60000)) << output();
    EXPECT_EQ(cell(server.mails().front(), "subject"), "40 is calling 911");
    EXPECT_EQ(server.mails().size(), 1u);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// 40 and 41 may talk one second at most. 40's emergency call to 911 is
// answered by the carrier and stays, while 41's ordinary call, answered
// later, is cut at its second: the caller's longest call does not end an
// emergency call.
TEST_F(emergency_call_road, an_emergency_call_outlasts_the_callers_longest_call)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"country_code", "1"}, {"area_code", "212"}, {"e911", "911"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("emergency_call_road", 1);
    for (const char* name : {"40", "41"})
        tbl_users.set(find_account(domain, str(name)), col::users::max_call_duration, str("1"), save::now);
    ctrl_run_mutex.unlock("emergency_call_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}});
    auto carrier = carrier_on_trunk("trunk_answer_uas.xml", 2, "");
    auto connected_legs = [&] {
        int n = 0;
        for (const auto& leg : server.records("legs"))
            n += cell(leg, "state") == "connected" ? 1 : 0;
        return n;
    };

    const std::string call_id = "emergency-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "911", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return connected_legs() == 2; }, 60000)) << read_whole("a.log") << output();
    auto b = nudged_caller("phone_call_talk.xml", "41", "2125550100", phone_b, "ordinary-call@test", "b.log");
    b->join();
    EXPECT_NE(read_whole("b.log").find("ended by the program"), std::string::npos) << read_whole("b.log");
    EXPECT_TRUE(served_pbx::output_has("Hangup: Due to max duration", 30000)) << output();
    EXPECT_EQ(connected_legs(), 2) << output();

    nudge(phone_a, call_id);
    a->join();
    carrier->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}

namespace {

// A paging group of the domain with the name, no members; its account id.
int paging_group(int domain, const char* name)
{
    const str id = create_user(domain, 0, {str(name)}, str("hoots"), true, false);
    if (!id.is_integer())
        return 0;
    const int row = tbl_hoots.new_row(true);
    tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
    return id.to_int();
}

}  // namespace

// The emergency announcement of example.com: a paging group of another
// domain, named by its id, announces nothing; example.com's own group,
// named by its number as the settings page takes it, plays the file.
TEST_F(emergency_call_road, only_the_domains_own_paging_group_announces_the_call)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"e911", "911"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("emergency_call_road", 1);
    create_domain({str("other.com")});
    const int foreign = paging_group(find_domain_alias(str("other.com")), "80");
    const int own = paging_group(domain, "81");
    const int file = tbl_audiofiles.new_row(true);
    tbl_audiofiles.set(file, col::audiofiles::name, str("alarm.wav"), save::now);
    tbl_domains.set(domain, col::domains::efile, str(file, 0), save::now);
    tbl_domains.set(domain, col::domains::epage, str(foreign, 0), save::now);
    ctrl_run_mutex.unlock("emergency_call_road", 2);
    ASSERT_GT(foreign, 0);
    ASSERT_GT(own, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));

    dial("911");
    ASSERT_TRUE(served_pbx::output_has("Calling emergency number 911 from extension 40", 60000)) << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    EXPECT_EQ(output().find("Request received from"), std::string::npos) << output();

    EXPECT_EQ(curl("POST", "rest/domain/example.com/settings", "{\"epage\":\"81\"}"), "200") << rest_answer();
    dial("911");
    EXPECT_TRUE(served_pbx::output_has("Hoot 81: Request received from 81 to play alarm.wav", 60000)) << output();
    EXPECT_EQ(output().find("Hoot 80:"), std::string::npos) << output();
}

// example.com's default location names a location that other.com keeps:
// the notice of example.com's emergency call carries no address of
// other.com.
TEST_F(emergency_call_road, the_notice_never_carries_another_domains_location)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                           {{"e911", "911"}, {"e911_emails", "safety@example.com"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("emergency_call_road", 1);
    create_domain({str("other.com")});
    ctrl_run_mutex.unlock("emergency_call_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));
    EXPECT_EQ(curl("POST", "rest/domain/other.com/locations", "{\"name\":\"Secret lab\",\"street\":\"9 Elsewhere\"}"),
              "200")
        << rest_answer();
    EXPECT_EQ(curl("GET", "rest/domain/other.com/locations", ""), "200");
    ASSERT_NE(rest_answer().find("{\"id\":\"1\",\"name\":\"Secret lab\""), std::string::npos) << rest_answer();
    EXPECT_EQ(curl("POST", "rest/domain/example.com/settings", "{\"default_location\":\"1\"}"), "200") << rest_answer();

    dial("911");
    ASSERT_TRUE(wait_until([&] { return !server.mails().empty(); }, 60000)) << output();
    const std::string body = cell(server.mails().front(), "body");
    EXPECT_NE(body.find("Account 40 ( ) is calling the emergency number 911 at"), std::string::npos) << body;
    EXPECT_EQ(body.find("Secret lab"), std::string::npos) << body;
    EXPECT_EQ(body.find("Elsewhere"), std::string::npos) << body;
}

// 40's desk location is deleted from the location list while the domain's
// default location stays: 40's emergency notice carries the default's
// address, the one its extension keeps meanwhile, not none at all.
TEST_F(emergency_call_road, a_deleted_location_gives_way_to_the_domains_default)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                  {{"e911", "911"}, {"e911_emails", "safety@example.com"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));
    EXPECT_EQ(curl("POST", "rest/domain/example.com/locations", "{\"name\":\"Desk 40\",\"street\":\"5 Side St\"}"),
              "200")
        << rest_answer();
    EXPECT_EQ(curl("POST", "rest/domain/example.com/locations",
                   "{\"name\":\"Head office\",\"street\":\"1 Main St\",\"active\":\"true\"}"),
              "200")
        << rest_answer();
    EXPECT_EQ(curl("POST", "rest/domain/example.com/location", "{\"user\":\"40\",\"loc\":\"1\"}"), "200")
        << rest_answer();
    EXPECT_EQ(curl("DELETE", "rest/domain/example.com/locations?id=1", ""), "200") << rest_answer();

    dial("911");
    ASSERT_TRUE(wait_until([&] { return !server.mails().empty(); }, 60000)) << output();
    const std::string body = cell(server.mails().front(), "body");
    EXPECT_NE(body.find("Caller Name: Head office  Comment:  Street: 1 Main St"), std::string::npos) << body;
    EXPECT_EQ(body.find("Desk 40"), std::string::npos) << body;
}

// The domain's mailbox prefix is 9 and extension 11 has a mailbox: 911
// still goes to the carrier, never into 11's mailbox.
TEST_F(emergency_call_road, an_emergency_number_behind_the_mailbox_prefix_reaches_the_carrier)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"11", "secret-11", ""}}, {},
                                  {{"country_code", "1"}, {"area_code", "212"}, {"e911", "911"}, {"mb_prefix", "9"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));
    auto carrier = carrier_on_trunk("trunk_refuse_uas.xml", 1, "");
    const std::string phone = dial("911");
    ASSERT_TRUE(served_pbx::output_has("Calling emergency number 911 from extension 40", 60000)) << output();
    ASSERT_TRUE(wait_until([&] { return !first_invite(read_whole("carrier.msg")).empty(); }, 60000))
        << phone << output();
    const std::string invite = first_invite(read_whole("carrier.msg"));
    EXPECT_EQ(request_line(invite), carrier_request("911")) << invite;
    carrier->join();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
}

// The domain's action URL for emergency calls reaches a web service
// (tests/data/external/url_receiver.py) with the caller's location, the
// number and the caller's own parameter filled in.
TEST_F(emergency_call_road, the_emergency_action_url_carries_the_location)
{
    const std::string service_port = "service.port";
    sipp_run service("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/external/url_receiver.py " + service_port +
                     " service.log");
    ASSERT_TRUE(wait_until([&] { return !read_whole(service_port).empty(); }, 60000)) << service.output;
    const std::string url = "http://127.0.0.1:" + read_whole(service_port) +
                            "/e?n={emergencynumber}&name={location-name}&street={location-street}&ext={extension}"
                            "&p={parm1}&d={domain}";
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"e911", "911"}, {"acturl_emergency", url}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("emergency_call_road", 1);
    tbl_users.set(find_account(domain, str("40")), col::users::param1, str("desk-7"), save::now);
    ctrl_run_mutex.unlock("emergency_call_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_phone(server));
    EXPECT_EQ(curl("POST", "rest/domain/example.com/locations",
                   "{\"name\":\"Head office\",\"street\":\"1 Main St\",\"active\":\"true\"}"),
              "200")
        << rest_answer();

    dial("911");
    EXPECT_TRUE(wait_until([&] { return read_whole("service.log").find("\"path\"") != std::string::npos; }, 60000))
        << output();
    EXPECT_NE(read_whole("service.log")
                  .find("\"path\": \"/e?n=911&name=Head%20office&street=1%20Main%20St&ext=40&p=desk-7&d=example.com\""),
              std::string::npos)
        << read_whole("service.log");
    write_whole(service_port + ".stop", "stop");
    service.join();
}
