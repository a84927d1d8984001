// The billing plans with their rate tables and the MongoDB client
// connections through the HTTP request handler.
#include <string>

#include "admin_stand.h"
#include "core/codec.h"
#include "pbx/billing/rates.h"
#include "pbx/outside/mongodb_client.h"
#include "support/mongodb_messages.h"

namespace {

class billing_endpoints_test : public admin_stand {
protected:
    void TearDown() override
    {
        for (const str& key : mongodb_connection_keys())
            remove_mongodb_connection(key);
        admin_stand::TearDown();
    }
    // Whether the domain's plan prices calls to the number.
    bool has_rate(const char* number)
    {
        amount connect, price;
        int interval = 0;
        str name;
        return find_rate(domain, true, str(number), connect, interval, price, name);
    }
};

TEST_F(billing_endpoints_test, plans_are_made_read_changed_and_deleted_with_their_rates)
{
    const int plan = std::stoi(body_of(ask("POST", "/rest/system/billing", "{\"name\":\"Basic\"}", main_admin)));
    ASSERT_GT(plan, 0);
    const std::string id = std::to_string(plan);
    EXPECT_EQ(body_of(ask("GET", "/rest/system/billing?id=" + id, "", main_admin)),
              "{\"name\":\"Basic\",\"data\":\"\",\"rates\":\"\"}");
    tbl_domains.set(domain, col::domains::bill_plan, str(id.c_str()), save::later);

    struct change {
        std::string body;
        bool priced;
    } changes[] = {
        {"{\"rates\":\"Germany,+49,0.10,60\"}", true},
        {"{\"rates\":\"# Germany,+49,0.10,60\"}", false},
        {"{\"data\":\"{\\\"currency\\\":\\\"EUR\\\"}\",\"rates\":5}", false},
        {"{\"rates\":\"Germany,+49,0.10,60\\n#x\"}", true},
    };
    for (const change& c : changes) {
        EXPECT_EQ(body_of(ask("POST", "/rest/system/billing?id=" + id, c.body, system_admin)), id) << c.body;
        EXPECT_EQ(has_rate("+4930123"), c.priced) << c.body;
    }
    EXPECT_EQ(text(tbl_billcfg.get(plan, col::billcfg::data)), "{\"currency\":\"EUR\"}");
    const std::string list = body_of(ask("GET", "/rest/system/billing", "", main_admin));
    EXPECT_EQ(list, "[{\"id\":" + id + ",\"name\":\"Basic\"}]");

    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/billing?id=" + id, "", main_admin)), "true");
    EXPECT_FALSE(tbl_billcfg.row_exists(plan));
    EXPECT_FALSE(has_rate("+4930123"));
    EXPECT_EQ(body_of(ask("GET", "/rest/system/billing", "", main_admin)), "[]");
    // Plan 0 does not exist; deleting it changes nothing.
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/billing", "", main_admin)), "true");
}

TEST_F(billing_endpoints_test, a_plan_named_by_id_is_made_on_its_first_member_and_bad_ids_are_refused)
{
    EXPECT_EQ(body_of(ask("POST", "/rest/system/billing?id=40", "{\"name\":\"Late\"}", main_admin)), "40");
    EXPECT_EQ(text(tbl_billcfg.get(40, col::billcfg::name)), "Late");
    for (const char* id : {"abc", "-3", "0", "99999999999"}) {
        EXPECT_EQ(status_of(ask("POST", std::string("/rest/system/billing?id=") + id, "{\"name\":\"x\"}", main_admin)),
                  "HTTP/1.1 404 Not Found")
            << id;
    }
    EXPECT_EQ(status_of(ask("PUT", "/rest/system/billing", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for domain billing").size(), 5u);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/billing", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

TEST_F(billing_endpoints_test, a_body_that_is_no_plan_is_refused_with_why_and_stores_nothing)
{
    const int plans = int(tbl_billcfg.size());
    for (const char* body : {"[{\"name\":\"Basic\"}]", "\"Basic\"", "5"}) {
        const std::string answer = ask("POST", "/rest/system/billing", body, main_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 400 Bad Request") << body;
        EXPECT_EQ(body_of(answer),
                  "the body is no JSON object of plan members (name, data, rates); nothing stored")
            << body;
    }
    EXPECT_EQ(int(tbl_billcfg.size()), plans);
}

TEST_F(billing_endpoints_test, mongodb_clients_are_listed_driven_and_forgotten)
{
    EXPECT_EQ(body_of(ask("GET", "/rest/system/mongodb", "", main_admin)), "[]");
    mongodb_connection_for(str("127.0.0.1:27017"));
    EXPECT_EQ(body_of(ask("GET", "/rest/system/mongodb", "", main_admin)),
              "[{\"id\":\"127.0.0.1:27017\",\"request\":1,\"connected\":false,\"pending\":0,\"input\":0,\"sent\":0}]");

    const std::string document("\x05\x00\x00\x00\x00", 5);
    const str encoded = base64_encode(str(document.data(), int(document.size())), 0);
    struct post {
        std::string body;
        const char* status;
        const char* state;
    } posts[] = {
        {"{\"id\":\"127.0.0.1:27017\",\"action\":\"connect\",\"server\":\"127.0.0.1\",\"port\":27017}", "200 Ok",
         "\"request\":1,\"connected\":true,\"pending\":0"},
        // Connecting again changes nothing.
        {"{\"id\":\"127.0.0.1:27017\",\"action\":\"connect\",\"server\":\"127.0.0.2\",\"port\":1}", "200 Ok",
         "\"request\":1,\"connected\":true,\"pending\":0"},
        {"{\"id\":\"127.0.0.1:27017\",\"action\":\"insert\",\"collection\":\"db.calls\",\"document\":\"" +
             text(encoded) + "\"}",
         "200 Ok", "\"request\":2,\"connected\":true,\"pending\":1"},
        {"{\"id\":\"127.0.0.1:27017\",\"action\":\"close\"}", "200 Ok",
         "\"request\":2,\"connected\":false,\"pending\":1"},
        {"{\"id\":\"127.0.0.1:27017\",\"action\":\"connect\",\"server\":\"127.0.0.1\",\"port\":70000}",
         "404 Not Found", "\"request\":2,\"connected\":false,\"pending\":1"},
        {"{\"id\":\"127.0.0.1:1\",\"action\":\"close\"}", "404 Not Found",
         "\"request\":2,\"connected\":false,\"pending\":1"},
        {"{\"id\":\"127.0.0.1:27017\",\"action\":\"drop\"}", "404 Not Found",
         "\"request\":2,\"connected\":false,\"pending\":1"},
    };
    for (const post& p : posts) {
        EXPECT_EQ(status_of(ask("POST", "/rest/system/mongodb", p.body, main_admin)), std::string("HTTP/1.1 ") + p.status)
            << p.body;
        const std::string list = body_of(ask("GET", "/rest/system/mongodb", "", main_admin));
        EXPECT_NE(list.find(p.state), std::string::npos) << p.body << "\n" << list;
    }
    const mongodb_client* client = find_mongodb_connection(str("127.0.0.1:27017"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(mongodb_message_collection(client->pending.back()), "db.calls");
    EXPECT_EQ(mongodb_message_document(client->pending.back()), document);
    EXPECT_EQ(logged("MongoDB: Lost database connection").size(), 1u);
    EXPECT_EQ(logged("REST: Unsupported call for mongodb").size(), 3u);

    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/mongodb?id=127.0.0.1:1", "", main_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/mongodb?id=127.0.0.1:27017", "", main_admin)), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/mongodb", "", main_admin)), "[]");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/mongodb", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

} // namespace
