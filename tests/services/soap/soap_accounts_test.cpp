// The SOAP operations on tenants and accounts (registrations, credit, call
// transfer, domains, accounts), the table search, and the scheduled
// conferences that a booking system manages for a moderator, each with its
// failures and the rights of the session that asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/change_log.h"
#include "pbx/caller/wakeup.h"
#include "services/soap/soap_accounts.h"
#include "services/soap/soap_api.h"
#include "services/soap/soap_conferences.h"
#include "services/soap/soap_tables.h"
#include "support/account_rows.h"
#include "support/log_capture.h"
#include "support/queued_mails.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

const std::string envelope_head =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"http://pbx.local/pbx\">"
    "<env:Body>";
const std::string envelope_tail = "</env:Body></env:Envelope>\r\n";

std::string answer_of(const std::string& name, const std::string& fields)
{
    return envelope_head + "<sns:" + name + ">" + fields + "</sns:" + name + ">" + envelope_tail;
}

std::string index_of(const std::string& name, int index)
{
    return answer_of(name, "<Index>" + std::to_string(index) + "</Index>");
}

std::string text(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

std::string dump_log()
{
    std::string out;
    for (const std::string& line : captured_log())
        out += "\n" + line;
    return out;
}

str s(const std::string& v)
{
    return str(v.c_str());
}

constexpr int domain = 2;   // "pbx.example"
constexpr int alice = 10;   // extension "40"
constexpr int bob = 11;     // extension "41"
constexpr int room = 12;    // conference room "80"

class soap_accounts : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        init_tables();
        registry_assign_defaults();
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("soap_accounts_test", 1);
        clear();
        hold_queued_mails();
        start_log_capture();
        put_domain_rows(domain, 1, "pbx.example");
        put_extension_rows(domain, alice, 1, "40", 1);
        put_extension_rows(domain, bob, 2, "41", 2);
        put_extension_rows(domain, room, 3, "80", 1);
        tbl_users.set(room, col::users::type, str("conferences"), save::later);
        tbl_conferences.set(1, col::conferences::name, str("Board room"), save::later);
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        ctrl_run_mutex.unlock("soap_accounts_test", 2);
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hunts,
                         &tbl_acds, &tbl_registrations, &tbl_legs, &tbl_cobjs, &tbl_schedules, &tbl_conferences})
            t->clear();
        clear_wakeup_list();
    }
    static void registration(int row, int from, int in_domain, const char* event, int target, const char* contact)
    {
        tbl_registrations.set(row, col::registrations::fuser, str(from, 0), save::later);
        tbl_registrations.set(row, col::registrations::domain, str(in_domain, 0), save::later);
        tbl_registrations.set(row, col::registrations::event, str(event), save::later);
        tbl_registrations.set(row, col::registrations::tuser, str(target, 0), save::later);
        tbl_registrations.set(row, col::registrations::contact, str(contact), save::later);
        tbl_registrations.set(row, col::registrations::user_agent, str("Phone & Co"), save::later);
    }
    struct result {
        int status = 200;
        std::string answer;
    };
    static result receive(const std::string& body, web_session& session)
    {
        const std::string request =
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
            "</soap:Body></soap:Envelope>";
        int status = 200;
        str reason, answer;
        soap_receive_request(session, s(request), status, reason, answer);
        return {status, text(answer)};
    }
    static web_session session_of(int level, int in_domain, int account)
    {
        web_session session;
        session.level = level;
        if (in_domain)
            session.value(str("domain")) = str(in_domain, 0);
        if (account)
            session.value(str("id")) = str(account, 0);
        return session;
    }
    static int alias_count(int of_domain)
    {
        return int(tbl_domain_alias.count(col::domain_alias::domain, str(of_domain, 0)));
    }
};

} // namespace

TEST_F(soap_accounts, registrations_of_an_account)
{
    registration(1, alice, domain, "", 0, "<sip:40@192.0.2.1>");
    registration(2, alice, domain, "dialog", bob, "<sip:40@192.0.2.1>");
    registration(3, bob, domain, "", 0, "<sip:41@192.0.2.2>");
    // The stored texts escaped: a contact's angle brackets and a device's
    // ampersand stay character data.
    const std::string alice_rows =
        "<Registration><Type>REGISTER</Type><Contact>&lt;sip:40@192.0.2.1&gt;</Contact><Device>Phone &amp; Co</Device>"
        "</Registration><Registration><Type>dialog</Type><Target>41</Target><Contact>&lt;sip:40@192.0.2.1&gt;"
        "</Contact><Device>Phone &amp; Co</Device></Registration>";
    tbl_users.set(13, col::users::domain, str(domain, 0), save::later);
    struct {
        const char* what;
        const char* inner;
        std::string fields;
        const char* log;
    } cases[] = {
        {"two rows", "<Extension>40</Extension><Domain>pbx.example</Domain>", alice_rows, nullptr},
        {"name in capitals", "<ns:EXTENSION>40</ns:EXTENSION><DOMAIN>PBX.example</DOMAIN>", alice_rows, nullptr},
        {"missing domain", "<Extension>40</Extension>", "<Ok>false</Ok>", "Invalid SOAP message"},
        {"unknown domain", "<Extension>40</Extension><Domain>other.example</Domain>", "<Ok>false</Ok>",
         "Wrong domain name (other.example)"},
        {"unknown account", "<Extension>49</Extension><Domain>pbx.example</Domain>", "<Ok>false</Ok>",
         "User (49) not found"},
    };
    for (const auto& c : cases) {
        clear_log();
        EXPECT_EQ(text(soap_get_registrations(str(c.inner))), answer_of("GetRegResponse", c.fields)) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
    // Without registrations: the empty answer element, no outcome.
    tbl_registrations.clear();
    EXPECT_EQ(text(soap_get_registrations(str("<Extension>41</Extension><Domain>pbx.example</Domain>"))),
              answer_of("GetRegResponse", ""));
}

TEST_F(soap_accounts, registration_counts)
{
    put_domain_rows(3, 2, "other.example");
    put_domain_rows(4, 3, "quiet.example");
    put_extension_rows(3, 20, 4, "40", 3);
    registration(1, alice, domain, "", 0, "a");
    registration(2, alice, domain, "dialog", bob, "b");
    registration(3, bob, domain, "", 0, "c");
    registration(4, bob, domain, "presence", alice, "d");
    registration(5, alice, domain, "", 0, "e");
    registration(6, 20, 3, "", 0, "f");
    struct {
        const char* inner;
        const char* fields;
    } get_count[] = {
        {"<Domain>pbx.example</Domain>", "<RegistrationCount>3</RegistrationCount>"},
        {"<Domain>quiet.example</Domain>", "<RegistrationCount>0</RegistrationCount>"},
        {"<Domain>nosuch.example</Domain>", "<Ok>false</Ok>"},
        {"<Domain></Domain>", "<Ok>false</Ok>"},
    };
    for (const auto& c : get_count)
        EXPECT_EQ(text(soap_get_registration_count(str(c.inner))), answer_of("GetRegCountResponse", c.fields))
            << c.inner;
    EXPECT_TRUE(log_has("Wrong domain name (nosuch.example)"));

    struct {
        const char* inner;
        const char* fields;
    } count[] = {
        {"", "<Result>4</Result>"},
        {"<User>40</User>", "<Result>4</Result>"},
        {"<Domain>pbx.example</Domain>", "<Result>3</Result>"},
        {"<user>40</user><DOMAIN>pbx.example</DOMAIN>", "<Result>2</Result>"},
        {"<User>40</User><Domain>other.example</Domain>", "<Result>1</Result>"},
        {"<User>49</User><Domain>pbx.example</Domain>", ""},
        {"<Domain>nosuch.example</Domain>", ""},
        {"<Domain>quiet.example</Domain>", "<Result>0</Result>"},
    };
    for (const auto& c : count)
        EXPECT_EQ(text(soap_count_registrations(str(c.inner))), answer_of("CountRegistrationsResponse", c.fields))
            << c.inner;
}

TEST_F(soap_accounts, credit_of_accounts_and_domains)
{
    tbl_users.set(bob, col::users::disabled, str("true"), save::later);
    struct {
        const char* what;
        const char* before;  // the target's stored credit
        const char* inner;
        const char* fields;
        const char* after;
        const char* log;
    } cases[] = {
        {"account", "10.50", "<Extension>40</Extension><Domain>pbx.example</Domain><Amount>2.5</Amount>",
         "<Ok>true</Ok><CreditBalance>13</CreditBalance>", "13", nullptr},
        {"empty credit", "", "<Extension>40</Extension><Domain>pbx.example</Domain><Amount>-1.25</Amount>",
         "<Ok>true</Ok><CreditBalance>-1.25</CreditBalance>", "-1.25", nullptr},
        {"no digits add nothing", "10.50", "<Extension>40</Extension><Domain>pbx.example</Domain><Amount>x</Amount>",
         "<Ok>true</Ok><CreditBalance>10.5</CreditBalance>", "10.5", nullptr},
        {"malformed amount", "10.50", "<Extension>40</Extension><Domain>pbx.example</Domain><Amount>1,50</Amount>",
         "<Ok>false</Ok>", "10.50", "Invalid amount 1,50 for credit 10.50"},
        {"malformed balance", "ten", "<Extension>40</Extension><Domain>pbx.example</Domain><Amount>1</Amount>",
         "<Ok>false</Ok>", "ten", "Invalid amount 1 for credit ten"},
        {"missing amount", "3", "<Extension>40</Extension><Domain>pbx.example</Domain>", "<Ok>false</Ok>", "3",
         "Invalid SOAP message"},
        {"unknown domain", "3", "<Extension>40</Extension><Domain>x.example</Domain><Amount>1</Amount>",
         "<Ok>false</Ok>", "3", "Wrong domain name (x.example)"},
        {"disabled account", "3", "<Extension>41</Extension><Domain>pbx.example</Domain><Amount>1</Amount>",
         "<Ok>false</Ok>", "3", "User (41) not found"},
    };
    for (const auto& c : cases) {
        clear_log();
        tbl_users.set(alice, col::users::credit, str(c.before), save::later);
        EXPECT_EQ(text(soap_add_credit(str(c.inner))), answer_of("AddCreditResponse", c.fields)) << c.what;
        EXPECT_EQ(text(tbl_users.get(alice, col::users::credit)), c.after) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
    EXPECT_EQ(text(tbl_users.get(bob, col::users::credit)), "");

    // Without an extension the domain's credit changes.
    tbl_domains.set(domain, col::domains::credit, str("100"), save::later);
    EXPECT_EQ(text(soap_add_credit(str("<Domain>pbx.example</Domain><Amount>0.5</Amount>"))),
              answer_of("AddCreditResponse", "<Ok>true</Ok><CreditBalance>100.5</CreditBalance>"));
    EXPECT_EQ(text(tbl_domains.get(domain, col::domains::credit)), "100.5");
    EXPECT_FALSE(tbl_domains.is_dirty(domain));
}

TEST_F(soap_accounts, call_transfer_takes_the_lowest_leg_of_the_account)
{
    // Alice's call has two legs; the lower one carries an id and is
    // transferred (the other leg stays and is redirected). A transfer of
    // the higher one, which has no id, would log "Refer: Call  not found".
    // (Call and leg rows are made only by new_row.)
    const auto make_call = [] {
        tbl_legs.clear();
        tbl_cobjs.clear();
        const int call = tbl_cobjs.new_row(false);
        tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
        for (const char* id : {"leg-low", ""}) {
            const int leg = tbl_legs.new_row(false);
            tbl_legs.set(leg, col::legs::id, str(id), save::later);
            tbl_legs.set(leg, col::legs::ext, str(alice, 0), save::later);
            tbl_legs.set(leg, col::legs::ref, str(call, 0), save::later);
        }
    };
    const std::string empty = answer_of("ReferCallResponse", "");
    struct {
        const char* what;
        web_session session;
        const char* inner;
        bool referred;
    } cases[] = {
        {"administrator", session_of(web_level_administrator, 0, 0),
         "<User>40@pbx.example</User><Destination>sip:41@pbx.example</Destination>", true},
        {"the account's own user", session_of(web_level_user, domain, alice),
         "<User>40@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", true},
        {"its domain's administrator", session_of(web_level_domain, domain, 0),
         "<User>40@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", true},
        {"a login not yet complete", session_of(web_level_login, domain, alice),
         "<User>40@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", false},
        {"another user", session_of(web_level_user, domain, bob),
         "<User>40@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", false},
        {"another domain's administrator", session_of(web_level_domain, 3, 0),
         "<User>40@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", false},
        {"names in other case", session_of(web_level_administrator, 0, 0),
         "<user>40@pbx.example</user><destination>sip:41@pbx.example</destination>", false},
        {"account without a call", session_of(web_level_administrator, 0, 0),
         "<User>41@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", false},
        {"unknown account", session_of(web_level_administrator, 0, 0),
         "<User>49@pbx.example</User><Destination>&lt;sip:41@pbx.example&gt;</Destination>", false},
    };
    for (auto& c : cases) {
        make_call();
        clear_log();
        const result got = receive(std::string("<ReferCallRequest>") + c.inner + "</ReferCallRequest>", c.session);
        EXPECT_EQ(got.status, 200) << c.what;
        EXPECT_EQ(got.answer, empty) << c.what;
        EXPECT_EQ(log_has("Redirecting call to 41"), c.referred) << c.what << dump_log();
        EXPECT_FALSE(log_has("Refer: Call", true)) << c.what;
    }
}

TEST_F(soap_accounts, domains_are_created_and_removed)
{
    clear_log();
    const std::string created = text(soap_create_domain(
        str("<Name>Tenant.example</Name><alias>t2.example  t3.example</alias><zeta>z</zeta>"
            "<country_code>49</country_code><Color>red</Color>")));
    const int tenant = find_domain_alias(str("tenant.example"));
    ASSERT_NE(tenant, 0);
    EXPECT_EQ(created, index_of("CreateDomainResponse", tenant));
    EXPECT_EQ(alias_count(tenant), 3);
    EXPECT_EQ(find_domain_alias(str("t3.example")), tenant);
    EXPECT_EQ(text(tbl_domains.get(tenant, col::domains::country_code)), "49");
    EXPECT_TRUE(log_has("Other parameter country_code, 49"));
    EXPECT_TRUE(log_has("Unknown parameter color"));
    EXPECT_TRUE(log_has("Unknown parameter zeta"));

    struct {
        const char* what;
        const char* inner;
        const char* log;
    } refused[] = {
        {"name already an alias", "<Name>t2.example</Name>", "domain t2.example creation failed"},
        {"alias already taken", "<Name>new.example</Name><alias>pbx.example</alias>",
         "domain new.example creation failed"},
        {"no host name", "<Name>a b</Name>", "domain a b creation failed"},
        {"no name", "<alias>x.example</alias>", "Invalid SOAP message"},
    };
    for (const auto& c : refused) {
        clear_log();
        const int rows = tbl_domains.row_count();
        EXPECT_EQ(text(soap_create_domain(str(c.inner))), index_of("CreateDomainResponse", 0)) << c.what;
        EXPECT_EQ(tbl_domains.row_count(), rows) << c.what;
        EXPECT_TRUE(log_has(c.log)) << c.what;
    }

    struct {
        const char* what;
        const char* inner;
        int answer;
        int aliases_left;
    } deletions[] = {
        {"name in capitals", "<Name>T2.example</Name>", 0, 3},
        {"unknown name", "<Name>none.example</Name>", 0, 3},
        {"one alias", "<Name>t2.example</Name><alias>true</alias>", tenant, 2},
        {"the primary name alone", "<Name>tenant.example</Name><alias>true</alias>", tenant, 1},
        {"every alias", "<Name>t3.example</Name><alias>TRUE</alias>", tenant, 0},
    };
    for (const auto& c : deletions) {
        EXPECT_EQ(text(soap_delete_domain(str(c.inner))), index_of("DeleteDomainResponse", c.answer)) << c.what;
        EXPECT_EQ(alias_count(tenant), c.aliases_left) << c.what;
    }
    EXPECT_FALSE(tbl_domains.row_exists(tenant));
    EXPECT_TRUE(tbl_domains.row_exists(domain));
}

TEST_F(soap_accounts, accounts_of_any_type_are_created)
{
    struct {
        const char* what;
        const char* inner;
        const char* name;
        const char* type;
        table* own;
    } cases[] = {
        {"type in capitals", "<Domain>pbx.example</Domain><Type>ACDS</Type><Name>sales 17</Name>", "sales", "acds",
         &tbl_acds},
        {"hunt group column", "<Domain>pbx.example</Domain><Type>hunts</Type><Name>90</Name><algo>linear</algo>",
         "90", "hunts", &tbl_hunts},
        {"type without a table", "<Domain>pbx.example</Domain><Type>colines</Type><Name>line1</Name><algo>x</algo>",
         "line1", "colines", nullptr},
    };
    for (const auto& c : cases) {
        clear_log();
        const int next = c.own ? c.own->get_next_row() : 0;
        const std::string got = text(soap_create_account(str(c.inner)));
        const int account = find_account(domain, str(c.name));
        ASSERT_NE(account, 0) << c.what;
        EXPECT_EQ(got, index_of("CreateAccountResponse", account)) << c.what;
        EXPECT_EQ(text(tbl_users.get(account, col::users::type)), c.type) << c.what;
        if (c.own) {
            EXPECT_EQ(text(tbl_users.get(account, col::users::id)), std::to_string(next)) << c.what;
            EXPECT_TRUE(c.own->row_exists(next)) << c.what;
        } else {
            EXPECT_EQ(text(tbl_users.get(account, col::users::id)), "") << c.what;
            EXPECT_FALSE(log_has("Unknown parameter algo")) << c.what;
        }
    }
    // Both names of one account, the first primary.
    const int sales = find_account(domain, str("sales"));
    EXPECT_EQ(find_account(domain, str("17")), sales);
    EXPECT_EQ(text(get_account_name(sales)), "sales");
    const int hunt = find_account(domain, str("90"));
    EXPECT_EQ(text(tbl_hunts.get(tbl_users.get(hunt, col::users::id).to_int(), "algo")), "linear");

    // An extension's setting goes through the settings path and the change
    // log; an unknown one is logged; a users column lands in the users row.
    clear_log();
    const std::string got = text(soap_create_account(
        str("<Domain>pbx.example</Domain><Type>extensions</Type><Name>42</Name><first_name>Carla</first_name>"
            "<nosuch>1</nosuch><credit>5</credit><password>Pw-of-Carla-77</password><id>99</id>")));
    const int carla = find_account(domain, str("42"));
    ASSERT_NE(carla, 0);
    EXPECT_EQ(got, index_of("CreateAccountResponse", carla));
    EXPECT_EQ(text(get_account_setting(carla, "first_name")), "Carla");
    EXPECT_EQ(text(get_account_setting(carla, "password")), "Pw-of-Carla-77");
    EXPECT_EQ(text(tbl_users.get(carla, col::users::credit)), "5");
    EXPECT_TRUE(log_has("Other parameter first_name, Carla"));
    EXPECT_TRUE(log_has("Unknown parameter nosuch"));
    // The password never shows in a log line; the account keeps its own
    // extension row.
    EXPECT_TRUE(log_has("Other parameter password, sha256:", true));
    for (const std::string& line : captured_log())
        EXPECT_EQ(line.find("Pw-of-Carla-77"), std::string::npos) << line;
    EXPECT_TRUE(log_has("Parameter id cannot be set"));
    EXPECT_NE(text(tbl_users.get(carla, col::users::id)), "99");

    struct {
        const char* what;
        const char* inner;
        const char* log;
    } refused[] = {
        {"name in use", "<Domain>pbx.example</Domain><Type>hunts</Type><Name>40</Name>", "User already exists 40"},
        {"no account type", "<Domain>pbx.example</Domain><Type>trunks</Type><Name>t1</Name>",
         "User already exists t1"},
        {"unknown domain", "<Domain>x.example</Domain><Type>hunts</Type><Name>91</Name>", "Wrong domain x.example"},
        {"missing type", "<Domain>pbx.example</Domain><Name>91</Name>", "Invalid SOAP message"},
    };
    for (const auto& c : refused) {
        clear_log();
        const int users = tbl_users.row_count();
        EXPECT_EQ(text(soap_create_account(str(c.inner))), index_of("CreateAccountResponse", 0)) << c.what;
        EXPECT_EQ(tbl_users.row_count(), users) << c.what;
        EXPECT_TRUE(log_has(c.log)) << c.what;
    }
}

TEST_F(soap_accounts, accounts_are_modified_and_deleted)
{
    put_extension_rows(domain, 14, 5, "90", 4);
    tbl_users.set(14, col::users::type, str("hunts"), save::later);
    tbl_hunts.set(4, "algo", str("linear"), save::later);
    put_extension_rows(domain, 15, 6, "91", 0);
    tbl_users.set(15, col::users::type, str("hunts"), save::later);
    struct {
        const char* what;
        const char* inner;
        int answer;
        const char* algo;  // of hunt row 4 afterwards
        const char* log;
    } modify[] = {
        {"its own type", "<Domain>pbx.example</Domain><Type>Hunts</Type><Name>90</Name><algo>parallel</algo>", 14,
         "parallel", nullptr},
        {"another type", "<Domain>pbx.example</Domain><Type>acds</Type><Name>90</Name><algo>x</algo>", 14,
         "parallel", "Could not find acds account 90"},
        {"no type row", "<Domain>pbx.example</Domain><Type>hunts</Type><Name>91</Name><algo>x</algo>", 15,
         "parallel", "Could not find hunts account 91"},
        {"name in other case", "<Domain>PBX.example</Domain><Type>hunts</Type><Name>SALES</Name>", 0, "parallel",
         "Could not find user SALES"},
        {"unknown domain", "<Domain>x.example</Domain><Type>hunts</Type><Name>90</Name>", 0, "parallel",
         "Wrong domain x.example"},
        {"missing name", "<Domain>pbx.example</Domain><Type>hunts</Type>", 0, "parallel", "Invalid SOAP message"},
    };
    for (const auto& c : modify) {
        clear_log();
        EXPECT_EQ(text(soap_modify_account(str(c.inner))), index_of("ModifyAccountResponse", c.answer)) << c.what;
        EXPECT_EQ(text(tbl_hunts.get(4, "algo")), c.algo) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
    // An extension's setting is written through the settings path.
    tbl_extensions.set(1, col::extensions::first_name, str("Alice"), save::later);
    clear_log();
    EXPECT_EQ(text(soap_modify_account(
                  str("<Domain>pbx.example</Domain><Type>extensions</Type><Name>40</Name><first_name>Al</first_name>"))),
              index_of("ModifyAccountResponse", alice));
    EXPECT_EQ(text(get_account_setting(alice, "first_name")), "Al");

    struct {
        const char* what;
        const char* inner;
        int answer;
        const char* log;
    } remove[] = {
        {"unknown name", "<Domain>pbx.example</Domain><Type>hunts</Type><Name>99</Name>", 0, "Could not find user 99"},
        {"missing type", "<Domain>pbx.example</Domain><Name>90</Name>", 0, "Invalid SOAP message"},
        {"type is not checked", "<Domain>pbx.example</Domain><Type>acds</Type><Name>41</Name>", bob, nullptr},
    };
    for (const auto& c : remove) {
        clear_log();
        EXPECT_EQ(text(soap_delete_account(str(c.inner))), index_of("DeleteAccountResponse", c.answer)) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
    EXPECT_EQ(find_account(domain, str("41")), 0);
    EXPECT_FALSE(tbl_users.row_exists(bob));
    EXPECT_TRUE(tbl_users.row_exists(14));
}

TEST_F(soap_accounts, table_search_pages_from_either_end)
{
    for (int i = 0; i < 5; i++) {
        const int row = tbl_hunts.new_row(false);
        tbl_hunts.set(row, "algo", str(row % 2 ? "odd" : "even"), save::later);
        tbl_hunts.set(row, "display", str("d"), save::later);
    }
    const auto column = [](const char* name, const char* value) {
        std::string out = "<Column>";
        if (name)
            out += std::string("<Name>") + name + "</Name>";
        if (value)
            out += std::string("<Value>") + value + "</Value>";
        return out + "</Column>";
    };
    struct {
        const char* what;
        std::string inner;
        const char* rows;
    } cases[] = {
        {"skip and max", "<Table>hunts</Table><Skip>1</Skip><Max>2</Max>", "2 3"},
        {"from the end", "<Table>hunts</Table><Skip>1</Skip><Max>2</Max><Back>true</Back>", "3 4"},
        {"back in capitals", "<Table>hunts</Table><Skip>1</Skip><Max>2</Max><Back>True</Back>", "2 3"},
        {"negative skip", "<Table>hunts</Table><Skip>-4</Skip><Max>2</Max>", "1 2"},
        {"everything", "<Table>hunts</Table>", "1 2 3 4 5"},
        {"max 0", "<Table>hunts</Table><Max>0</Max>", ""},
        {"one condition", "<Table>hunts</Table>" + column("algo", "odd"), "1 3 5"},
        {"the later value counts", "<Table>hunts</Table>" + column("algo", "odd") + column("algo", "even"), "2 4"},
        {"two conditions", "<Table>hunts</Table>" + column("algo", "odd") + column("display", "d") +
                               "<Back>true</Back><Max>2</Max>", "3 5"},
        {"three conditions", "<Table>hunts</Table>" + column("algo", "even") + column("display", "d") +
                                 column("melody", ""), "2 4"},
        {"four conditions", "<Table>hunts</Table>" + column("algo", "even") + column("display", "d") +
                                column("melody", "") + column("name", ""), ""},
        {"no name is ignored", "<Table>hunts</Table>" + column(nullptr, "odd"), "1 2 3 4 5"},
        {"no value is the empty value", "<Table>hunts</Table>" + column("melody", nullptr), "1 2 3 4 5"},
        {"table in other case", "<Table>Hunts</Table>", ""},
        {"closed table", "<Table>admins</Table>", ""},
        {"large table", "<Table>login</Table>", ""},
    };
    for (const auto& c : cases) {
        std::string fields;
        for (int i = 0;; i++) {
            const str row = str(c.rows).word(i, str(" "));
            if (row.is_empty())
                break;
            fields += "<Index>" + text(row) + "</Index>";
        }
        EXPECT_EQ(text(soap_db_search(s(c.inner))), answer_of("DBSearchResponse", fields)) << c.what;
    }
    // Reached through the dispatch by administrators only.
    web_session admin = session_of(web_level_administrator, 0, 0);
    EXPECT_EQ(receive("<DBSearch><Table>hunts</Table><Max>1</Max></DBSearch>", admin).answer,
              answer_of("DBSearchResponse", "<Index>1</Index>"));
    web_session user = session_of(web_level_domain, domain, 0);
    const auto refused = receive("<DBSearch><Table>hunts</Table></DBSearch>", user);
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.answer.find("<faultcode>env:Client</faultcode>"), std::string::npos) << refused.answer;
    EXPECT_EQ(refused.answer.find("<Index>"), std::string::npos) << refused.answer;
}

TEST_F(soap_accounts, conferences_are_booked_for_the_moderator)
{
    const std::string booking = "<Domain>pbx.example</Domain><Extension>40</Extension><Room>80</Room>"
                                "<Date>3/4/2030</Date><StartTime>10:00</StartTime><EndTime>11:00</EndTime>"
                                "<Participants>a@example.com</Participants><Name>Plan</Name>";
    struct {
        const char* what;
        web_session session;
        std::string inner;
        bool booked;
        const char* log;
    } cases[] = {
        {"a plain user for itself", session_of(web_level_user, domain, alice), booking, true, nullptr},
        {"without a date", session_of(web_level_administrator, 0, 0),
         "<Domain>pbx.example</Domain><Extension>40</Extension><Room>80</Room><StartTime>23:58</StartTime>"
         "<EndTime>23:59</EndTime><Participants>a@example.com</Participants>",
         true, nullptr},
        {"a user for another", session_of(web_level_user, domain, bob), booking, false,
         "Schedule Conf: No permission to act for 40@pbx.example"},
        {"another domain's administrator", session_of(web_level_domain, 3, 0), booking, false,
         "Schedule Conf: No permission to act for 40@pbx.example"},
        {"unknown moderator", session_of(web_level_administrator, 0, 0),
         "<Domain>pbx.example</Domain><Extension>49</Extension><Room>80</Room><StartTime>10:00</StartTime>"
         "<EndTime>11:00</EndTime><Participants>a@example.com</Participants>",
         false, "Schedule Conf: Could not find 49@pbx.example"},
        {"no participants", session_of(web_level_administrator, 0, 0),
         "<Domain>pbx.example</Domain><Extension>40</Extension><Room>80</Room><StartTime>10:00</StartTime>"
         "<EndTime>11:00</EndTime>",
         false, "Invalid SOAP message"},
        {"unknown domain", session_of(web_level_administrator, 0, 0),
         "<Domain>x.example</Domain><Extension>40</Extension><Room>80</Room><StartTime>10:00</StartTime>"
         "<EndTime>11:00</EndTime><Participants>a@example.com</Participants>",
         false, "Wrong domain x.example"},
        {"room that is no conference", session_of(web_level_administrator, 0, 0),
         "<Domain>pbx.example</Domain><Extension>40</Extension><Room>41</Room><StartTime>10:00</StartTime>"
         "<EndTime>11:00</EndTime><Participants>a@example.com</Participants>",
         false, nullptr},
    };
    for (auto& c : cases) {
        clear_log();
        const int next = tbl_schedules.get_next_row();
        const result got =
            receive("<ScheduleConference>" + c.inner + "</ScheduleConference>", c.session);
        EXPECT_EQ(got.answer, index_of("ScheduleConferenceResponse", c.booked ? next : 0)) << c.what;
        EXPECT_EQ(tbl_schedules.row_exists(next), c.booked) << c.what;
        if (c.booked) {
            EXPECT_EQ(text(tbl_schedules.get(next, col::schedules::moderator)), std::to_string(alice)) << c.what;
            EXPECT_EQ(text(tbl_schedules.get(next, col::schedules::mod_enter)), "no_mod") << c.what;
        }
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
}

TEST_F(soap_accounts, bookings_are_cancelled_by_their_moderator_only)
{
    const auto book = [](int moderator) {
        const int row = tbl_schedules.new_row(false);
        tbl_schedules.set(row, col::schedules::id, str(room, 0), save::later);
        tbl_schedules.set(row, col::schedules::moderator, str(moderator, 0), save::later);
        return row;
    };
    const int mine = book(alice);
    const int theirs = book(bob);
    web_session admin = session_of(web_level_administrator, 0, 0);
    struct {
        const char* what;
        std::string inner;
        int answer;
        bool mine_left, theirs_left;
        const char* log;
    } cases[] = {
        {"id 0", "<Domain>pbx.example</Domain><Extension>40</Extension><Id>0</Id>", 0, true, true,
         "Invalid SOAP message or wrong schedule id"},
        {"another moderator's", "<Domain>pbx.example</Domain><Extension>40</Extension><Id>" +
                                    std::to_string(theirs) + "</Id>", theirs, true, true, nullptr},
        {"no such booking", "<Domain>pbx.example</Domain><Extension>40</Extension><Id>77</Id>", 77, true, true,
         "Schedule Conf: Could not find 77 at domain pbx.example"},
        {"unknown domain", "<Domain>x.example</Domain><Extension>40</Extension><Id>" + std::to_string(mine) +
                               "</Id>", mine, true, true, "Wrong domain x.example"},
        {"own booking", "<Domain>pbx.example</Domain><Extension>40</Extension><Id>" + std::to_string(mine) +
                            "</Id>", mine, false, true, nullptr},
    };
    for (const auto& c : cases) {
        clear_log();
        EXPECT_EQ(receive("<DeleteConference>" + c.inner + "</DeleteConference>", admin).answer,
                  index_of("DeleteConferenceResponse", c.answer))
            << c.what;
        EXPECT_EQ(tbl_schedules.row_exists(mine), c.mine_left) << c.what;
        EXPECT_EQ(tbl_schedules.row_exists(theirs), c.theirs_left) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
}

TEST_F(soap_accounts, changed_bookings_keep_their_call_outs_in_step)
{
    const uint64_t start = 1900000000, end = 1900003600;
    // The call-outs of the booking: "due-seconds number" each.
    const auto call_outs = [](int id) {
        std::vector<std::string> out;
        for (const auto& [due, e] : wakeup_list())
            if (e.kind == "conf_join" && e.value2 == str(id, 0))
                out.push_back(std::to_string(due.value / 1000) + " " + text(e.value1));
        return out;
    };
    const auto book = [&](const char* initiate, const char* numbers) {
        clear_wakeup_list();
        tbl_schedules.clear();
        const int row = tbl_schedules.new_row(false);
        tbl_schedules.set(row, col::schedules::id, str(room, 0), save::later);
        tbl_schedules.set(row, col::schedules::moderator, str(alice, 0), save::later);
        tbl_schedules.set(row, col::schedules::start, str(int64_t(start), 0), save::later);
        tbl_schedules.set(row, col::schedules::end, str(int64_t(end), 0), save::later);
        tbl_schedules.set(row, col::schedules::numbers, str(numbers), save::later);
        tbl_schedules.set(row, col::schedules::initiate_call, str(initiate), save::later);
        if (std::string(initiate) == "true")
            for (int i = 0;; i++) {
                const str number = str(numbers).word(i, str(" "));
                if (number.is_empty())
                    break;
                add_wakeup_element(time_ms(start * 1000), alice, str("conf_join"), number, str(row, 0));
            }
        return row;
    };
    const std::string head = "<Domain>pbx.example</Domain><Extension>40</Extension>";
    web_session admin = session_of(web_level_administrator, 0, 0);

    // Moved in time: the call-outs move with it, end is written again.
    int id = book("true", "41 0301234");
    receive("<ModifyConference>" + head + "<Id>" + std::to_string(id) +
                "</Id><Date>3/4/2030</Date><StartTime>10:30</StartTime></ModifyConference>",
            admin);
    const uint64_t moved = tbl_schedules.get(id, col::schedules::start).to_int64();
    EXPECT_NE(moved, start);
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::end)), std::to_string(end));
    EXPECT_EQ(call_outs(id), (std::vector<std::string>{std::to_string(moved) + " 41",
                                                        std::to_string(moved) + " 0301234"}));

    struct {
        const char* what;
        const char* booked_initiate;
        const char* booked_numbers;
        std::string fields;
        std::vector<std::string> call_outs;
        const char* initiate_after;
    } cases[] = {
        {"switched off", "true", "41", "<Initiate>false</Initiate>", {}, "false"},
        {"switched on with numbers", "false", "41", "<Initiate>true</Initiate><Numbers>42 \t 43</Numbers>",
         {std::to_string(start) + " 42", std::to_string(start) + " 43"}, "true"},
        {"on again without a change", "true", "41", "<Initiate>true</Initiate>", {std::to_string(start) + " 41"},
         "true"},
        {"a bad time changes nothing", "true", "41", "<StartTime>25:00</StartTime><Initiate>false</Initiate>",
         {std::to_string(start) + " 41"}, "true"},
    };
    for (const auto& c : cases) {
        id = book(c.booked_initiate, c.booked_numbers);
        const result got =
            receive("<ModifyConference>" + head + "<Id>" + std::to_string(id) + "</Id>" + c.fields +
                        "</ModifyConference>",
                    admin);
        EXPECT_EQ(got.answer, index_of("ModifyConferenceResponse", id)) << c.what;
        EXPECT_EQ(call_outs(id), c.call_outs) << c.what;
        EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::initiate_call)), c.initiate_after) << c.what;
        EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::numbers)), c.booked_numbers) << c.what;
    }

    // Title, room, recording and invitations; a room that is no conference
    // room, and another moderator's change, are left out.
    put_extension_rows(domain, 16, 7, "81", 2);
    tbl_users.set(16, col::users::type, str("conferences"), save::later);
    id = book("false", "");
    clear_queued_mails();
    receive("<ModifyConference>" + head + "<Id>" + std::to_string(id) +
                "</Id><Name>New</Name><Room>81</Room><Record>true</Record>"
                "<Participants>b@example.com</Participants></ModifyConference>",
            admin);
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::name)), "New");
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::id)), "16");
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::record)), "true");
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::emails)), "b@example.com");
    EXPECT_FALSE(queued_mails().empty());
    receive("<ModifyConference>" + head + "<Id>" + std::to_string(id) + "</Id><Room>41</Room></ModifyConference>",
            admin);
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::id)), "16");
    // Nor is a room where another booking has one of its PINs.
    tbl_schedules.set(id, col::schedules::mpin, str("123456"), save::later);
    const int other_booking = tbl_schedules.new_row(false);
    tbl_schedules.set(other_booking, col::schedules::id, str(room, 0), save::later);
    tbl_schedules.set(other_booking, col::schedules::upin, str("123456"), save::later);
    clear_log();
    receive("<ModifyConference>" + head + "<Id>" + std::to_string(id) + "</Id><Room>80</Room></ModifyConference>",
            admin);
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::id)), "16");
    EXPECT_TRUE(log_has("Schedule Conf: Cannot move id " + std::to_string(id) + " to room 80"));
    tbl_schedules.set(other_booking, col::schedules::upin, str("654321"), save::later);
    receive("<ModifyConference>" + head + "<Id>" + std::to_string(id) + "</Id><Room>80</Room></ModifyConference>",
            admin);
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::id)), std::to_string(room));
    const result other = receive("<ModifyConference><Domain>pbx.example</Domain><Extension>41</Extension><Id>" +
                                     std::to_string(id) + "</Id><Name>Theirs</Name></ModifyConference>",
                                 admin);
    EXPECT_EQ(other.answer, index_of("ModifyConferenceResponse", id));
    EXPECT_EQ(text(tbl_schedules.get(id, col::schedules::name)), "New");

    clear_log();
    receive("<ModifyConference>" + head + "<Id>99</Id></ModifyConference>", admin);
    EXPECT_TRUE(log_has("Schedule Conf: Could not find id 99 in domain pbx.example"));
}
