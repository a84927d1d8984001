// The trunk list, the ring-tone catalogues, the software update, the
// packet capture download and the CSTA hand-over through the HTTP request
// handler.
#include <filesystem>
#include <string>

#include "admin_stand.h"
#include "core/file.h"
#include "db/large_table.h"
#include "services/provisioning/description_files.h"
#include "services/software_update.h"

namespace {

class system_tool_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        software_update_state = software_update_progress();
    }
    void TearDown() override
    {
        software_update_state = software_update_progress();
        admin_stand::TearDown();
    }
    int trunk(const char* name, const char* domain_text, const char* dis, const char* global)
    {
        const int row = tbl_trunks.new_row(false);
        tbl_trunks.set(row, col::trunks::name, str(name), save::later);
        tbl_trunks.set(row, col::trunks::type, str("register"), save::later);
        tbl_trunks.set(row, col::trunks::domain, str(domain_text), save::later);
        tbl_trunks.set(row, col::trunks::dis, str(dis), save::later);
        tbl_trunks.set(row, col::trunks::global, str(global), save::later);
        return row;
    }
    int record_with_capture(const char* path)
    {
        const int row = tbl_cdr.new_row(false);
        tbl_cdr.set(row, col::cdr::i, str("call@test"), false);
        tbl_cdr.set(row, col::cdr::p, str(path), false);
        tbl_cdr.save_row(row);
        return row;
    }
};

TEST_F(system_tool_endpoints_test, trunks_are_listed_with_their_flags_read_without_case)
{
    struct row {
        const char* name;
        const char* domain;
        const char* dis;
        const char* global;
        std::string entry;
    } rows[] = {
        {"caps", "", "TRUE", "true", "\"domain\":0,\"disabled\":true,\"global\":true}"},
        {"yes", "", "yes", "True", "\"domain\":0,\"disabled\":false,\"global\":true}"},
        {"tenant", "", "", "", "\"domain\":" + std::to_string(domain) + ",\"disabled\":false,\"global\":false}"},
    };
    const std::string domain_text = std::to_string(domain);
    rows[2].domain = domain_text.c_str();
    std::string expected = "{";
    for (const row& r : rows) {
        const int number = trunk(r.name, r.domain, r.dis, r.global);
        if (expected.size() > 1)
            expected += ",";
        expected += "\"" + std::to_string(number) + "\":{\"name\":\"" + r.name + "\",\"type\":\"register\"," + r.entry;
    }
    expected += "}";
    EXPECT_EQ(body_of(ask("GET", "/rest/system/trunks", "", system_admin)), expected);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/trunks", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(ask("POST", "/rest/system/trunks", "", system_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 1u);
}

TEST_F(system_tool_endpoints_test, ring_tones_of_the_system_need_no_login_and_of_a_domain_its_administrator)
{
    load_ringtones(str("<ringtones><tone name=\"office\" type=\"internal\"><vendor>x</vendor></tone></ringtones>"));
    const std::string expected = text(ringtones_json(0, str("de")));
    ASSERT_NE(expected.find("\"office\""), std::string::npos) << expected;
    struct route {
        const char* target;
        const std::string* who;
        const char* status;
    } routes[] = {
        {"/rest/system/ringtones", nullptr, "HTTP/1.1 200 Ok"},
        {"/rest/system/ringtones/de", nullptr, "HTTP/1.1 200 Ok"},
        {"/rest/domain/example.com/ringtones", nullptr, "HTTP/1.1 403 Permission Denied"},
        {"/rest/domain/example.com/ringtones/de", &domain_admin, "HTTP/1.1 200 Ok"},
        {"/rest/user/40@example.com/ringtones", nullptr, "HTTP/1.1 403 Permission Denied"},
        {"/rest/user/40@example.com/ringtones/de", &domain_admin, "HTTP/1.1 200 Ok"},
    };
    for (const route& r : routes) {
        const std::string answer = ask("GET", r.target, "", r.who ? *r.who : std::string());
        EXPECT_EQ(status_of(answer), r.status) << r.target;
        if (std::string(r.status) == "HTTP/1.1 200 Ok") {
            EXPECT_EQ(body_of(answer), expected) << r.target;
        }
    }
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/ringtones", "", "")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 1u);
}

TEST_F(system_tool_endpoints_test, a_software_update_is_started_and_followed)
{
    EXPECT_EQ(body_of(ask("GET", "/rest/system/swupdate", "", system_admin)),
              "{\"total\":0,\"done\":0,\"initiated\":false,\"finished\":false,\"success\":false}");
    software_update_state.finished = true;
    software_update_state.total = 4;
    const std::string answer =
        ask("POST", "/rest/system/swupdate", "{\"url\":\"https://127.0.0.1:1/list.json\"}", system_admin);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(answer), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/swupdate", "", system_admin)),
              "{\"total\":0,\"done\":0,\"initiated\":true,\"finished\":false,\"success\":false}");
    EXPECT_EQ(logged("Performing software upgrade based on https://127.0.0.1:1/list.json").size(), 1u);
    // A list over plain HTTP ends the update at once, as failed.
    EXPECT_EQ(body_of(ask("POST", "/rest/system/swupdate", "{\"url\":\"http://127.0.0.1:1/list.json\"}",
                          system_admin)),
              "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/swupdate", "", system_admin)),
              "{\"total\":0,\"done\":0,\"initiated\":true,\"finished\":true,\"success\":false}");
    EXPECT_EQ(logged("Software update error: the update list http://127.0.0.1:1/list.json is not fetched over HTTPS")
                  .size(),
              1u);
    // A body without a URL still starts the update, with an empty one.
    EXPECT_EQ(body_of(ask("PUT", "/rest/system/swupdate", "not json", system_admin)), "true");
    EXPECT_EQ(logged("Performing software upgrade based on ").size(), 3u);
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/swupdate", "", system_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for software update").size(), 1u);
    EXPECT_EQ(status_of(ask("POST", "/rest/system/swupdate", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

TEST_F(system_tool_endpoints_test, a_capture_is_sent_only_from_inside_the_working_directory)
{
    const std::string bytes("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8);
    ASSERT_TRUE(write_file(str(bytes.data(), int(bytes.size())), str("pcap/20261215/0800-0001.pcap")));
    ASSERT_TRUE(write_file(str("secret"), str("outside.pcap")));
    const int good = record_with_capture("pcap/20261215/0800-0001.pcap");
    const int none = record_with_capture("");
    const int missing = record_with_capture("pcap/20261215/0900-0002.pcap");
    const std::string cwd = std::filesystem::current_path().string();
    const std::string absolute_path = cwd + "/outside.pcap";
    const int absolute = record_with_capture(absolute_path.c_str());
    const int climbing = record_with_capture("pcap/../outside.pcap");
    const std::string answer = ask("GET", "/rest/system/pcap?id=" + std::to_string(good), "", system_admin);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_NE(answer.find("Content-Type: application/vnd.tcpdump.pcap\r\n"), std::string::npos) << answer;
    EXPECT_EQ(body_of(answer), bytes);
    for (const std::string& query : {std::string(), "?id=" + std::to_string(none), "?id=" + std::to_string(missing),
                                     "?id=" + std::to_string(absolute), "?id=" + std::to_string(climbing),
                                     std::string("?id=99999")})
        EXPECT_EQ(status_of(ask("GET", "/rest/system/pcap" + query, "", system_admin)), "HTTP/1.1 404 Not Found")
            << query;
    EXPECT_EQ(logged("REST: Unsupported call for admins").size(), 6u);
    EXPECT_EQ(logged("REST: Capture file").size(), 2u);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/pcap?id=" + std::to_string(good), "", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(system_tool_endpoints_test, a_csta_request_gets_a_session_of_its_domain_and_a_404)
{
    create_domain({str("localhost")});
    const int localhost = find_domain_alias(str("localhost"));
    struct request {
        std::string query;
        int domain;
    } requests[] = {
        {"", localhost},
        {"?domain=example.com", domain},
        {"?domain=nowhere.test", localhost},
    };
    const std::string body = "<?xml version=\"1.0\"?><GetCSTAFeatures/>";
    for (const request& r : requests) {
        const size_t sessions = web_sessions.size();
        const std::string answer = ask("POST", "/rest/system/csta" + r.query, body, system_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 404 Not Found") << r.query;
        ASSERT_EQ(web_sessions.size(), sessions + 1) << r.query;
        const web_session& made = web_sessions[c.session_id];
        EXPECT_EQ(c.session_id.length(), 20);
        EXPECT_EQ(text(made.values.at(str("domain"))), std::to_string(r.domain)) << r.query;
        EXPECT_EQ(text(made.values.at(str("login_domain"))), std::to_string(r.domain)) << r.query;
        EXPECT_EQ(c.domain_id, r.domain);
        EXPECT_EQ(c.account_id, 0);
    }
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 3u);

    // The two length bytes hold at most 65535 for the whole frame.
    const size_t sessions = web_sessions.size();
    EXPECT_EQ(status_of(ask("POST", "/rest/system/csta", std::string(65535 - 8 + 1, 'x'), system_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(web_sessions.size(), sessions);
    EXPECT_EQ(logged("REST: CSTA request of 65528 bytes refused").size(), 1u);
    EXPECT_EQ(status_of(ask("POST", "/rest/system/csta", body, domain_admin)), "HTTP/1.1 403 Permission Denied");
}

} // namespace
