// A failover standby started as a program: it keeps nothing it is asked to
// change until it takes over, so it says so. A REST domain creation, a
// settings write and a SOAP post are refused with 503, a text that says
// why and a log line; reads, the login and the failover settings still
// work, and lifting the gate (interval 0) through them opens the writes.
#include <memory>
#include <string>

#include "app/failover_monitor.h"
#include "core/log.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class failover_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }
    std::string curl(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& options = "")
    {
        return rest_curl(http_port,
                         {.credentials = "admin:", .method = method, .path = path, .body = body, .options = options});
    }
    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(failover_program, a_standby_refuses_writes_with_a_clear_answer_and_a_log_line)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    // Polls an hour apart at a primary that never answers: the standby stays
    // one through the test.
    write_whole("meltrix-failover.xml", "<Failover><Interval>3600</Interval><Failures>5</Failures>"
                                        "<Primary>http://127.0.0.1:1/</Primary><Validate>http://127.0.0.1:1/"
                                        "</Validate></Failover>");
    server = std::make_unique<served_pbx>([] {});
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    const std::string answer =
        "This system is a failover standby: it keeps no changes until it takes over. Make the change on the primary "
        "system.\n";
    struct refusal_case {
        const char* method;
        const char* path;
        std::string body;
        std::string options;
        const char* line;
    } cases[] = {
        {"POST", "rest/system/domains", "[\"example.test\"]", "",
         "Refusing POST rest/system/domains: this system is a failover standby and keeps no changes"},
        {"POST", "rest/system/config", "{\"log_event_sip\":\"7\"}", "",
         "Refusing POST rest/system/config: this system is a failover standby and keeps no changes"},
        {"POST", "soap.htm", "<soapenv:Envelope/>", "-H 'Content-Type: text/xml'",
         "Refusing POST soap.htm: this system is a failover standby and keeps no changes"},
    };
    for (const refusal_case& c : cases) {
        EXPECT_EQ(curl(c.method, c.path, c.body, c.options), "503") << c.path;
        EXPECT_EQ(rest_answer(), answer) << c.path;
        EXPECT_TRUE(served_pbx::output_has(c.line, 30000)) << c.line << read_whole("output.txt");
    }
    EXPECT_EQ(server->row_count("domains"), 0);

    // Reads and the failover settings stay open.
    EXPECT_EQ(curl("GET", "rest/system/domains"), "200") << rest_answer();
    EXPECT_EQ(curl("GET", "rest/system/failover"), "200");
    EXPECT_NE(rest_answer().find("\"interval\":3600,"), std::string::npos) << rest_answer();
    EXPECT_NE(rest_answer().find("\"state\":\"starting\""), std::string::npos) << rest_answer();
    // The operator lifts the gate: the writes are taken again.
    EXPECT_EQ(curl("POST", "rest/system/failover", "{\"interval\":\"0\"}"), "200") << rest_answer();
    EXPECT_EQ(curl("POST", "rest/system/domains", "[\"example.test\"]"), "200") << rest_answer();
    EXPECT_TRUE(wait_until([&] { return server->row_count("domains") == 1; }, 30000)) << read_whole("output.txt");
}

// On a standby the table and settings writes that reach the storage are
// dropped, each kind logged once, and the settings write says it failed.
TEST_F(failover_program, dropped_writes_are_logged_once_per_kind)
{
    ctrl_run_mutex.lock("failover_gate", 1);
    failover_state = failover_monitor();
    EXPECT_FALSE(failover_blocks_writes());
    failover_state.interval = 60;
    // A new standby period (the start's load): nothing logged yet.
    load_failover_settings();
    EXPECT_TRUE(failover_blocks_writes());
    clear_log();
    for (int i = 0; i < 3; i++) {
        note_standby_write("table", str("domains"));
        note_standby_write("settings", str("pbx.xml"));
    }
    int tables = 0, settings = 0;
    for (const std::string& line : log_texts()) {
        tables += line == "Failover standby: table domains is not written, nor any later change, until this system "
                          "takes over";
        settings += line == "Failover standby: settings pbx.xml is not written, nor any later change, until this "
                            "system takes over";
    }
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(settings, 1);
    failover_state.phase = failover_active;
    EXPECT_FALSE(failover_blocks_writes());
    failover_state = failover_monitor();
    set_failover_timer();
    ctrl_run_mutex.unlock("failover_gate", 2);
}

}  // namespace
