// The CSTA server through the connection server's own path: a connection of
// the connection map with a real loopback client, whose bytes go through
// on_input (protocol detection, framing, session gate, dispatch) and whose
// answers the test reads back from the socket. Application sessions,
// monitors, the fixed documents, the device list and the agent and
// presence queries, with the framing's edge cases.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/memory_report.h"
#include "core/clock.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "services/csta/csta.h"
#include "services/csta/csta_requests.h"
#include "support/account_rows.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/connection/connection_input.h"
#include "support/connection_test_peer.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"

namespace {

std::string frame(const std::string& invoke, const std::string& body)
{
    const size_t n = body.size() + 8;
    return std::string("\0\0", 2) + char((n >> 8) & 0xff) + char(n & 0xff) + invoke + body;
}

struct csta_frame {
    std::string invoke;   // empty when nothing came
    std::string body;
    size_t length_field = 0;
};

// A CSTA client on a connection of the connection map.
class csta_client {
public:
    explicit csta_client(const char* from = nullptr)
    {
        id = next_connection_id++;
        tcp_connection& c = connection_map[id];
        c.id = id;
        opened = from ? peer.connect_from(c, from) : peer.connect(c);
    }
    ~csta_client() { remove_connection(id); }
    csta_client(const csta_client&) = delete;
    csta_client& operator=(const csta_client&) = delete;

    bool is_open() const { return opened; }
    tcp_connection& connection() { return connection_map[id]; }
    void send(const std::string& bytes) { on_input(connection(), str(bytes.data(), int(bytes.size())), time_ns::now()); }
    // One request, one answer.
    csta_frame ask(const std::string& invoke, const std::string& body)
    {
        send(frame(invoke, body));
        return next();
    }
    // The next frame the server wrote; an empty invoke id when none came
    // within a generous limit.
    csta_frame next()
    {
        for (;;) {
            if (buffer.size() >= 8) {
                const size_t n = (size_t(uint8_t(buffer[2])) << 8) | uint8_t(buffer[3]);
                if (n >= 8 && buffer.size() >= n) {
                    csta_frame f{buffer.substr(4, 4), buffer.substr(8, n - 8), n};
                    buffer.erase(0, n);
                    return f;
                }
            }
            if (peer.receive_some(buffer, 30000) <= 0)
                return {};
        }
    }

    int64_t id = 0;

private:
    connection_peer peer;
    bool opened = false;
    std::string buffer;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string element(const std::string& text, const std::string& name)
{
    const size_t open = text.find("<" + name + ">");
    const size_t close = text.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos)
        return "<none>";
    return text.substr(open + name.size() + 2, close - open - name.size() - 2);
}

// Whether the body is the application session services' negative response
// of that name with the defined error.
bool negative(const std::string& body, const std::string& name, const std::string& error)
{
    return body.find("<" + name + " xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\"") !=
               std::string::npos &&
           element(body, "definedError") == error && body.find("<errorCode>") != std::string::npos;
}

std::string start_request(const std::string& user, const std::string& password, const std::string& domain,
                          const std::string& extra = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StartApplicationSession "
           "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\"><applicationInfo>"
           "<applicationID>tester</applicationID><applicationSpecificInfo><sessionLoginInfo><userName>" +
           user + "</userName><password>" + password + "</password>" +
           (domain.empty() ? "" : "<domain>" + domain + "</domain>") +
           "</sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
           "<requestedProtocolVersions><protocolVersion>http://www.ecma-international.org/standards/ecma-323/csta/"
           "ed4</protocolVersion></requestedProtocolVersions>" +
           extra + "</StartApplicationSession>";
}

std::string monitor_request(const std::string& device, const std::string& extra = "")
{
    return "<MonitorStart xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><monitorObject>"
           "<deviceObject>" + device + "</deviceObject></monitorObject>" + extra + "</MonitorStart>";
}

std::string device_request(const std::string& name, const std::string& device, const std::string& extra = "")
{
    return "<" + name + "><device>" + device + "</device>" + extra + "</" + name + ">";
}

// Account rows of the tests: domain 1 "example.com" with extensions 40 to
// 42 (42 without a web password) and hunt group 50; domain 2 "other.net"
// with extension 40 of its own.
constexpr int domain = 1, other_domain = 2;
constexpr int ext40 = 10, ext41 = 11, ext42 = 12, hunt50 = 13, other40 = 20;

class csta_server : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        init_tables();
        registry_assign_defaults();
        csta_init_session_table();
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("csta_server_test", 1);
        clear();
        start_log_capture();
        put_domain_rows(domain, 1, "example.com");
        put_domain_rows(other_domain, 2, "other.net");
        put_extension_rows(domain, ext40, 10, "40", 10);
        put_extension_rows(domain, ext41, 11, "41", 11);
        put_extension_rows(domain, ext42, 12, "42", 12);
        put_extension_rows(other_domain, other40, 20, "40", 20);
        put_extension_rows(domain, hunt50, 13, "50", 13);
        tbl_users.set(hunt50, col::users::type, str("hunts"), save::later);
        for (const auto& [row, pass] : {std::pair{10, "secret-40"}, std::pair{11, "secret-41"},
                                        std::pair{20, "secret-other"}})
            tbl_extensions.set(row, col::extensions::web_pass, str(pass), save::later);
        tbl_domains.set(domain, col::domains::csta_username, str("cti"), save::later);
        tbl_domains.set(domain, col::domains::csta_password, str("cti-pass"), save::later);
        ctrl_write_registry(setting::web_timeout, str("60"), false);
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        ctrl_run_mutex.unlock("csta_server_test", 2);
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions,
                         &tbl_registrations, &tbl_legs, &tbl_cobjs, &csta_session_table})
            t->clear();
        web_sessions.clear();
        // Failed logins black-list the client's address in the end; each
        // test starts with a clean record.
        clear_access_lists();
        csta_delivered_calls.clear();
        csta_established_calls.clear();
        ctrl_write_registry(setting::csta_trusted_ip, str(), false);
        ctrl_write_registry(setting::two_step_auth, str(), false);
    }
    // A session of extension 40 on the client; its id.
    static std::string log_in(csta_client& client, const std::string& user = "40@example.com",
                              const std::string& password = "secret-40")
    {
        const csta_frame f = client.ask("0001", start_request(user, password, ""));
        return element(f.body, "sessionID");
    }
    static void registration(int account, const char* instance)
    {
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, col::registrations::tuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::fuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::contact, str("<sip:40@192.0.2.5:5060>"), save::later);
        tbl_registrations.set(r, col::registrations::callid, str("reg-") + str(r, 0), save::later);
        tbl_registrations.set(r, col::registrations::instance, str(instance), save::later);
    }
    // A leg of the account's in the domain (the test's own unless named).
    static int leg(int account, const char* call_id, int in_domain = 0)
    {
        const int r = tbl_legs.new_row(false);
        tbl_legs.set(r, col::legs::ext, str(account, 0), save::later);
        tbl_legs.set(r, col::legs::cid, str(call_id), save::later);
        tbl_legs.set(r, col::legs::domain, str(in_domain != 0 ? in_domain : domain, 0), save::later);
        return r;
    }
};

} // namespace

TEST_F(csta_server, frames_carry_their_length_and_the_invoke_id)
{
    const str framed = csta_frame_message(str("0042"), str("<a/>"));
    EXPECT_EQ(text_of(framed), frame("0042", "<a/>"));
    // A body that 16 bits cannot measure is not framed.
    EXPECT_TRUE(csta_frame_message(str("0001"), str('x', 65528)).is_empty());
    EXPECT_EQ(csta_frame_message(str("0001"), str('x', 65527)).length(), 65535);
    EXPECT_EQ(text_of(csta_error_response(str(frame("\x01\x02\xff!", "").c_str(), 8), str("invalid<ID>"))),
              frame("\x01\x02\xff!",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CSTAErrorCode "
                    "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                    "<operation>invalid&lt;ID&gt;</operation>\r\n</CSTAErrorCode>"));
    EXPECT_EQ(text_of(csta_positive_response(str("HoldCallResponse"), true)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<HoldCallResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"/>");
    EXPECT_EQ(text_of(csta_positive_response(str("X"), false)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><X "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">");
}

TEST_F(csta_server, requests_without_a_session_get_invalid_session_id_and_the_connection_stays)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    const std::string caps = "<GetSwitchingFunctionCaps/>";
    // Two requests in one write, answered in order with their invoke ids.
    client.send(frame("0017", caps) + frame("ab\x01\xfe", caps));
    for (const char* invoke : {"0017", "ab\x01\xfe"}) {
        const csta_frame f = client.next();
        EXPECT_EQ(f.invoke, invoke);
        EXPECT_EQ(f.length_field, f.body.size() + 8);
        EXPECT_EQ(element(f.body, "operation"), "invalidSessionID");
    }
    EXPECT_EQ(client.connection().kind, connection_csta);
    // The same connection then logs in and is served.
    EXPECT_EQ(log_in(client).size(), 20u);
    EXPECT_TRUE(contains(client.ask("0002", caps).body, "<GetSwitchingFunctionCapsResponse"));
}

TEST_F(csta_server, frames_in_pieces_wait_until_they_are_whole)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    const std::string request = frame("0005", "<SnapshotDevice><snapshotObject>40</snapshotObject></SnapshotDevice>");
    // Nine bytes make the connection a CSTA one; exactly eight then wait.
    client.send(request.substr(0, 9));
    EXPECT_EQ(client.connection().input.length(), 9);
    client.send(request.substr(9, 20));
    EXPECT_EQ(client.connection().input.length(), 29);
    client.send(request.substr(29) + request.substr(0, 8));
    EXPECT_EQ(client.connection().input.length(), 8);
    const csta_frame f = client.next();
    EXPECT_EQ(f.invoke, "0005");
    EXPECT_TRUE(contains(f.body, "<snapshotData />"));
    client.send(request.substr(8));
    EXPECT_EQ(client.next().invoke, "0005");
    EXPECT_EQ(client.connection().input.length(), 0);
}

TEST_F(csta_server, bad_documents_and_unknown_requests_get_service_not_supported)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    struct bad_case {
        std::string body;
        const char* name;   // the request name of the log line; nullptr: any
    };
    const bad_case cases[] = {
        {"<GetSpeakerVolume><device>40</device></GetSpeakerVolume>", "getspeakervolume"},
        {"<SetSpeakerMute/>", "setspeakermute"},
        {"<a:b:c/>", "b"},
        {"<:Weird/>", "weird"},
        {"<<<not xml", nullptr},
        {std::string("<\0\xff\xfe>", 5), nullptr},
        {std::string(3000, '<'), nullptr},
        {std::string(500, '<') + "x" + std::string(500, '>'), nullptr},
        {"<?xml version=\"1.0\"?><!-- only a comment -->", ""},
    };
    for (const bad_case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(any)");
        clear_log();
        global_log.last_text = str();   // a repeated line is logged again
        const csta_frame f = client.ask("0009", k.body);
        EXPECT_EQ(f.invoke, "0009");
        EXPECT_EQ(element(f.body, "operation"), "serviceNotSupported");
        const std::string line = std::string("Unsupported CSTA request ") + (k.name ? k.name : "");
        std::string seen;
        for (const std::string& t : captured_log())
            seen += t + "\n";
        EXPECT_TRUE(log_has(k.name ? line : line.substr(0, line.size() - 1), k.name == nullptr)) << seen;
    }
    // A frame of the header alone is taken once more bytes follow it.
    client.send(frame("0011", ""));
    EXPECT_EQ(client.connection().input.length(), 8);
    client.send(frame("0012", "<GetCSTAFeatures/>"));
    EXPECT_EQ(element(client.next().body, "operation"), "serviceNotSupported");
    EXPECT_EQ(client.next().invoke, "0012");
    // Nesting far beyond any limit is refused, not followed.
    std::string deep;
    for (int i = 0; i < 2000; i++)
        deep += "<MonitorStart>";
    EXPECT_EQ(element(client.ask("0010", deep).body, "operation"), "serviceNotSupported");
    // A length below the header's own ends the connection's input.
    client.send(std::string("\0\0\0\x04" "abcdefgh", 12));
    EXPECT_EQ(client.connection().input.length(), 0);
    EXPECT_EQ(client.connection().status, 413);
}

TEST_F(csta_server, request_names_ignore_case_and_prefix)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    for (const char* name : {"MonitorStart", "monitorstart", "MONITORstart", "csta:MonitorStart"}) {
        const std::string n = name;
        const csta_frame f = client.ask("0100", "<?xml version=\"1.0\"?><!-- c --><" + n +
                                                    " xmlns:csta=\"urn:x\"><monitorObject><deviceObject>41"
                                                    "</deviceObject></monitorObject></" + n + ">");
        EXPECT_TRUE(contains(f.body, "<MonitorStartResponse")) << name << f.body;
    }
}

TEST_F(csta_server, account_and_domain_logins)
{
    struct login_case {
        const char* user;
        const char* password;
        const char* domain;
        const char* from;   // client address
        bool ok;
        const char* log;    // the failure's log line
    };
    const login_case cases[] = {
        {"40@example.com", "secret-40", "", nullptr, true, ""},
        {"40", "secret-40", "example.com", nullptr, true, ""},
        // With a domain element the user name is taken whole.
        {"40@other.net", "secret-40", "example.com", nullptr, false,
         "StartApplicationSession Request failed for 40@other.net@example.com (not found)"},
        {"40", "secret-40", "", nullptr, false, ""},                      // no domain, no line
        {"40@example.com", "secret-41", "", nullptr, false,
         "StartApplicationSession Request failed for user 40@example.com"},
        {"42@example.com", "", "", nullptr, false,
         "StartApplicationSession Request failed for user 42@example.com"},   // empty web password
        {"cti@example.com", "cti-pass", "", "127.0.0.9", true, ""},
        {"nobody@example.com", "cti-pass", "", nullptr, false,
         "StartApplicationSession Request failed for nobody@example.com (not found)"},
        {"cti@example.com", "wrong", "", nullptr, false,
         "StartApplicationSession Request failed for cti@example.com (incorrect password)"},
    };
    for (const login_case& k : cases) {
        SCOPED_TRACE(std::string(k.user) + " " + k.domain);
        clear_log();
        csta_client client(k.from);
        ASSERT_TRUE(client.is_open());
        const csta_frame f = client.ask("0001", start_request(k.user, k.password, k.domain));
        EXPECT_EQ(f.invoke, "0001");
        if (k.ok) {
            const std::string id = element(f.body, "sessionID");
            ASSERT_EQ(id.size(), 20u) << f.body;
            EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
            EXPECT_EQ(text_of(client.connection().session_id), id);
            EXPECT_EQ(element(f.body, "actualProtocolVersion"),
                      "http://www.ecma-international.org/standards/ecma-323/csta/ed4");
            web_session& s = web_sessions[str(id.c_str())];
            EXPECT_EQ(s.level, web_level_user);
            EXPECT_EQ(text_of(s.value(str("domain"))), "1");
            EXPECT_EQ(text_of(s.value(str("appid"))), "tester");
            EXPECT_EQ(text_of(s.value(str("tcp_socket"))), std::to_string(client.id));
            // Sessions of an account carry it; a domain login has none.
            const bool account_login = std::string(k.user).rfind("40", 0) == 0;
            EXPECT_EQ(text_of(s.value(str("login_name"))), account_login ? "40@example.com" : "");
            EXPECT_EQ(text_of(s.value(str("user"))), account_login ? std::to_string(ext40) : "");
        } else {
            EXPECT_TRUE(negative(f.body, "StartApplicationSessionNegResponse", "invalidApplicationInfo")) << f.body;
            EXPECT_TRUE(client.connection().session_id.is_empty());
            if (*k.log) {
                EXPECT_TRUE(log_has(k.log)) << k.log;
            }
        }
    }
}

TEST_F(csta_server, requests_and_answers_reach_the_global_log_without_the_password)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    const csta_frame f = client.ask("0001", start_request("40@example.com", "secret-40", ""));
    ASSERT_EQ(element(f.body, "sessionID").size(), 20u);
    // The request with its document, and the answer with its size, in the
    // global log (the connection names no domain yet).
    bool processing = false, sent = false;
    log_mutex.lock("csta_server_test", 3);
    for (const log_entry& e : global_log.records) {
        const std::string text = text_of(e.text), extra = text_of(e.extra);
        if (text == "Processing startapplicationsession") {
            processing = true;
            EXPECT_NE(extra.find("<userName>40@example.com</userName>"), std::string::npos) << extra;
            EXPECT_EQ(extra.find("secret-40"), std::string::npos) << extra;
        }
        if (text == "Send " + std::to_string(f.length_field) + " bytes") {
            sent = true;
            EXPECT_NE(extra.find("<StartApplicationSessionPosResponse"), std::string::npos) << extra;
        }
    }
    log_mutex.unlock("csta_server_test", 4);
    EXPECT_TRUE(processing);
    EXPECT_TRUE(sent);
}

TEST_F(csta_server, domain_logins_check_the_address_list_and_second_factors_refuse)
{
    tbl_domains.set(domain, col::domains::csta_address, str("10.0.0.0/8"), save::later);
    {
        csta_client client("127.0.0.9");
        ASSERT_TRUE(client.is_open());
        const csta_frame f = client.ask("0001", start_request("cti", "cti-pass", "example.com"));
        EXPECT_TRUE(negative(f.body, "StartApplicationSessionNegResponse", "invalidApplicationInfo")) << f.body;
        EXPECT_TRUE(log_has("StartApplicationSession Request failed for cti@example.com (address mismatch)"));
    }
    {
        // 127.0.0.1 passes whatever the list holds.
        csta_client client;
        ASSERT_TRUE(client.is_open());
        EXPECT_EQ(log_in(client, "cti@example.com", "cti-pass").size(), 20u);
    }
    {
        // An empty stored password matches nothing, not even an empty one.
        tbl_domains.set(domain, col::domains::csta_password, str(), save::later);
        csta_client client;
        ASSERT_TRUE(client.is_open());
        EXPECT_TRUE(negative(client.ask("0001", start_request("cti", "", "example.com")).body,
                             "StartApplicationSessionNegResponse", "invalidApplicationInfo"));
        EXPECT_TRUE(log_has("StartApplicationSession Request failed for cti@example.com (incorrect password)"));
    }
    ctrl_write_registry(setting::two_step_auth, str("true"), false);
    csta_client client;
    ASSERT_TRUE(client.is_open());
    EXPECT_TRUE(negative(client.ask("0001", start_request("40@example.com", "secret-40", "")).body,
                         "StartApplicationSessionNegResponse", "invalidApplicationInfo"));
}

TEST_F(csta_server, session_durations_follow_the_request_and_web_timeout)
{
    struct duration_case {
        const char* web_timeout;
        const char* requested;   // nullptr: no element
        const char* actual;
    };
    const duration_case cases[] = {
        {"60", "30", "30"}, {"60", "120", "60"}, {"60", nullptr, "60"}, {"0", nullptr, "60"},
        {"0", "90", "60"},  {"60", "abc", "0"},  {"60", "0", "0"},
    };
    for (const duration_case& k : cases) {
        SCOPED_TRACE(std::string(k.web_timeout) + " " + (k.requested ? k.requested : "-"));
        ctrl_write_registry(setting::web_timeout, str(k.web_timeout), false);
        csta_client client;
        ASSERT_TRUE(client.is_open());
        const std::string extra =
            k.requested ? std::string("<requestedSessionDuration>") + k.requested + "</requestedSessionDuration>"
                        : "";
        const csta_frame f = client.ask("0001", start_request("40@example.com", "secret-40", "", extra));
        EXPECT_EQ(element(f.body, "actualSessionDuration"), k.actual) << f.body;
        const str id(element(f.body, "sessionID").c_str());
        ASSERT_EQ(web_sessions.count(id), 1u);
        EXPECT_TRUE(web_sessions[id].expiry_timer.is_armed());
        EXPECT_EQ(web_sessions[id].expiry_timer.seconds_left(), std::stoi(k.actual));
        // Reset asks again, under the same rules.
        const csta_frame reset = client.ask(
            "0002", "<ResetApplicationSessionTimer><sessionID>" + text_of(id) +
                        "</sessionID><requestedSessionDuration>45</requestedSessionDuration>"
                        "</ResetApplicationSessionTimer>");
        EXPECT_EQ(element(reset.body, "actualSessionDuration"), "45") << reset.body;
        EXPECT_EQ(web_sessions[id].expiry_timer.seconds_left(), 45);
        web_sessions.clear();
    }
}

TEST_F(csta_server, an_expired_session_takes_its_monitors_and_the_gate_closes)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    const csta_frame f = client.ask(
        "0001", start_request("40@example.com", "secret-40", "",
                              "<requestedSessionDuration>0</requestedSessionDuration>"));
    const str id(element(f.body, "sessionID").c_str());
    ASSERT_EQ(web_sessions.count(id), 1u);
    // Due at once, but the job queue has not run yet: requests still pass.
    EXPECT_TRUE(contains(client.ask("0002", monitor_request("41")).body, "<monitorCrossRefID>"));
    EXPECT_EQ(csta_session_table.row_count(), 1);
    condition wakeup;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (web_sessions.count(id) != 0 && std::chrono::steady_clock::now() < end)
        job_queue.run_due(wakeup, &ctrl_run_mutex, "csta_server_test");
    EXPECT_EQ(web_sessions.count(id), 0u);
    EXPECT_EQ(csta_session_table.row_count(), 0);
    EXPECT_TRUE(log_has("Remove HTTP session " + text_of(id)));
    EXPECT_EQ(element(client.ask("0003", monitor_request("41")).body, "operation"), "invalidSessionID");
}

TEST_F(csta_server, stop_and_reset_name_sessions_of_the_domain)
{
    csta_client client, other;
    ASSERT_TRUE(client.is_open() && other.is_open());
    const std::string own = log_in(client);
    const std::string foreign = log_in(other, "40@other.net", "secret-other");
    ASSERT_EQ(foreign.size(), 20u);
    const std::string stop_head = "<StopApplicationSession><sessionID>";
    const std::string stop_tail = "</sessionID></StopApplicationSession>";
    const std::string stopped = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<StopApplicationSessionPosResponse "
                                "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
                                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />";
    // Unknown, empty and another domain's sessions: the same negative
    // answer, and the other domain's session lives on.
    for (const std::string& id : {std::string("no-such-session"), std::string(), foreign}) {
        const csta_frame f = client.ask("0004", stop_head + id + stop_tail);
        EXPECT_EQ(f.invoke, "0004");
        EXPECT_TRUE(negative(f.body, "StopApplicationSessionNegResponse", "invalidSessionID")) << f.body;
    }
    EXPECT_EQ(web_sessions.count(str(own.c_str())), 1u);
    EXPECT_EQ(web_sessions.count(str(foreign.c_str())), 1u);
    EXPECT_EQ(element(client.ask("0005", "<ResetApplicationSessionTimer><sessionID>" + foreign +
                                             "</sessionID></ResetApplicationSessionTimer>")
                          .body,
                      "operation"),
              "invalidSessionID");
    EXPECT_TRUE(log_has("ResetApplicationSessionTimer Request from invoke id=30303035, session id=" + foreign +
                        " not found"));
    // Its own session ends; the next request meets the gate.
    EXPECT_EQ(client.ask("0006", stop_head + own + stop_tail).body, stopped);
    EXPECT_EQ(web_sessions.count(str(own.c_str())), 0u);
    EXPECT_EQ(element(client.ask("0007", "<GetCSTAFeatures/>").body, "operation"), "invalidSessionID");
}

TEST_F(csta_server, a_trusted_address_needs_no_login)
{
    ctrl_write_registry(setting::csta_trusted_ip, str("41@example.com:127.0.0.3 99@example.com:127.0.0.4"), false);
    {
        csta_client client("127.0.0.3");
        ASSERT_TRUE(client.is_open());
        const csta_frame f = client.ask("0101", monitor_request("41"));
        EXPECT_TRUE(contains(f.body, "<monitorCrossRefID>")) << f.body;
        const str id = client.connection().session_id;
        ASSERT_EQ(web_sessions.count(id), 1u);
        EXPECT_EQ(text_of(web_sessions[id].value(str("user"))), std::to_string(ext41));
        EXPECT_EQ(web_sessions[id].expiry_timer.seconds_left(), 60);
    }
    // The connection went, and its session and monitor with it.
    EXPECT_TRUE(web_sessions.empty());
    EXPECT_EQ(csta_session_table.row_count(), 0);
    // An entry whose account does not exist opens nothing.
    csta_client client("127.0.0.4");
    ASSERT_TRUE(client.is_open());
    EXPECT_EQ(element(client.ask("0102", monitor_request("41")).body, "operation"), "invalidSessionID");
}

TEST_F(csta_server, monitors_are_rows_of_the_session_table)
{
    csta_client client, second;
    ASSERT_TRUE(client.is_open() && second.is_open());
    const std::string session = log_in(client, "cti@example.com", "cti-pass");
    const std::string session2 = log_in(second, "cti@example.com", "cti-pass");
    leg(ext41, "call-a@192.0.2.1");
    leg(ext40, "call-other");
    leg(ext41, "call-b&c");
    struct monitor_case {
        std::string device;
        std::string extra;
        const char* active;   // nullptr: no activeCalls line
    };
    const monitor_case cases[] = {
        {"41", "", nullptr},
        {"41@elsewhere.org", "<reportStatus>TRUE</reportStatus>",
         "<call>call-a@192.0.2.1</call><call>call-b&amp;c</call>"},
        {"50", "<reportStatus>true</reportStatus><monitorType>call</monitorType>", ""},
        {"40", "<reportStatus>false</reportStatus>", nullptr},
    };
    int last = 0;
    for (const monitor_case& k : cases) {
        SCOPED_TRACE(k.device);
        const csta_frame f = client.ask("0200", monitor_request(k.device, k.extra));
        const int row = std::stoi(element(f.body, "monitorCrossRefID"));
        EXPECT_GT(row, last);
        last = row;
        EXPECT_EQ(element(f.body, "activeCalls"), k.active ? k.active : "<none>") << f.body;
        EXPECT_TRUE(contains(f.body, "<MonitorStartResponse xmlns=\"http://www.ecma-international.org/standards/"
                                     "ecma-323/csta/ed4\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                     "\r\n  <monitorCrossRefID>"));
        EXPECT_TRUE(contains(f.body, "  <actualMonitorMediaClass>\r\n    <voice>true</voice>\r\n    <im>true</im>\r\n"
                                     "  </actualMonitorMediaClass>\r\n"));
        EXPECT_EQ(f.body.substr(f.body.size() - 25), "\r\n</MonitorStartResponse>");
        EXPECT_TRUE(log_has("Add monitor " + k.device.substr(0, k.device.find('@')) + " " + session));
    }
    // The second MonitorStart on 41 replaced the first: 41, 50, 40 remain.
    EXPECT_EQ(csta_session_table.row_count(), 3);
    const resultset watching = csta_monitors_of_account(ext41);
    ASSERT_EQ(watching.size(), 1);
    const int row41 = *watching.begin();
    EXPECT_EQ(text_of(csta_monitor_session(row41)), session);
    EXPECT_EQ(text_of(csta_session_table.get(row41, "d")), "41");
    EXPECT_TRUE(csta_monitor_session(row41 + 1000).is_empty());
    // Another session on the same device has a row of its own.
    const csta_frame other = second.ask("0201", monitor_request("41"));
    EXPECT_EQ(csta_monitors_of_account(ext41).size(), 2);
    EXPECT_EQ(text_of(csta_counters_json()), "{\"table:\":4,\"delivered:\":0,\"established:\":0}");
    // Stopping: any session of the domain may, once.
    const std::string stop = "<MonitorStop><monitorCrossRefID>" + element(other.body, "monitorCrossRefID") +
                             "</monitorCrossRefID></MonitorStop>";
    EXPECT_EQ(client.ask("0202", stop).body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MonitorStopResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />");
    EXPECT_EQ(element(client.ask("0203", stop).body, "operation"), "invalidMonitorCrossRefID");
    for (const char* bad : {"abc", "0", "-1", "99999999999999999999"})
        EXPECT_EQ(element(client.ask("0204", std::string("<MonitorStop><monitorCrossRefID>") + bad +
                                                "</monitorCrossRefID></MonitorStop>")
                              .body,
                          "operation"),
                  "invalidMonitorCrossRefID")
            << bad;
    // Unknown devices change nothing.
    EXPECT_EQ(element(client.ask("0205", monitor_request("77")).body, "operation"), "invalidMonitorObject");
    EXPECT_TRUE(log_has("Monitor Start Request failed for device obj=77"));
    EXPECT_EQ(csta_session_table.row_count(), 3);
    // Ending the session removes all of its monitors.
    remove_csta_session(str(session.c_str()));
    EXPECT_EQ(csta_session_table.row_count(), 0);
    EXPECT_TRUE(log_has("Deleted session map entry for " + session));
    remove_csta_session(str(session2.c_str()));
    EXPECT_TRUE(log_has("Could not find session map entry for " + session2));
}

TEST_F(csta_server, monitors_need_the_right_and_stay_in_their_domain)
{
    csta_client client, foreign;
    ASSERT_TRUE(client.is_open() && foreign.is_open());
    // A hotel room may watch nobody but itself.
    tbl_extensions.set(10, col::extensions::euse, str("hotel"), save::later);
    log_in(client);
    log_in(foreign, "40@other.net", "secret-other");
    EXPECT_EQ(element(client.ask("0300", monitor_request("41")).body, "operation"), "privilegeViolation");
    EXPECT_TRUE(
        log_has("MonitorStart request failed because 40@example.com does not have permission to monitor 41"));
    EXPECT_EQ(csta_session_table.row_count(), 0);
    ASSERT_TRUE(contains(client.ask("0303", monitor_request("40")).body, "<monitorCrossRefID>"));
    EXPECT_EQ(csta_monitors_of_account(ext40).size(), 1);
    tbl_extensions.set(10, col::extensions::euse, str(), save::later);
    EXPECT_TRUE(contains(client.ask("0304", monitor_request("41")).body, "<monitorCrossRefID>"));
    csta_session_table.clear();
    // Another domain's client names its own 40, never this domain's.
    const csta_frame f = foreign.ask("0301", monitor_request("40@example.com"));
    ASSERT_TRUE(contains(f.body, "<monitorCrossRefID>")) << f.body;
    EXPECT_EQ(csta_monitors_of_account(other40).size(), 1);
    EXPECT_EQ(csta_monitors_of_account(ext40).size(), 0);
    // Nor can this domain stop that monitor.
    EXPECT_EQ(element(client.ask("0302", "<MonitorStop><monitorCrossRefID>" +
                                             element(f.body, "monitorCrossRefID") +
                                             "</monitorCrossRefID></MonitorStop>")
                          .body,
                      "operation"),
              "invalidMonitorCrossRefID");
    EXPECT_EQ(csta_session_table.row_count(), 1);
}

TEST_F(csta_server, fixed_documents)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    struct document_case {
        std::string request;
        std::string head;                 // the answer begins so
        std::vector<std::string> parts;   // and holds these
    };
    const document_case cases[] = {
        {"<GetSwitchingFunctionCaps><x>1</x></GetSwitchingFunctionCaps>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetSwitchingFunctionCapsResponse "
         "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
         "<switchingSubDomainName>CtiServer</switchingSubDomainName>\r\n"
         "<manufacturerName>quenlix</manufacturerName>\r\n<profiles>\r\n",
         {"<swAppearanceTypes/>\r\n<ignoreUnsupportedParameters>",
          "<lampLabel>128</lampLabel>\r\n<charactersToSend>128</charactersToSend>\r\n"
          "</maxLengthParameters>\r\n</GetSwitchingFunctionCapsResponse>"}},
        {"<GetCSTAFeatures/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetCSTAFeaturesResponse "
         "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
         "<supportedServices>\r\n<capExchangeServList>\r\n<getSwitchingFunctionCaps/>\r\n",
         {"<singleStepTransfer/>\r\n</callControlServList>\r\n</supportedServices>",
          "<transferred/>\r\n</callControlEvtsList>\r\n</supportedEvents>\r\n</GetCSTAFeaturesResponse>"}},
    };
    for (const document_case& k : cases) {
        const csta_frame f = client.ask("0400", k.request);
        EXPECT_EQ(f.invoke, "0400");
        EXPECT_EQ(f.body.rfind(k.head, 0), 0u) << f.body;
        for (const std::string& part : k.parts)
            EXPECT_TRUE(contains(f.body, part)) << part;
    }
    EXPECT_EQ(client.ask("0402", "<SnapshotDevice><snapshotObject>99</snapshotObject></SnapshotDevice>").body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<SnapshotDeviceResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
              "<crossRefIDorSnapshotData>\r\n<snapshotData />\r\n</crossRefIDorSnapshotData>\r\n"
              "</SnapshotDeviceResponse>");
}

TEST_F(csta_server, a_snapshot_lists_the_connections_of_the_device)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    // Call 5: 40 calls 41 (41 rings on two phones); call 6: 40 holds a call
    // with 42.
    const int call5 = tbl_cobjs.new_row(false), call6 = tbl_cobjs.new_row(false);
    auto add_leg = [&](int call, int account, const char* call_id, const char* state) {
        const int r = tbl_legs.new_row(false);
        tbl_legs.set(r, col::legs::ref, str(call, 0), save::later);
        tbl_legs.set(r, col::legs::ext, str(account, 0), save::later);
        tbl_legs.set(r, col::legs::cid, str(call_id), save::later);
        tbl_legs.set(r, col::legs::state, str(state), save::later);
        return r;
    };
    const int first = add_leg(call5, ext40, "a-1", "ringback");
    tbl_cobjs.set(call5, col::cobjs::leg, str(first, 0), save::later);
    add_leg(call5, ext41, "b-1", "alerting");
    add_leg(call5, ext41, "b-2", "alerting");
    tbl_cobjs.set(call6, col::cobjs::leg, str(add_leg(call6, ext42, "c-1", "onhold"), 0), save::later);
    add_leg(call6, ext40, "d-1", "holding");
    auto snapshot = [&](const char* device) {
        return client.ask("0403", std::string("<SnapshotDevice><snapshotObject>") + device +
                                      "</snapshotObject></SnapshotDevice>")
            .body;
    };
    auto info = [](const char* call_id, const char* device, const char* state) {
        return std::string("<snapshotDeviceResponseInfo><connectionIdentifier><callID>") + call_id +
               "</callID><deviceID>" + device + "</deviceID></connectionIdentifier><localCallState>"
               "<compoundCallState><localConnectionState>" + state + "</localConnectionState></compoundCallState>"
               "</localCallState></snapshotDeviceResponseInfo>\r\n";
    };
    // Each party of a call names it by the call's callID, its first leg's.
    EXPECT_EQ(snapshot("40@example.com"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<SnapshotDeviceResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
              "<crossRefIDorSnapshotData>\r\n<snapshotData>\r\n" + info("a-1", "40", "connected") +
                  info("c-1", "40", "hold") + "</snapshotData>\r\n</crossRefIDorSnapshotData>\r\n"
                  "</SnapshotDeviceResponse>");
    const std::string ringing = snapshot("41");
    EXPECT_TRUE(contains(ringing, "<snapshotData>\r\n" + info("a-1", "41", "alerting") + "</snapshotData>"))
        << ringing;
    EXPECT_TRUE(contains(snapshot("42"), info("c-1", "42", "connected")));
    // The connection the snapshot names reaches the device's own leg.
    EXPECT_EQ(csta_find_leg(domain, str("a-1"), str("41")), first + 1);
    EXPECT_EQ(csta_find_leg(domain, str("c-1"), str("40")), first + 4);
}

TEST_F(csta_server, logical_device_information_lists_the_registrations)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client, "cti@example.com", "cti-pass");
    registration(ext40, "");
    registration(ext40, "<urn:uuid:00000000-0000-1000-8000-AABBCCDDEEFF>");
    struct device_case {
        const char* device;
        const char* physical;
        const char* addressable;
        const char* list;
    };
    const device_case cases[] = {
        {"40", "true", "true",
         "<deviceID>40@example.com</deviceID><deviceID>40@example.com;instance=00000000-0000-1000-8000-AABBCCDDEEFF"
         "</deviceID>"},
        {"40@other.net", "true", "true",
         "<deviceID>40@example.com</deviceID><deviceID>40@example.com;instance=00000000-0000-1000-8000-AABBCCDDEEFF"
         "</deviceID>"},
        {"41", "false", "false", ""},
    };
    for (const device_case& k : cases) {
        SCOPED_TRACE(k.device);
        const csta_frame f = client.ask("0500", device_request("GetLogicalDeviceInformation", k.device));
        EXPECT_EQ(f.body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GetLogicalDeviceInformationResponse "
                               "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                               "<deviceCategory>station</deviceCategory>\r\n",
                               0),
                  0u);
        EXPECT_EQ(element(f.body, "hasPhysicalElement"), k.physical);
        EXPECT_EQ(element(f.body, "appearanceAddressable"), k.addressable);
        EXPECT_EQ(element(f.body, "otherPhysicalDeviceList"), k.list);
        EXPECT_TRUE(contains(f.body, "<reconnectCall />\r\n<retrieveCall />\r\n</callControlServList>"));
        EXPECT_TRUE(contains(f.body, "<appearanceType>selectedStandard</appearanceType>\r\n"
                                     "</GetLogicalDeviceInformationResponse>"));
    }
    for (const char* device : {"77", "", "@example.com"})
        EXPECT_EQ(element(client.ask("0501", device_request("GetLogicalDeviceInformation", device)).body,
                          "operation"),
                  "invalidDeviceID")
            << device;
}

TEST_F(csta_server, the_device_list_follows_its_answer)
{
    // Extensions 10, 100 and 9 (byte order), one disabled, a hunt group.
    put_extension_rows(domain, 30, 30, "9", 30);
    put_extension_rows(domain, 31, 31, "100", 31);
    put_extension_rows(domain, 32, 32, "10", 32);
    put_extension_rows(domain, 33, 33, "8", 33);
    tbl_users.set(33, col::users::disabled, str("true"), save::later);
    tbl_extensions.set(31, col::extensions::display_name, str("R&D <lab>"), save::later);
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    std::string earlier;
    for (const char* invoke : {"0600", "0601"}) {
        client.send(frame(invoke, "<GetSwitchingFunctionDevices/>"));
        const csta_frame answer = client.next();
        const csta_frame list = client.next();
        EXPECT_EQ(answer.invoke, invoke);
        const std::string reference = element(answer.body, "serviceCrossRefID");
        ASSERT_EQ(reference.size(), 20u);
        EXPECT_NE(reference, earlier);
        earlier = reference;
        EXPECT_EQ(answer.body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GetSwitchingFunctionDevicesResponse "
                               "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                               "<serviceCrossRefID>" + reference + "</serviceCrossRefID>\r\n"
                               "</GetSwitchingFunctionDevicesResponse>");
        EXPECT_EQ(list.invoke, "9999");
        EXPECT_EQ(list.body,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SwitchingFunctionDevices "
                  "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                  "<serviceCrossRefID>" + reference + "</serviceCrossRefID>\r\n<lastSegment>true</lastSegment>"
                  "<deviceList><device><deviceID>10</deviceID><name>10</name></device>"
                  "<device><deviceID>100</deviceID><name>R&amp;D &lt;lab&gt;</name></device>"
                  "<device><deviceID>40</deviceID><name>40</name></device>"
                  "<device><deviceID>41</deviceID><name>41</name></device>"
                  "<device><deviceID>42</deviceID><name>42</name></device>"
                  "<device><deviceID>9</deviceID><name>9</name></device></deviceList></SwitchingFunctionDevices>");
    }
    // A domain whose list is past one frame: segments, each a whole
    // document under the frame limit, lastSegment true in the last only,
    // every device once, in order.
    for (int i = 0; i < 601; i++) {
        const std::string name = "7" + std::to_string(1000 + i);
        put_extension_rows(domain, 100 + i, 100 + i, name.c_str(), 100 + i);
        tbl_extensions.set(100 + i, col::extensions::display_name,
                           str(("Extension " + name + " of the second floor, sales & support").c_str()), save::later);
    }
    client.send(frame("0602", "<GetSwitchingFunctionDevices/>"));
    const std::string reference = element(client.next().body, "serviceCrossRefID");
    std::string devices;
    int segments = 0;
    for (bool last = false; !last;) {
        const csta_frame list = client.next();
        ASSERT_EQ(list.invoke, "9999") << segments;
        EXPECT_LE(list.length_field, 65535u);
        EXPECT_EQ(list.length_field, list.body.size() + 8);
        EXPECT_EQ(element(list.body, "serviceCrossRefID"), reference);
        last = element(list.body, "lastSegment") == "true";
        EXPECT_TRUE(last || element(list.body, "lastSegment") == "false") << list.body.substr(0, 300);
        EXPECT_TRUE(contains(list.body, "</deviceList></SwitchingFunctionDevices>"));
        devices += element(list.body, "deviceList");
        segments++;
    }
    EXPECT_GE(segments, 2);
    EXPECT_GT(devices.size(), 65535u);
    size_t count = 0;
    std::string previous;
    for (size_t at = devices.find("<deviceID>"); at != std::string::npos; at = devices.find("<deviceID>", at + 1)) {
        const std::string id = devices.substr(at + 10, devices.find('<', at + 10) - at - 10);
        EXPECT_LT(previous, id);
        previous = id;
        count++;
    }
    EXPECT_EQ(count, 607u);

    // Patterns choose among the names.
    const std::map<str, int> some = csta_domain_extensions(domain, str("1* 9"));
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some.at(str("10")), 32);
    EXPECT_EQ(some.at(str("100")), 31);
    EXPECT_EQ(some.at(str("9")), 30);
    EXPECT_TRUE(csta_domain_extensions(domain, str("")).empty());
    EXPECT_TRUE(csta_domain_extensions(3, str("*")).empty());
}

TEST_F(csta_server, agent_and_presence_states)
{
    put_extension_rows(domain, 60, 60, "60", 60);
    tbl_users.set(60, col::users::type, str("acds"), save::later);
    put_extension_rows(domain, 61, 61, "61&q", 61);
    tbl_users.set(61, col::users::type, str("acds"), save::later);
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetAgentStateResponse "
                             "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed5\">\r\n"
                             "<agentStateList>";
    const std::string tail = "</agentStateList>\r\n</GetAgentStateResponse>";
    struct agent_case {
        std::string extra;
        std::string items;
    };
    const agent_case cases[] = {
        {"<acdGroup>60@example.com</acdGroup>",
         "<agentInfoItem><acdGroup>60</acdGroup><agentState>agentNull</agentState></agentInfoItem>"},
        {"<acdGroup>50</acdGroup>",
         "<agentInfoItem><acdGroup>50</acdGroup><agentState>agentNull</agentState></agentInfoItem>"},
        {"",
         "<agentInfoItem><acdGroup>60@example.com</acdGroup><agentState>agentNull</agentState></agentInfoItem>"
         "<agentInfoItem><acdGroup>61&amp;q@example.com</acdGroup><agentState>agentNull</agentState>"
         "</agentInfoItem>"},
    };
    for (const agent_case& k : cases) {
        SCOPED_TRACE(k.extra);
        EXPECT_EQ(client.ask("0700", device_request("GetAgentState", "41", k.extra)).body,
                  head + "<agentStateEntry><agentID>41</agentID><loggedOnState>false</loggedOnState><agentInfo>" +
                      k.items + "</agentInfo></agentStateEntry>" + tail);
    }
    EXPECT_EQ(element(client.ask("0701", device_request("GetAgentState", "77")).body, "operation"),
              "invalidDeviceID");
    EXPECT_EQ(element(client.ask("0702", device_request("GetAgentState", "41", "<acdGroup>77</acdGroup>")).body,
                      "operation"),
              "invalidAgentGroup");

    // Presence: 40 registered and in a call, 41 unregistered, 50 a hunt
    // group that is never busy.
    registration(ext40, "");
    leg(ext40, "call-1");
    registration(hunt50, "");
    leg(hunt50, "call-2");
    struct presence_case {
        const char* device;
        const char* available;
        const char* busy;
        const char* dnd;
        const char* offline;
    };
    const presence_case presence[] = {
        {"40", "false", "true", "false", "false"},
        {"41", "false", "false", "false", "true"},
        {"50@x", "true", "false", "false", "false"},
    };
    for (const presence_case& k : presence) {
        SCOPED_TRACE(k.device);
        EXPECT_EQ(client.ask("0703", device_request("GetPresenceState", k.device)).body,
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetPresenceStateResponse "
                              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed6\">\r\n"
                              "<presenceState>\r\n<available>") +
                      k.available + "</available>\r\n<busy>" + k.busy + "</busy>\r\n<dnd>" + k.dnd +
                      "</dnd>\r\n<offline>" + k.offline + "</offline>\r\n</presenceState>\r\n"
                      "</GetPresenceStateResponse>");
    }
    EXPECT_EQ(element(client.ask("0704", device_request("GetPresenceState", "77")).body, "operation"),
              "invalidDeviceID");
}

TEST_F(csta_server, the_memory_report_counts_the_monitors)
{
    csta_client client;
    ASSERT_TRUE(client.is_open());
    log_in(client, "cti@example.com", "cti-pass");
    client.ask("0800", monitor_request("40"));
    client.ask("0801", monitor_request("41"));
    csta_delivered_calls.insert(str("c1"));
    const std::string report = text_of(get_meminfo());
    EXPECT_TRUE(contains(report, "\"csta\":{\"table:\":2,\"delivered:\":1,\"established:\":0}")) << report;
    EXPECT_TRUE(contains(report, "\"csta_sessions\":" + text_of(csta_session_table.index_json()))) << report;
}

TEST_F(csta_server, connection_identifiers_name_legs_of_the_device)
{
    put_extension_rows(domain, 70, 70, "70", 70);
    tbl_users.set(70, col::users::type, str("ivrnodes"), save::later);
    leg(ext40, "call-1");
    leg(ext41, "call-1");   // a later leg of the same call
    const int ivr_call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(ivr_call, col::cobjs::iu, str("70"), save::later);
    const int ivr_leg = tbl_legs.new_row(false);
    tbl_legs.set(ivr_leg, col::legs::cid, str("call-2"), save::later);
    tbl_legs.set(ivr_leg, col::legs::ref, str(ivr_call, 0), save::later);
    const int first = tbl_legs.first_match(col::legs::cid, str("call-1"));
    struct leg_case {
        const char* call;
        const char* device;
        int leg;
    };
    const leg_case cases[] = {
        {"call-1", "40", first},     // the lowest leg of the call
        {"call-1", "41", first},     // an extension is not compared with the leg
        {"call-2", "70", ivr_leg},   // the IVR node's own call
        {"call-1", "70", 0},         // not the IVR node's call
        {"call-1", "50", 0},         // a hunt group names no leg
        {"call-1", "77", 0},         // no such device
        {"call-9", "40", 0},
        {"", "40", 0},
    };
    for (const leg_case& k : cases)
        EXPECT_EQ(csta_find_leg(domain, str(k.call), str(k.device)), k.leg) << k.call << " " << k.device;
    EXPECT_EQ(csta_find_leg(other_domain, str("call-2"), str("70")), 0);
    // Another tenant's call, named with a device of this domain that has
    // no part in it, names nothing.
    leg(0, "call-3", other_domain);
    EXPECT_EQ(csta_find_leg(domain, str("call-3"), str("41")), 0);
}

// (The guesses go for 41, whose account they lock as well: 40 logs in from
// the other address.)
TEST_F(csta_server, failed_logins_black_list_the_client)
{
    const ip_address client_address(parse_ip(str("127.0.0.9")), 0);
    int attempts = 0;
    while (address_allowed(client_address, 3) && attempts < 1000) {
        csta_client client("127.0.0.9");
        ASSERT_TRUE(client.is_open());
        ASSERT_TRUE(negative(client.ask("0001", start_request("41@example.com", "guess", "")).body,
                             "StartApplicationSessionNegResponse", "invalidApplicationInfo"));
        attempts++;
    }
    EXPECT_FALSE(address_allowed(client_address, 3)) << attempts << " failed logins";
    // Another address is still heard.
    csta_client other;
    ASSERT_TRUE(other.is_open());
    EXPECT_EQ(log_in(other).size(), 20u);
}
