// The inbound SOAP API: the envelope and its dispatch by local name and
// session level, the shared reading of operation elements, and the raw
// table operations DBSet, DBGet and DBIndex over the in-memory tables.
#include "services/soap/soap_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "services/soap/soap_frame.h"
#include "services/soap/soap_tables.h"
#include "support/account_rows.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

std::string text(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

const std::string envelope_head =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"http://pbx.local/pbx\">"
    "<env:Body>";
const std::string envelope_tail = "</env:Body></env:Envelope>\r\n";

std::string answer_of(const std::string& inner)
{
    return envelope_head + inner + envelope_tail;
}

class soap_api : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        init_tables();
        registry_assign_defaults();
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("soap_api_test", 1);
        clear();
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        ctrl_run_mutex.unlock("soap_api_test", 2);
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_users,
                         (table*)&tbl_user_alias, (table*)&tbl_extensions, (table*)&tbl_hunts})
            t->clear();
    }

    struct result {
        int status = 200;
        std::string reason, answer;
    };
    static result receive(const std::string& request, int level = web_level_administrator)
    {
        web_session session;
        session.level = level;
        int status = 200;
        str reason, answer;
        soap_receive_request(session, str(request.c_str()), status, reason, answer);
        return {status, text(reason), text(answer)};
    }
};

// A body in the given prefix: "env:", "soap:" or none.
std::string request(const std::string& prefix, const std::string& body)
{
    return "<?xml version=\"1.0\"?><!-- client --><" + prefix + "Envelope xmlns:" +
           (prefix.empty() ? "x" : prefix.substr(0, prefix.size() - 1)) +
           "=\"http://schemas.xmlsoap.org/soap/envelope/\"><" + prefix + "Header><a>1</a></" + prefix + "Header><" +
           prefix + "Body>" + body + "</" + prefix + "Body></" + prefix + "Envelope>";
}

} // namespace

TEST_F(soap_api, envelope_prefixes_and_case_are_ignored)
{
    tbl_hunts.new_row(true);
    tbl_hunts.new_row(true);
    const std::string next = std::to_string(tbl_hunts.get_next_row());
    const std::string expected = answer_of("<sns:DBIndexResponse><Index>" + next + "</Index></sns:DBIndexResponse>");
    struct {
        const char* prefix;
        const char* body;
    } cases[] = {
        {"env:", "<sns:DBIndex><Table>hunts</Table></sns:DBIndex>"},
        {"soap:", "<DBIndex><Table>hunts</Table></DBIndex>"},
        {"", "<x:dbindex><x:table>hunts</x:table></x:dbindex>"},
        {"SOAP-ENV:", "<NS:DBINDEX><NS:TABLE>hunts</NS:TABLE></NS:DBINDEX>"},
        {"env:", "\r\n  text <!-- c -->\n  <DBIndex>\n    <Table>hunts</Table>\n  </DBIndex>\n"},
    };
    for (const auto& c : cases) {
        std::string r = request(c.prefix, c.body);
        if (std::string(c.prefix) == "SOAP-ENV:") {
            // Capitals throughout the envelope's own names too.
            r = "<SOAP-ENV:ENVELOPE><SOAP-ENV:BODY>" + std::string(c.body) + "</SOAP-ENV:BODY></SOAP-ENV:ENVELOPE>";
        }
        const result got = receive(r);
        EXPECT_EQ(got.status, 200) << r;
        EXPECT_EQ(got.reason, "Ok") << r;
        EXPECT_EQ(got.answer, expected) << r;
    }
}

TEST_F(soap_api, what_matches_nothing_gets_a_client_fault)
{
    // SOAP 1.1 section 4.4 and 6.2: a Fault with a qualified code, HTTP 500.
    const std::string internal = "Internal Server Error";
    struct {
        const char* what;
        std::string request;
        int level;
        int status;
        std::string reason;
        const char* fault;
        const char* log;
    } cases[] = {
        {"no body", "<Envelope><Header/></Envelope>", web_level_administrator, 500, internal,
         "The envelope has no Body", nullptr},
        {"empty envelope", "<Envelope/>", web_level_administrator, 500, internal, "The envelope has no Body", nullptr},
        {"empty body", request("env:", ""), web_level_administrator, 500, internal, "The Body names no operation",
         nullptr},
        {"unknown operation", request("env:", "<Frobnicate><Table>hunts</Table></Frobnicate>"),
         web_level_administrator, 500, internal, "Unknown operation Frobnicate", nullptr},
        {"admin operation from a domain administrator",
         request("env:", "<DBSet><Table>hunts</Table><Column><Name>melody</Name><Value>x</Value></Column></DBSet>"),
         web_level_domain, 500, internal, "The operation DBSet needs an administrator", nullptr},
        {"admin operation from a user", request("env:", "<DBIndex><Table>hunts</Table></DBIndex>"), web_level_user,
         500, internal, "The operation DBIndex needs an administrator", nullptr},
        {"other root", "<Request><Body/></Request>", web_level_administrator, 500, "Not Implemented",
         "The request is no SOAP envelope", "SOAP: Unrecognized type Request, expect envelope"},
        {"empty text", "", web_level_administrator, 500, "Not Implemented", "The request is no SOAP envelope",
         "SOAP: Unrecognized type , expect envelope"},
        {"garbage", "<<<>>&&", web_level_administrator, 500, "Not Implemented", "The request is no SOAP envelope",
         nullptr},
        {"nesting past the bound", std::string(500, '<') + "Envelope>", web_level_administrator, 500,
         "Not Implemented", "The request is no SOAP envelope", nullptr},
    };
    for (const auto& c : cases) {
        clear_log();
        const result got = receive(c.request, c.level);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.reason, c.reason) << c.what;
        EXPECT_EQ(got.answer, answer_of(std::string("<env:Fault><faultcode>env:Client</faultcode><faultstring>") +
                                        c.fault + "</faultstring></env:Fault>"))
            << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
    // The level-2 DBSet created nothing.
    EXPECT_EQ(tbl_hunts.get_next_row(), 1);
    // An unknown operation beside a known one: the known one answers.
    const result mixed = receive(request("env:", "<DBIndex><Table>hunts</Table></DBIndex><Frobnicate/>"));
    EXPECT_EQ(mixed.status, 200);
    EXPECT_NE(mixed.answer.find("<sns:DBIndexResponse>"), std::string::npos) << mixed.answer;
    // The fault text is escaped.
    const result odd = receive(request("env:", "<a:X xmlns:a=\"u\">1</a:X>"));
    EXPECT_NE(odd.answer.find("<faultstring>Unknown operation X</faultstring>"), std::string::npos) << odd.answer;
}

TEST_F(soap_api, deep_nesting_in_the_body_is_refused)
{
    std::string deep;
    for (int i = 0; i < 5000; i++)
        deep += "<a>";
    const result got = receive("<Envelope><Body>" + deep + "</Body></Envelope>");
    EXPECT_EQ(got.status, 500);
    // The bound is the whole document's depth, wherever the nesting is.
    const result inner = receive(request("env:", "<DBIndex>" + deep + "<Table>hunts</Table></DBIndex>"));
    EXPECT_EQ(inner.status, 500);
    EXPECT_EQ(tbl_hunts.get_next_row(), 1);
}

TEST_F(soap_api, every_operation_runs_and_the_last_answers)
{
    const result got = receive(request(
        "env:", "<DBSet><Table>hunts</Table><Column><Name>melody</Name><Value>first</Value></Column></DBSet>"
                "<DBIndex><Table>hunts</Table></DBIndex>"
                "<DBGet><Table>hunts</Table><Index>1</Index><Column><Name>melody</Name></Column></DBGet>"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.answer, answer_of("<sns:DBGetResponse><Column><Name>melody</Name><Value>first</Value></Column>"
                                    "</sns:DBGetResponse>"));
    EXPECT_EQ(text(tbl_hunts.get(1, "melody")), "first");
    EXPECT_TRUE(log_has("Receive SOAP request via HTTP interface"));
}

TEST_F(soap_api, local_names)
{
    const char* cases[][2] = {
        {"Envelope", "Envelope"}, {"env:Envelope", "Envelope"}, {"a:b:c", "b"}, {":x", "x"}, {"x:", ""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(soap_local_name(str(c[0]))), c[1]) << c[0];
}

TEST_F(soap_api, request_numbers_are_read_without_wrapping)
{
    struct number_case {
        const char* text;
        bool fits;
        int value;
    };
    const number_case cases[] = {
        {"", true, 0},           {"x7", true, 0},
        {" +12ab", true, 12},    {"\t-7", true, -7},
        {"007", true, 7},        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 2147483647},
        {"4294967297", false, 2147483647},
        {"18446744073709551617", false, 2147483647},
        {"-2147483649", false, INT32_MIN},
        {"-99999999999999999999999", false, INT32_MIN},
    };
    for (const number_case& c : cases) {
        int value = 12345;
        EXPECT_EQ(soap_read_number(str(c.text), value), c.fits) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(soap_api, operation_fields_are_read_by_local_name_and_the_last_wins)
{
    struct {
        const char* inner;
        const char* extension;
        const char* domain;
    } cases[] = {
        {"<ns:Extension>40</ns:Extension><Domain>a</Domain>", "40", "a"},
        {"<EXTENSION>41</EXTENSION><domain>b</domain>", "41", "b"},
        {"<Domain>first</Domain><Extension>4</Extension><Domain>second</Domain>", "4", "second"},
        {"<Domain>a&amp;b</Domain><!-- c --><Other>x</Other>", "", "a&b"},
    };
    for (const auto& c : cases) {
        str extension, domain;
        soap_read_fields(str(c.inner), {{"Extension", &extension}, {"Domain", &domain}}, false);
        EXPECT_EQ(text(extension), c.extension) << c.inner;
        EXPECT_EQ(text(domain), c.domain) << c.inner;
    }
}

TEST_F(soap_api, free_parameters_are_kept_in_byte_order_and_echoed)
{
    str name;
    soap_parameters params;
    soap_read_fields(str("<Zeta>1</Zeta><Name>n</Name><ns:Alpha>2</ns:Alpha><zeta>3</zeta>"),
                     {{"Name", &name}}, true, &params, "Other parameter %s, %s");
    EXPECT_EQ(text(name), "n");
    std::vector<std::string> order;
    for (const auto& [k, v] : params)
        order.push_back(text(k) + "=" + text(v));
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "alpha=2");
    EXPECT_EQ(order[1], "zeta=3");
    EXPECT_TRUE(log_has("Other parameter zeta, 1"));
    EXPECT_TRUE(log_has("Other parameter alpha, 2"));

    // Applied in that order to the first table that has the column.
    tbl_hunts.set(3, "st1_ext", str("h"), save::later);
    tbl_users.set(4, col::users::type, str("hunts"), save::later);
    soap_parameters apply{{str("st1_ext"), str("41")}, {str("type"), str("x")}, {str("nosuch"), str("1")}};
    soap_apply_parameters(apply, {{&tbl_users, 4}, {&tbl_hunts, 3}});
    EXPECT_EQ(text(tbl_hunts.get(3, "st1_ext")), "41");
    EXPECT_EQ(text(tbl_users.get(4, col::users::type)), "x");
    EXPECT_TRUE(log_has("Unknown parameter nosuch"));
}

TEST_F(soap_api, required_fields_domains_answers_and_sessions)
{
    const str inner("<Extension/>");
    str full("x"), empty;
    EXPECT_TRUE(soap_require(inner, {&full}));
    EXPECT_FALSE(soap_require(inner, {&full, &empty}));
    EXPECT_TRUE(log_has("Invalid SOAP message"));

    // A name without an alias falls back to "localhost" when that exists.
    put_domain_rows(2, 1, "pbx.example");
    EXPECT_EQ(soap_find_domain(str("PBX.example"), "Wrong domain %s"), 2);
    EXPECT_EQ(soap_find_domain(str("other.example"), "Wrong domain %s"), 0);
    EXPECT_TRUE(log_has("Wrong domain other.example"));
    put_domain_rows(5, 2, "localhost");
    EXPECT_EQ(soap_find_domain(str("other.example"), "Wrong domain name (%s)"), 5);

    EXPECT_EQ(text(soap_answer("DeleteTrunkResponse", soap_ok(true) + soap_tag("Index", str("a&b")))),
              answer_of("<sns:DeleteTrunkResponse><Ok>true</Ok><Index>a&amp;b</Index></sns:DeleteTrunkResponse>"));

    web_session plain = soap_acting_session(7, false);
    EXPECT_EQ(plain.level, web_level_administrator);
    EXPECT_EQ(text(plain.value(str("domain"))), "7");
    EXPECT_EQ(plain.values.count(str("ip")), 0u);
    EXPECT_EQ(plain.values.count(str("user")), 0u);
    web_session account = soap_acting_session(7, true);
    EXPECT_EQ(text(account.value(str("ip"))), "soap");
}

TEST_F(soap_api, db_set_creates_writes_and_deletes_rows)
{
    // A new row with two cells, written once; the answer names it.
    const int next = tbl_hunts.get_next_row();
    std::string got = text(soap_db_set(str("<Table>hunts</Table><Index>0</Index>"
                                          "<Column><Name>melody</Name><Value>b&amp;</Value></Column>"
                                          "<Column><Name>display</Name><Value>x</Value></Column>"
                                          "<Column><Name>display</Name><Value>y</Value></Column>"
                                          "<Column><Name></Name><Value>ignored</Value></Column>")));
    EXPECT_EQ(got, answer_of("<sns:DBSetResponse><Index>" + std::to_string(next) + "</Index></sns:DBSetResponse>"));
    EXPECT_EQ(text(tbl_hunts.get(next, "melody")), "b&");
    EXPECT_EQ(text(tbl_hunts.get(next, "display")), "y");
    EXPECT_FALSE(tbl_hunts.is_dirty(next));

    struct {
        const char* what;
        const char* inner;
        const char* index;
        bool row_left;
    } cases[] = {
        {"no column, index 0", "<Table>hunts</Table>", "0", true},
        {"table in other case", "<Table>Hunts</Table><Index>%d</Index>", "%d", true},
        {"closed table", "<Table>admins</Table><Index>%d</Index>", "%d", true},
        {"delete", "<Table>hunts</Table><Index>%d</Index>", "%d", false},
    };
    const std::string row = std::to_string(next);
    for (const auto& c : cases) {
        std::string inner = c.inner;
        auto at = inner.find("%d");
        if (at != std::string::npos)
            inner.replace(at, 2, row);
        const std::string index = std::string(c.index) == "%d" ? row : c.index;
        EXPECT_EQ(text(soap_db_set(str(inner.c_str()))),
                  answer_of("<sns:DBSetResponse><Index>" + index + "</Index></sns:DBSetResponse>"))
            << c.what;
        EXPECT_EQ(tbl_hunts.row_exists(next), c.row_left) << c.what;
    }
    EXPECT_EQ(tbl_hunts.get_next_row(), next + 1);
}

TEST_F(soap_api, db_set_of_an_extension_password_tells_its_phones)
{
    put_domain_rows(2, 1, "pbx.example");
    put_extension_rows(2, 10, 1, "40", 6);
    struct {
        const char* column;
        int sent;
    } cases[] = {{"password", 1}, {"Password", 0}, {"web_pass", 0}};
    for (const auto& c : cases) {
        account_phones_seen = account_phones_record();
        soap_db_set(str((std::string("<Table>extensions</Table><Index>6</Index><Column><Name>") + c.column +
                         "</Name><Value>new</Value></Column>")
                            .c_str()));
        EXPECT_EQ(account_phones_seen.credentials_sent, c.sent) << c.column;
        if (c.sent) {
            EXPECT_EQ(account_phones_seen.last_account, 10);
        }
    }
    EXPECT_EQ(text(tbl_extensions.get(6, col::extensions::password)), "new");
}

// Everything the log kept, texts and details, as one text.
std::string whole_log()
{
    std::string all;
    log_mutex.lock("soap_api_test", 3);
    for (const log_entry& e : global_log.records)
        all += text(e.text) + "\n" + text(e.extra) + "\n";
    log_mutex.unlock("soap_api_test", 4);
    return all;
}

TEST_F(soap_api, encrypted_cells_stay_out_of_answers_unless_the_operator_shows_them)
{
    put_extension_rows(2, 10, 1, "40", 6);
    tbl_extensions.set(6, col::extensions::password, str("sip-secret-40"), save::later);
    tbl_extensions.set(6, col::extensions::web_pass, str("web-secret-40"), save::later);
    tbl_extensions.set(6, col::extensions::first_name, str("Ann"), save::later);
    ASSERT_TRUE(tbl_extensions.is_encrypted(col::extensions::password));
    const std::string get =
        request("env:", "<DBGet><Table>extensions</Table><Index>6</Index><Column><Name>password</Name></Column>"
                        "<Column><Name>web_pass</Name></Column><Column><Name>first_name</Name></Column></DBGet>");
    const std::string search =
        request("env:", "<DBSearch><Table>extensions</Table><Column><Name>password</Name>"
                        "<Value>sip-secret-40</Value></Column></DBSearch>");
    struct {
        const char* show;
        bool shown;
    } cases[] = {{"false", false}, {"", false}, {"TRUE", false}, {"true", true}};
    for (const auto& c : cases) {
        ctrl_write_registry(setting::rest_show_passwords, str(c.show), false);
        const result got = receive(get);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.answer.find("sip-secret-40") != std::string::npos, c.shown) << c.show << got.answer;
        EXPECT_EQ(got.answer.find("web-secret-40") != std::string::npos, c.shown) << c.show << got.answer;
        EXPECT_NE(got.answer.find("<Name>first_name</Name>"), std::string::npos) << got.answer;
        // A search on the secret would tell it one guess at a time.
        const result found = receive(search);
        EXPECT_EQ(found.answer.find("<Index>6</Index>") != std::string::npos, c.shown) << c.show << found.answer;
    }
    // A credential an administrator set stays unseen even then.
    tbl_extensions.set(6, col::extensions::web_pass, str("m:set-by-admin"), save::later);
    EXPECT_EQ(receive(get).answer.find("set-by-admin"), std::string::npos);
    ctrl_write_registry(setting::rest_show_passwords, str("false"), false);
}

TEST_F(soap_api, passwords_in_requests_reach_the_log_as_fingerprints)
{
    struct {
        const char* what;
        const char* xml;
        const char* kept;     // must stay
        const char* secret;   // must go
    } cases[] = {
        {"DBSet cell", "<DBSet><Table>extensions</Table><Column><Name>password</Name><Value>pw-1</Value></Column>"
                       "<Column><Name>display</Name><Value>Ann</Value></Column></DBSet>",
         "<Value>Ann</Value>", "pw-1"},
        {"value before name", "<Column><Value>pw-2</Value><Name> web_pass </Name></Column>", "web_pass", "pw-2"},
        {"parameter", "<SetExtensionParameterRequest><Parameter>password</Parameter><Value>pw-3</Value>"
                      "</SetExtensionParameterRequest>",
         "<Parameter>password</Parameter>", "pw-3"},
        {"free parameter", "<CreateExtension><Name>41</Name><password>pw-4</password><reg_pass>pw-5</reg_pass>"
                           "</CreateExtension>",
         "<Name>41</Name>", "pw-"},
        {"prefixed and CDATA", "<sns:Password><![CDATA[pw-6]]></sns:Password>", "<sns:Password>", "pw-6"},
        {"CSTA login", "<StartApplicationSession><applicationInfo><applicationSpecificInfo><sessionLoginInfo>"
                       "<userName>40</userName><password>pw-7</password></sessionLoginInfo>"
                       "</applicationSpecificInfo></applicationInfo></StartApplicationSession>",
         "<userName>40</userName>", "pw-7"},
        {"cut short", "<DBSet><Column><Name>password</Name><Value>pw-8", "<Name>password</Name>", "pw-8"},
        {"no closing bracket", "<DBSet><Column><Name>password</Name><Value", "<Name>password</Name>", nullptr},
    };
    for (const auto& c : cases) {
        const std::string shown = text(soap_loggable_xml(str(c.xml)));
        EXPECT_NE(shown.find(c.kept), std::string::npos) << c.what << ": " << shown;
        if (c.secret) {
            EXPECT_EQ(shown.find(c.secret), std::string::npos) << c.what << ": " << shown;
            EXPECT_NE(shown.find("sha256:"), std::string::npos) << c.what << ": " << shown;
        }
    }
    EXPECT_EQ(text(soap_loggable_xml(str("<a><b>plain</b></a>"))), "<a><b>plain</b></a>");

    // Through the reception, logged at every level.
    clear_log();
    receive(request("env:", "<DBSet><Table>hunts</Table><Column><Name>password</Name><Value>pw-9</Value></Column>"
                            "</DBSet><Frobnicate/>"));
    const std::string all = whole_log();
    EXPECT_NE(all.find("Receive SOAP request via HTTP interface"), std::string::npos) << all;
    EXPECT_EQ(all.find("pw-9"), std::string::npos) << all;
}

TEST_F(soap_api, db_get_reads_requested_cells_in_order_and_escapes)
{
    tbl_hunts.set(4, "melody", str("a<b&c"), save::later);
    tbl_hunts.set(4, "display", str(""), save::later);
    struct {
        const char* what;
        const char* inner;
        const char* fields;
    } cases[] = {
        {"order and duplicates", "<Table>hunts</Table><Index>4</Index><Column><Name>melody</Name></Column>"
                                 "<Column><Name>display</Name></Column><Column><Name>melody</Name></Column>"
                                 "<Column><Name>nosuch</Name></Column>",
         "<Column><Name>display</Name><Value></Value></Column><Column><Name>melody</Name><Value>a&lt;b&amp;c</Value>"
         "</Column>"},
        {"missing row", "<Table>hunts</Table><Index>9</Index><Column><Name>melody</Name></Column>", ""},
        {"index 0", "<Table>hunts</Table><Column><Name>melody</Name></Column>", ""},
        {"table in other case", "<Table>HUNTS</Table><Index>4</Index><Column><Name>melody</Name></Column>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(soap_db_get(str(c.inner))),
                  answer_of(std::string("<sns:DBGetResponse>") + c.fields + "</sns:DBGetResponse>"))
            << c.what;
    EXPECT_FALSE(tbl_hunts.is_dirty(4));
}

TEST_F(soap_api, db_index_and_the_large_tables_are_left_alone)
{
    for (int i = 0; i < 5; i++)
        tbl_hunts.new_row(false);
    const int next = tbl_hunts.get_next_row();
    EXPECT_EQ(text(soap_db_index(str("<Table>hunts</Table>"))),
              answer_of("<sns:DBIndexResponse><Index>" + std::to_string(next) + "</Index></sns:DBIndexResponse>"));
    EXPECT_EQ(text(soap_db_index(str("<Table>admins</Table>"))),
              answer_of("<sns:DBIndexResponse></sns:DBIndexResponse>"));
    for (const char* large : {"login", "weblogin", "extlog", "emails", "outbounds"}) {
        const std::string t = large;
        EXPECT_EQ(text(soap_db_index(str(("<Table>" + t + "</Table>").c_str()))),
                  answer_of("<sns:DBIndexResponse></sns:DBIndexResponse>"))
            << large;
        EXPECT_EQ(text(soap_db_set(str(("<Table>" + t + "</Table><Column><Name>a</Name><Value>b</Value></Column>")
                                           .c_str()))),
                  answer_of("<sns:DBSetResponse><Index>0</Index></sns:DBSetResponse>"))
            << large;
        EXPECT_EQ(text(soap_db_get(str(("<Table>" + t + "</Table><Index>1</Index><Column><Name>a</Name></Column>")
                                           .c_str()))),
                  answer_of("<sns:DBGetResponse></sns:DBGetResponse>"))
            << large;
    }
}

TEST_F(soap_api, db_operations_take_odd_row_numbers_without_harm)
{
    for (const char* index : {"-3", "abc", "99999999999", "2147483647", " 12x"}) {
        const std::string at = std::string("<Table>hunts</Table><Index>") + index + "</Index>";
        soap_db_set(str((at + "<Column><Name>display</Name><Value>v</Value></Column>").c_str()));
        soap_db_set(str(at.c_str()));
        const std::string got =
            text(soap_db_get(str((at + "<Column><Name>display</Name></Column>").c_str())));
        EXPECT_EQ(got.find("<sns:DBGetResponse>"), envelope_head.size()) << index;
    }
    // " 12x" reads as row 12, which the first DBSet made and the second
    // removed.
    EXPECT_FALSE(tbl_hunts.row_exists(12));
}
