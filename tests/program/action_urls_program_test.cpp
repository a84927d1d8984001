// Action URLs through the whole program: a call between two sipp phones
// sends the caller's and the domain's new-call URLs to a python web service
// (a JSON description with a header, Basic credentials and a JSON body, and
// a plain URL text), each with the caller's display name encoded for its
// place; a call of an account with a CRM link logs in to a TLS stand-in
// and files the call there; an outside call through a sipp trunk sends the
// call URLs with the
// talk time, one of them to a service that never answers, which is given up
// after the description's time-out while the next call goes on; the memory
// report counts the requests.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "tls/certificate.h"
#include "tls/certificate_table.h"

namespace {

const char* const trunk_address = "127.0.0.5";

// tests/data/external/url_receiver.py until the object goes: every request
// it got, as the JSON lines of its log. The mode is the receiver's: empty
// (answer "ok"), "silent", or "answer=TEXT".
struct web_service {
    std::string name;
    std::unique_ptr<sipp_run> run;
    std::string port;

    web_service(const std::string& service_name, const std::string& mode) : name(service_name)
    {
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                         "/external/url_receiver.py " + name + ".port " + name + ".log '" + mode +
                                         "'");
        if (wait_until([&] { return !read_whole(name + ".port").empty(); }, 60000))
            port = read_whole(name + ".port");
    }
    ~web_service()
    {
        write_whole(name + ".port.stop", "stop");
        run->join();
    }
    web_service(const web_service&) = delete;
    web_service& operator=(const web_service&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    std::vector<json_value> requests() const
    {
        std::vector<json_value> out;
        const std::string all = read_whole(name + ".log");
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty())
                out.emplace_back(str(line.c_str()));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }
    // The first request whose path starts so, waiting for it at most
    // limit_ms; null when none came.
    json_value wait_for(const std::string& path_start, int limit_ms) const
    {
        json_value found;
        wait_until(
            [&] {
                for (const json_value& r : requests())
                    if (to_std(json_get_string(r, str("path"))).rfind(path_start, 0) == 0) {
                        found = r;
                        return true;
                    }
                return false;
            },
            limit_ms);
        return found;
    }
};

// tests/data/external/crm_peer.py over TLS with the test authority's
// server certificate (it names 127.0.0.1), until the object goes.
struct crm_service {
    std::unique_ptr<sipp_run> run;
    std::string port;

    crm_service()
    {
        const std::string data = std::string(PBX_TEST_DATA);
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + data + "/external/crm_peer.py " + data +
                                         "/tls_engine/server.pem " + data + "/tls_engine/server.key crm.port crm.log");
        if (wait_until([&] { return !read_whole("crm.port").empty(); }, 60000))
            port = read_whole("crm.port");
    }
    ~crm_service()
    {
        write_whole("crm.port.stop", "stop");
        run->join();
    }
    crm_service(const crm_service&) = delete;
    crm_service& operator=(const crm_service&) = delete;
};


std::string member(const json_value& v, const char* name) { return to_std(json_get_string(v, str(name))); }
std::string header(const json_value& request, const char* name)
{
    auto it = request.members.find(str("headers"));
    return it == request.members.end() ? std::string() : member(it->second, name);
}

class action_urls_program : public sipp_road_test {
protected:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        if (IsSkipped())
            return;
        // The folder is new; so are the tables (the program is forked
        // before they are written).
        declare_tables();
        ctrl_run_mutex.lock("action_urls_program", 3);
        clear_all_tables();
        ctrl_run_mutex.unlock("action_urls_program", 4);
    }
    // Extensions 40 ("Tom & Jerry") and 41 and a trunk to a sipp peer that
    // takes every outside number; the cells given for 40's users row and
    // for the domain.
    int prepare(int trunk_port, const std::map<std::string, std::string>& user_cells,
                const std::map<std::string, std::string>& domain_cells)
    {
        const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
            {{"carrier", trunk_address, "",
              "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer + "</outbound_proxy>"}},
            domain_cells);
        if (domain <= 0)
            return 0;
        ctrl_run_mutex.lock("action_urls_program", 1);
        route_every_number_to(domain, tbl_trunks.first());
        const int caller = find_account(domain, str("40"));
        for (const auto& [column, value] : user_cells)
            tbl_users.set(caller, str(column.c_str()), str(value.c_str()), save::now);
        const int row = tbl_users.get(caller, col::users::id).to_int();
        tbl_extensions.set(row, col::extensions::display_name, str("Tom & Jerry"), save::now);
        for (const char* name : {"40", "41"})
            tbl_extensions.set(tbl_users.get(find_account(domain, str(name)), col::users::id).to_int(),
                               col::extensions::mb_enable, str("false"), save::now);
        ctrl_run_mutex.unlock("action_urls_program", 2);
        return domain;
    }
    // 40 calls the number from a free port; the call is answered, talks
    // for a few seconds and is hung up by 40.
    std::string call(const std::string& number)
    {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_call.xml -s " + number + " -key to_user " + number +
                           " -key from 40 -key from_host example.com -key to_host example.com -key extra "
                           "'Subject: call' -au 40 -ap secret-40 -auth_uri " + number +
                           "@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                           std::to_string(free_udp_port()) +
                           " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log 2>&1; "
                           "echo \"exit=$?\"");
    }
    bool no_calls_left(served_pbx& server)
    {
        return wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000);
    }
};

}  // namespace

// The new call of 40 to 41 sends 40's JSON description and the domain's
// plain URL: the display name "Tom & Jerry" percent-encoded in both URLs and
// JSON-escaped in the body, with the description's header and credentials.
TEST_F(action_urls_program, a_new_call_sends_the_callers_and_the_domains_urls_encoded)
{
    web_service service("service", "");
    ASSERT_FALSE(service.port.empty()) << service.run->output;
    const std::string described =
        "{\"url\":\"" + service.url("/user?name={from-display}&call={id}") +
        "\",\"method\":\"POST\",\"body\":\"{\\\"who\\\":\\\"{from-display}\\\",\\\"to\\\":\\\"{to-ani-raw}\\\"}\","
        "\"headers\":{\"X-Event\":\"new {to-ani-raw}\"},\"auth\":\"basic\",\"user\":\"crm\",\"pass\":\"s3cret\"}";
    ASSERT_GT(prepare(free_udp_port(), {{"acturl_newcall", described}},
                      {{"acturl_newcall", service.url("/domain?from={from-display}&to={to-ani-raw}")}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto callee = phone("phone_answer.xml", phone_41, free_udp_port(), "phone-41.log");

    const std::string said = call("41");
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
    callee->join();

    const json_value user = service.wait_for("/user", 60000);
    ASSERT_EQ(user.kind, json_object) << read_whole("service.log") << output();
    EXPECT_EQ(member(user, "method"), "POST");
    EXPECT_EQ(member(user, "path").substr(0, 30), "/user?name=Tom%20%26%20Jerry&c") << member(user, "path");
    EXPECT_EQ(member(user, "body"), "{\"who\":\"Tom & Jerry\",\"to\":\"41\"}");
    EXPECT_EQ(header(user, "content-type"), "application/json");
    EXPECT_EQ(header(user, "x-event"), "new 41");
    EXPECT_EQ(header(user, "authorization"), "Basic Y3JtOnMzY3JldA==");
    // The body parses as JSON, whatever the display name held.
    const json_value body(str(member(user, "body").c_str()));
    EXPECT_EQ(member(body, "who"), "Tom & Jerry");

    const json_value domain = service.wait_for("/domain", 60000);
    ASSERT_EQ(domain.kind, json_object) << read_whole("service.log");
    EXPECT_EQ(member(domain, "method"), "GET");
    EXPECT_EQ(member(domain, "path"), "/domain?from=Tom%20%26%20Jerry&to=41");
    EXPECT_EQ(header(domain, "authorization"), "");
    EXPECT_TRUE(no_calls_left(server)) << output();
    // The log names the request, but neither the query nor the credentials.
    EXPECT_EQ(output().find("Y3JtOnMzY3JldA=="), std::string::npos);
    EXPECT_EQ(output().find("s3cret"), std::string::npos);
}

// 40 calls the hunt group 60, whose only member 41 answers: the program
// sends 41's connect URL and the domain's, each with the group, the member
// and the caller in their places.
TEST_F(action_urls_program, a_hunt_call_answered_by_a_member_sends_the_connect_urls)
{
    web_service service("service", "");
    ASSERT_FALSE(service.port.empty()) << service.run->output;
    const int domain =
        prepare(free_udp_port(), {},
                {{"acturl_connect",
                  service.url("/domain?group={group}&ext={extension}&from={from-ani-raw}&ofrom={orig-from-ani-raw}")}});
    ASSERT_GT(domain, 0);
    ASSERT_GT(add_typed_account(domain, "60", "hunts", tbl_hunts, {{"st1_ext", "41"}, {"st1_dur", "30"}}), 0);
    ctrl_run_mutex.lock("action_urls_program", 5);
    tbl_users.set(find_account(domain, str("41")), col::users::acturl_connect,
                  str(service.url("/member?group={group}&ext={extension}&to={to-ani-raw}").c_str()), save::now);
    ctrl_run_mutex.unlock("action_urls_program", 6);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto member_41 = phone("phone_answer.xml", phone_41, free_udp_port(), "phone-41.log");

    const std::string said = call("60");
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
    member_41->join();

    const json_value at_member = service.wait_for("/member", 60000);
    ASSERT_EQ(at_member.kind, json_object) << read_whole("service.log") << output();
    EXPECT_EQ(member(at_member, "path"), "/member?group=60&ext=41&to=60");
    const json_value at_domain = service.wait_for("/domain", 60000);
    ASSERT_EQ(at_domain.kind, json_object) << read_whole("service.log") << output();
    EXPECT_EQ(member(at_domain, "path"), "/domain?group=60&ext=41&from=40&ofrom=40");
    EXPECT_TRUE(no_calls_left(server)) << output();
}

// The public address service answers 203.0.113.7: the program takes it as
// its public address, keeps it in "publicip.txt", and with the routing list
// "public" announces it to the phone it calls, in the Contact and the SDP.
TEST_F(action_urls_program, the_address_the_public_address_service_tells_is_announced_to_phones)
{
    web_service service("service", "answer={\"ip\":\"203.0.113.7\"}");
    ASSERT_FALSE(service.port.empty()) << service.run->output;
    ASSERT_GT(prepare(free_udp_port(), {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_public_ip_service_url>" + service.url("/ip") +
                                              "</ip_public_ip_service_url><ip_routing_list>public</ip_routing_list>"));
    ASSERT_FALSE(service.wait_for("/ip", 60000).members.empty()) << output();
    ASSERT_TRUE(served_pbx::output_has("Use public IP 203.0.113.7", 60000)) << output();
    EXPECT_EQ(read_whole("publicip.txt"), "203.0.113.7");
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto callee = phone("phone_answer.xml", phone_41, free_udp_port(), "phone-41.log",
                        " -trace_msg -message_file phone-41.msg");
    const std::string said = call("41");
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
    callee->join();
    const std::string messages = read_whole("phone-41.msg");
    const size_t invite = messages.find("INVITE sip:");
    ASSERT_NE(invite, std::string::npos) << messages;
    const std::string request = messages.substr(invite, messages.find("\n\n", messages.find("v=0", invite)) - invite);
    EXPECT_NE(request.find("c=IN IP4 203.0.113.7"), std::string::npos) << request;
    EXPECT_NE(request.find("@203.0.113.7:"), std::string::npos) << request;
    EXPECT_TRUE(no_calls_left(server)) << output();
}

// An outside call through the trunk sends the call URLs at its end, with the
// talk time in whole minutes: 40's own to a service that never answers,
// which is given up after the description's time-out, and the domain's to
// one that does. The next call still goes through and sends again; the
// memory report counts it all.
TEST_F(action_urls_program, call_urls_carry_the_duration_and_a_silent_service_is_given_up)
{
    web_service service("service", "");
    web_service silent("silent", "silent");
    ASSERT_FALSE(service.port.empty() || silent.port.empty());
    const int trunk_port = free_udp_port();
    const std::string never = "{\"url\":\"" + silent.url("/never?to={to}") +
                              "\",\"contimeout\":\"2000\",\"readtimeout\":\"2000\"}";
    ASSERT_GT(prepare(trunk_port, {{"acturl_call", never}},
                      {{"acturl_call", service.url("/call?d={duration}&domain={domain}&to={to}")}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        auto trunk = sipp_trunk_peer("phone_answer.xml", trunk_address, trunk_port, 1,
                                     "trunk-" + std::to_string(round) + ".log", 60, 120);
        const std::string said = call("2125550100");
        EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
        trunk->join();
        EXPECT_TRUE(no_calls_left(server)) << output();
        // Both services were asked; the domain's answer came at once.
        EXPECT_TRUE(wait_until([&] { return int(silent.requests().size()) >= round; }, 60000))
            << read_whole("silent.log") << output();
        EXPECT_TRUE(wait_until(
            [&] {
                int n = 0;
                for (const json_value& r : service.requests())
                    n += member(r, "path").rfind("/call?", 0) == 0;
                return n >= round;
            },
            60000))
            << read_whole("service.log") << output();
    }
    const std::vector<json_value> calls = service.requests();
    ASSERT_FALSE(calls.empty());
    const std::string path = member(calls.front(), "path");
    EXPECT_EQ(path.rfind("/call?d=0&domain=example.com&to=", 0), 0u) << path;
    EXPECT_NE(path.find("2125550100"), std::string::npos) << path;
    EXPECT_EQ(member(silent.requests().front(), "path").rfind("/never?to=", 0), 0u);

    // The silent service's requests end as time-outs, each after its own
    // two seconds; the report counts what was sent and how it ended.
    std::string report;
    EXPECT_TRUE(wait_until(
        [&] {
            report = server.memory_report();
            const json_value all(str(report.c_str()));
            auto it = all.members.find(str("actionurl"));
            if (it == all.members.end())
                return false;
            const json_value& counts = it->second;
            auto number = [&](const char* name) {
                auto m = counts.members.find(str(name));
                return m == counts.members.end() ? -1 : int(m->second.number);
            };
            return number("sent") == 4 && number("ok") == 2 && number("timeout") == 2 && number("pending") == 0;
        },
        60000))
        << report;
}

// 40 has a CRM link to a TLS service whose certificate the program trusts
// (its authority is a "server" row): an outside call of 40 through the
// trunk logs in with 40's CRM credentials on "/services/Soap/u/34.0" and
// then files the call as an "Outbound Call" task with the session the login gave, at the server URL
// the login named: once when it rings, once with its talk time when it ends. Neither the password nor the session reaches the log.
TEST_F(action_urls_program, an_outside_call_of_an_account_with_a_crm_link_is_filed_as_a_task)
{
    crm_service crm;
    ASSERT_FALSE(crm.port.empty()) << crm.run->output;
    const int trunk_port = free_udp_port();
    const int domain = prepare(trunk_port, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("crm_link_program", 1);
    const int row = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
    tbl_extensions.set(row, col::extensions::crm_username, str("tom@example.com"), save::now);
    tbl_extensions.set(row, col::extensions::crm_password, str("crm-Pa55&word"), save::now);
    tbl_extensions.set(row, col::extensions::crm_address, str(("https://127.0.0.1:" + crm.port).c_str()), save::now);
    tbl_extensions.set(row, col::extensions::crm_type, str("sf"), save::now);
    const str authority(read_whole(std::string(PBX_TEST_DATA) + "/tls_engine/ca.pem").c_str());
    const bool trusted = !import_certificate(str("server"), authority, str()).get_subject().is_empty();
    ctrl_run_mutex.unlock("crm_link_program", 2);
    ASSERT_TRUE(trusted);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    auto trunk = sipp_trunk_peer("phone_answer.xml", trunk_address, trunk_port, 1, "trunk.log", 60, 120);
    const std::string said = call("2125550100");
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
    trunk->join();

    // The call is filed twice: when it starts ringing (no talk time yet)
    // and when its interval record is written (with the talk time in whole
    // seconds). Each task follows a login; a second login comes when the
    // call ended before the first one was answered.
    std::vector<json_value> logins, tasks;
    const auto read_requests = [&] {
        logins.clear();
        tasks.clear();
        const std::string all = read_whole("crm.log");
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty()) {
                json_value request{str(line.c_str())};
                (member(request, "path") == "/services/Soap/u/34.0" ? logins : tasks).push_back(std::move(request));
            }
            at = end == std::string::npos ? all.size() : end + 1;
        }
    };
    ASSERT_TRUE(wait_until(
        [&] {
            read_requests();
            return tasks.size() >= 2;
        },
        60000))
        << read_whole("crm.log") << output();
    ASSERT_FALSE(logins.empty());
    for (const json_value& request : logins) {
        const std::string login = member(request, "body");
        EXPECT_NE(login.find("<urn:username>tom@example.com</urn:username>"), std::string::npos) << login;
        EXPECT_NE(login.find("<urn:password>crm-Pa55&amp;word</urn:password>"), std::string::npos) << login;
    }
    std::vector<int> durations;
    for (const json_value& request : tasks) {
        EXPECT_EQ(member(request, "path"), "/services/Soap/u/34.0/org1");
        const std::string task = member(request, "body");
        EXPECT_NE(task.find("<urn:sessionId>SESSION-1234</urn:sessionId>"), std::string::npos) << task;
        EXPECT_NE(task.find("<urn1:Subject>Outbound Call</urn1:Subject>"), std::string::npos) << task;
        EXPECT_NE(task.find("<urn1:Description>2125550100</urn1:Description>"), std::string::npos) << task;
        EXPECT_NE(task.find("<urn1:CallType>Outbound</urn1:CallType>"), std::string::npos) << task;
        const std::string open = "<urn1:CallDurationInSeconds>";
        const size_t at = task.find(open);
        ASSERT_NE(at, std::string::npos) << task;
        durations.push_back(std::atoi(task.c_str() + at + open.size()));
    }
    std::sort(durations.begin(), durations.end());
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_EQ(durations[0], 0);
    // The phone talks a few seconds: seconds, not milliseconds.
    EXPECT_GT(durations[1], 0);
    EXPECT_LT(durations[1], 120);
    EXPECT_TRUE(wait_until([&] { return output().find("filed as task 00T000000000001") != std::string::npos; }, 60000))
        << output();
    read_requests();
    EXPECT_LE(logins.size(), 2u) << read_whole("crm.log");
    EXPECT_EQ(tasks.size(), 2u) << read_whole("crm.log");
    EXPECT_TRUE(no_calls_left(server)) << output();
    EXPECT_EQ(output().find("crm-Pa55"), std::string::npos);
    EXPECT_EQ(output().find("SESSION-1234"), std::string::npos);
}

// 40's browser page is open while 40 calls out through the trunk: when the
// call starts ringing the page gets the "crmcall" notice with the
// direction and the number dialled, once, and nothing more when it ends.
TEST_F(action_urls_program, the_callers_page_hears_of_an_outside_call_when_it_rings)
{
    const int trunk_port = free_udp_port();
    const int domain = prepare(trunk_port, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("crm_page_program", 1);
    set_account_setting(find_account(domain, str("40")), str("web_pass"), str("Web-40-pw!"));
    ctrl_run_mutex.unlock("crm_page_program", 2);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    register_phone("40", free_udp_port());
    sipp_run page("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                  std::to_string(http_port) +
                  " watch 40 'Web-40-pw!' '{\"action\":\"wskeepalive\"}' frames.txt page-done");
    struct page_stop {
        ~page_stop() { write_whole("page-done", ""); }
    } stop_page;
    ASSERT_TRUE(wait_until([] { return read_whole("frames.txt").find("subscribed") != std::string::npos; }, 60000))
        << page.output << output();

    auto trunk = sipp_trunk_peer("phone_answer.xml", trunk_address, trunk_port, 1, "trunk.log", 60, 120);
    const std::string said = call("2125550100");
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
    trunk->join();
    EXPECT_TRUE(no_calls_left(server)) << output();
    const std::string notice = "{ \"action\": \"crmcall\", \"direction\":\"Outbound\", \"number\":\"2125550100\" }";
    EXPECT_TRUE(wait_until([&] { return read_whole("frames.txt").find(notice) != std::string::npos; }, 30000))
        << read_whole("frames.txt") << output();
    write_whole("page-done", "");
    page.join();
    const std::string frames = read_whole("frames.txt");
    EXPECT_EQ(frames.find(notice), frames.rfind(notice)) << frames;
}

// 40 talks to 41 and, from its browser page, files the call in its CRM
// ("add-to-crm") with a subject and a description. The call's talk time so
// far (12 seconds, kept in milliseconds) reaches the CRM as 12 seconds.
TEST_F(action_urls_program, a_call_filed_from_the_browser_carries_its_talk_time_in_seconds)
{
    crm_service crm;
    ASSERT_FALSE(crm.port.empty()) << crm.run->output;
    const int domain = prepare(free_udp_port(), {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("crm_add_program", 1);
    const int account = find_account(domain, str("40"));
    const int row = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(row, col::extensions::crm_username, str("tom@example.com"), save::now);
    tbl_extensions.set(row, col::extensions::crm_password, str("crm-Pa55&word"), save::now);
    tbl_extensions.set(row, col::extensions::crm_address, str(("https://127.0.0.1:" + crm.port).c_str()), save::now);
    tbl_extensions.set(row, col::extensions::crm_type, str("sf"), save::now);
    set_account_setting(account, str("web_pass"), str("Web-40-pw!"));
    const str authority(read_whole(std::string(PBX_TEST_DATA) + "/tls_engine/ca.pem").c_str());
    const bool trusted = !import_certificate(str("server"), authority, str()).get_subject().is_empty();
    ctrl_run_mutex.unlock("crm_add_program", 2);
    ASSERT_TRUE(trusted);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int phone_40 = free_udp_port(), phone_41 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);
    auto callee = phone("phone_answer.xml", phone_41, free_udp_port(), "phone-41.log");
    const std::string call_id = "crm-add@test";
    auto caller = nudged_caller("phone_call_talk.xml", "40", "41", phone_40, call_id, "caller.log");
    ASSERT_TRUE(wait_until([] { return read_whole("caller.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();

    std::string call;
    for (const auto& r : server.records("cobjs"))
        call = cell(r, "row");
    ASSERT_FALSE(call.empty()) << output();
    ASSERT_TRUE(server.set_cell("cobjs", std::stoi(call), "dt", "12000"));
    const std::string said = run_command(
        "/usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " + std::to_string(http_port) +
        " command 40 'Web-40-pw!' '{\"action\":\"add-to-crm\",\"id\":\"" + call +
        "\",\"sub\":\"Follow-up\",\"des\":\"Asked for a quote\"}' 2>&1");

    std::string task;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string all = read_whole("crm.log");
            for (size_t at = 0; at < all.size();) {
                const size_t end = all.find('\n', at);
                const std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
                if (!line.empty()) {
                    const json_value request{str(line.c_str())};
                    if (member(request, "path") != "/services/Soap/u/34.0")
                        task = member(request, "body");
                }
                at = end == std::string::npos ? all.size() : end + 1;
            }
            return !task.empty();
        },
        60000))
        << said << read_whole("crm.log") << output();
    EXPECT_NE(task.find("<urn1:Description>Follow-up\nAsked for a quote</urn1:Description>"), std::string::npos)
        << task;
    EXPECT_NE(task.find("<urn1:CallDurationInSeconds>12</urn1:CallDurationInSeconds>"), std::string::npos) << task;

    nudge(phone_40, call_id);
    caller->join();
    callee->join();
    EXPECT_TRUE(no_calls_left(server)) << output();
}
