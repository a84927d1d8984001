// The SOAP API's administrator operations on extensions, paging groups,
// dial plans and trunks: what each request changes in the tables, what it
// answers and logs, and how it fails (missing fields, unknown domains,
// unknown or wrong accounts, sessions without the rights).
#include "services/soap/soap_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "services/soap/soap_api.h"
#include "support/account_rows.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"
#include "web/rest/rest_router.h"

namespace {

namespace usr = col::users;

std::string text(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

// The answer envelope around one answer element.
std::string answer_of(const std::string& name, const std::string& fields)
{
    return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:sns=\"http://pbx.local/pbx\"><env:Body><sns:" +
           name + ">" + fields + "</sns:" + name + "></env:Body></env:Envelope>\r\n";
}

std::string ok(bool v)
{
    return v ? "<Ok>true</Ok>" : "<Ok>false</Ok>";
}

std::string index(int row)
{
    return "<Index>" + std::to_string(row) + "</Index>";
}

constexpr int domain = 2;         // "pbx.example"
constexpr int other_domain = 5;   // "other.example"
constexpr int alice = 10;         // extension 40, "extensions" row 6
constexpr int alice_row = 6;
constexpr int pager = 12;         // paging group 800, "hoots" row 3

class soap_operations : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ctrl_run_mutex.lock("soap_operations_test", 3);
        init_tables();
        registry_assign_defaults();
        ctrl_run_mutex.unlock("soap_operations_test", 4);
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("soap_operations_test", 1);
        clear();
        start_log_capture();
        put_domain_rows(domain, 1, "pbx.example");
        put_domain_rows(other_domain, 2, "other.example");
        put_extension_rows(domain, alice, 1, "40", alice_row);
        tbl_extensions.set(alice_row, "first_name", str("Alice"), save::later);
        put_extension_rows(domain, pager, 2, "800", 3);
        tbl_users.set(pager, usr::type, str("hoots"), save::later);
        tbl_hoots.set(3, "display", str("Floor"), save::later);
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        ctrl_run_mutex.unlock("soap_operations_test", 2);
        // Lamps and reboots queued for the server half.
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hoots,
                         &tbl_dial_plan, &tbl_dial_plan_entry, &tbl_trunks, &tbl_locations, &tbl_colines})
            t->clear();
        tbl_extlog.clear();
    }

    // The account change log's texts of the account, oldest first.
    static std::vector<std::string> changes(int account)
    {
        std::vector<std::string> out;
        for (int row : tbl_extlog.find_all("u", str(account, 0)))
            out.push_back(text(tbl_extlog.get(row, "m")));
        return out;
    }

    static int plan(int in_domain, const char* name)
    {
        const int row = tbl_dial_plan.new_row(false);
        tbl_dial_plan.set(row, col::dial_plan::name, str(name), save::later);
        tbl_dial_plan.set(row, col::dial_plan::domain, str(in_domain, 0), save::later);
        return row;
    }
    static int entry(int of_plan, const char* pattern)
    {
        const int row = tbl_dial_plan_entry.new_row(false);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::id, str(of_plan, 0), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::pattern, str(pattern), save::later);
        return row;
    }
    static int trunk(int in_domain, const char* name)
    {
        const int row = tbl_trunks.new_row(false);
        tbl_trunks.set(row, col::trunks::name, str(name), save::later);
        tbl_trunks.set(row, col::trunks::domain, str(in_domain, 0), save::later);
        return row;
    }
    // "pattern=... trunk=..." of each entry of the plan, in row order; the
    // empty cells are left out.
    static std::vector<std::string> entries(int of_plan)
    {
        std::vector<std::string> out;
        for (int e : tbl_dial_plan_entry.find_all(col::dial_plan_entry::id, str(of_plan, 0))) {
            std::map<str, str> cells;
            tbl_dial_plan_entry.get_row_map(e, cells);
            std::string line;
            for (const auto& [k, v] : cells)
                if (k != "id" && !v.is_empty())
                    line += (line.empty() ? "" : " ") + text(k) + "=" + text(v);
            out.push_back(line);
        }
        return out;
    }

    static std::string receive(const std::string& body, int level)
    {
        web_session session;
        session.level = level;
        int status = 200;
        str reason, answer;
        const std::string request =
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
            "</soap:Body></soap:Envelope>";
        soap_receive_request(session, str(request.c_str()), status, reason, answer);
        return text(answer);
    }
};

} // namespace

TEST_F(soap_operations, set_extension_parameter_table)
{
    const int standard = plan(domain, "Standard");
    plan(other_domain, "Elsewhere");
    const int office = tbl_locations.new_row(false);
    tbl_locations.set(office, "name", str("Office"), save::later);
    tbl_locations.set(office, "domain", str(domain, 0), save::later);
    tbl_users.set(alice, usr::credit, str("10"), save::later);
    const std::string none = answer_of("SetExtensionParameterResponse", "");
    const std::string yes = answer_of("SetExtensionParameterResponse", ok(true));
    const std::string no = answer_of("SetExtensionParameterResponse", ok(false));
    struct {
        const char* extension;
        const char* parameter;
        const char* value;
        const std::string& answer;
        const char* log;       // nullptr: none looked for
        const char* column;    // "users" or "extensions" cell checked, nullptr: none
        const char* stored;
    } cases[] = {
        {"40@pbx.example", "dial_plan", "Standard", none, nullptr, "users.dial_plan",
         nullptr},  // the plan's row, checked below
        {"40@pbx.example", "dial_plan", "Elsewhere", none,
         "SetExtensionParameterRequest: Dial plan Elsewhere not found in domain pbx.example", "users.dial_plan",
         nullptr},
        {"40@PBX.example", "location", "Office", none, nullptr, "users.location", nullptr},
        {"40@pbx.example", "location", "Attic", none,
         "SetExtensionParameterRequest: Location Attic not found in domain pbx.example", "users.location", nullptr},
        {"40@pbx.example", "check-sync-reboot=true", "x", none, "Anybody still set check-sync?", nullptr, nullptr},
        {"40@pbx.example", "add-credit", "5.25", yes, nullptr, "users.credit", "15.25"},
        {"40@pbx.example", "add-credit", "-0.25", yes, nullptr, "users.credit", "15"},
        {"40@pbx.example", "add-credit", "5,25", no, "SetExtensionParameterRequest: Credit 5,25 is no amount",
         "users.credit", "15"},
        {"40@pbx.example", "add-credit", "", yes, nullptr, "users.credit", "15"},
        {"40@pbx.example", "first_name", "Anna &amp; Co", yes, nullptr, "extensions.first_name", "Anna & Co"},
        {"40@pbx.example", "department", "", yes, nullptr, "users.department", ""},
        {"40@pbx.example", "department", "Sales", yes, nullptr, "users.department", "Sales"},
        {"40@pbx.example", "DIAL_PLAN", "Standard", no, "Unknown parameter DIAL_PLAN", nullptr, nullptr},
        {"40@pbx.example", "", "x", no, "Unknown parameter ", nullptr, nullptr},
        // No account, no extension: Ok false and nothing else.
        {"40", "first_name", "Bob", no, nullptr, "extensions.first_name", "Anna & Co"},
        {"41@pbx.example", "first_name", "Bob", no, nullptr, nullptr, nullptr},
        {"40@nosuch.example", "first_name", "Bob", no, nullptr, "extensions.first_name", "Anna & Co"},
        {"800@pbx.example", "display", "Bob", no, nullptr, nullptr, nullptr},
        {"", "first_name", "Bob", no, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        clear_log();
        const std::string inner = std::string("<ns:Extension>") + c.extension + "</ns:Extension><PARAMETER>" +
                                  c.parameter + "</PARAMETER><Value>" + c.value + "</Value>";
        EXPECT_EQ(text(soap_set_extension_parameter(str(inner.c_str()))), c.answer) << inner;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << inner;
        }
        if (c.column && c.stored) {
            const std::string column = c.column;
            const bool users = column.rfind("users.", 0) == 0;
            const std::string name = column.substr(column.find('.') + 1);
            const str got = users ? tbl_users.get(alice, name.c_str()) : tbl_extensions.get(alice_row, name.c_str());
            EXPECT_EQ(text(got), c.stored) << inner;
        }
    }
    EXPECT_EQ(text(tbl_users.get(alice, usr::dial_plan)), std::to_string(standard));
    EXPECT_EQ(text(tbl_users.get(alice, usr::location)), std::to_string(office));
    EXPECT_EQ(text(tbl_extensions.get(alice_row, "dial_plan")), "");
    EXPECT_EQ(text(tbl_hoots.get(3, "display")), "Floor");
    // The change log names the extension settings only.
    EXPECT_EQ(changes(alice), std::vector<std::string>{"SOAP: Set first_name to Anna & Co"});
    EXPECT_EQ(changes(pager), std::vector<std::string>{});

    // A stored credit that is no amount stays as it is.
    tbl_users.set(alice, usr::credit, str("ten"), save::later);
    EXPECT_EQ(text(soap_set_extension_parameter(
                  str("<Extension>40@pbx.example</Extension><Parameter>add-credit</Parameter><Value>1</Value>"))),
              no);
    EXPECT_EQ(text(tbl_users.get(alice, usr::credit)), "ten");
}

TEST_F(soap_operations, a_password_set_over_soap_reaches_the_change_log_as_a_fingerprint)
{
    EXPECT_EQ(text(soap_set_extension_parameter(
                  str("<Extension>40@pbx.example</Extension><Parameter>web_pass</Parameter><Value>Zq9!s3cret</Value>"))),
              answer_of("SetExtensionParameterResponse", ok(true)));
    EXPECT_EQ(text(tbl_extensions.get(alice_row, "web_pass")), "Zq9!s3cret");
    EXPECT_EQ(changes(alice),
              std::vector<std::string>{"SOAP: Set web_pass to " + text(secret_fingerprint(str("Zq9!s3cret")))});
}

TEST_F(soap_operations, reset_extension_parameter_keeps_passwords_unless_told)
{
    struct {
        const char* keep;   // nullptr: no element
        bool kept;
    } cases[] = {{nullptr, true}, {"true", true}, {"TRUE", true}, {"false", false}, {"", false}, {"yes", false}};
    for (const auto& c : cases) {
        const std::string label = c.keep ? c.keep : "(absent)";
        tbl_extensions.set(alice_row, "password", str("sip-secret"), save::later);
        tbl_extensions.set(alice_row, "first_name", str("Alice"), save::later);
        tbl_extensions.set(alice_row, "vm_indicator", str("2/1 (0/0)"), save::later);
        tbl_extlog.clear();
        std::string inner = "<Extension>40@pbx.example</Extension>";
        if (c.keep)
            inner += std::string("<KeepPassword>") + c.keep + "</KeepPassword>";
        // Through the dispatch, which hands the operation the session.
        EXPECT_EQ(receive("<ResetExtensionParameterRequest>" + inner + "</ResetExtensionParameterRequest>",
                          web_level_admin),
                  answer_of("SetExtensionParameterResponse", ok(true)))
            << label;
        EXPECT_EQ(text(tbl_extensions.get(alice_row, "password")), c.kept ? "sip-secret" : "") << label;
        EXPECT_EQ(text(tbl_extensions.get(alice_row, "first_name")), "") << label;
        EXPECT_EQ(changes(alice).at(0), "SOAP: Reset extension") << label;
    }
    // Not an extension, not an account, no address: nothing happens.
    for (const char* address : {"800@pbx.example", "41@pbx.example", "40"}) {
        tbl_extlog.clear();
        tbl_extensions.set(alice_row, "first_name", str("Alice"), save::later);
        web_session session;
        EXPECT_EQ(text(soap_reset_extension_parameter(
                      session, str((std::string("<Extension>") + address + "</Extension>").c_str()))),
                  answer_of("SetExtensionParameterResponse", ok(false)))
            << address;
        EXPECT_EQ(text(tbl_extensions.get(alice_row, "first_name")), "Alice") << address;
        EXPECT_TRUE(changes(alice).empty()) << address;
    }
    EXPECT_EQ(text(tbl_hoots.get(3, "display")), "Floor");
}

TEST_F(soap_operations, create_extension_makes_the_account_and_applies_its_settings)
{
    const std::string inner = "<Extension>50 Fifty</Extension><Domain>pbx.example</Domain>"
                              "<Color>red</Color><dial_plan>7</dial_plan><ns:First_Name>Eve</ns:First_Name>"
                              "<department>Sales</department>";
    const std::string got = text(soap_create_extension(str(inner.c_str())));
    const int account = find_account(domain, str("50"));
    ASSERT_NE(account, 0) << got;
    EXPECT_EQ(got, answer_of("CreateExtensionResponse", index(account)));
    EXPECT_EQ(find_account(domain, str("fifty")), account);
    EXPECT_EQ(text(get_account_address(account)), "50@pbx.example");
    EXPECT_EQ(text(tbl_users.get(account, usr::type)), "extensions");
    // The per-type row is saved at once, so a restart finds it.
    const int row = tbl_users.get(account, usr::id).to_int();
    ASSERT_GT(row, 0);
    EXPECT_TRUE(tbl_extensions.row_exists(row));
    EXPECT_FALSE(tbl_extensions.is_dirty(row));
    EXPECT_EQ(text(tbl_extensions.get(row, "first_name")), "Eve");
    // "users" is tried first, although "extensions" has a dial_plan too.
    EXPECT_EQ(text(tbl_users.get(account, usr::dial_plan)), "7");
    EXPECT_EQ(text(tbl_extensions.get(row, "dial_plan")), "");
    EXPECT_EQ(text(tbl_users.get(account, "department")), "Sales");
    EXPECT_TRUE(log_has("Unknown parameter color"));
    EXPECT_EQ(changes(account), std::vector<std::string>{"SOAP: Create extension value first_name to Eve"});
}

TEST_F(soap_operations, create_operations_refuse_what_they_cannot_make)
{
    const int users_next = tbl_users.get_next_row();
    struct {
        const char* what;
        str (*handler)(const str&);
        const char* answer;
        const char* inner;
        const char* log;
    } cases[] = {
        {"no name", soap_create_extension, "CreateExtensionResponse", "<Domain>pbx.example</Domain>",
         "Invalid SOAP message"},
        {"blank name", soap_create_extension, "CreateExtensionResponse",
         "<Extension>  </Extension><Domain>pbx.example</Domain>", "User already exists "},
        {"no domain", soap_create_paging, "CreatePagingResponse", "<Name>801</Name><Domain></Domain>",
         "Invalid SOAP message"},
        {"unknown domain", soap_create_extension, "CreateExtensionResponse",
         "<Extension>51</Extension><Domain>nosuch.example</Domain>", "Wrong domain nosuch.example"},
        {"name taken", soap_create_extension, "CreateExtensionResponse",
         "<Extension>40</Extension><Domain>pbx.example</Domain>", "User already exists 40"},
        {"second name taken", soap_create_paging, "CreatePagingResponse",
         "<Name>801 800</Name><Domain>pbx.example</Domain>", "Paging already exists 801 800"},
        {"name with a delimiter", soap_create_extension, "CreateExtensionResponse",
         "<Extension>a;b</Extension><Domain>pbx.example</Domain>", "User already exists a;b"},
        {"dial plan without name", soap_create_dialplan, "CreateDialplanResponse",
         "<Domain>pbx.example</Domain><Entry><pattern>1</pattern></Entry>", "Invalid SOAP message"},
        {"dial plan of an unknown domain", soap_create_dialplan, "CreateDialplanResponse",
         "<Name>P</Name><Domain>nosuch.example</Domain>", "Wrong domain nosuch.example"},
    };
    for (const auto& c : cases) {
        clear_log();
        EXPECT_EQ(text(c.handler(str(c.inner))), answer_of(c.answer, index(0))) << c.what;
        EXPECT_TRUE(log_has(c.log, true)) << c.what;
    }
    EXPECT_EQ(tbl_users.get_next_row(), users_next);
    EXPECT_EQ(tbl_dial_plan.get_next_row(), 1);
    // The detail of the invalid message is the request.
    clear_log();
    soap_create_dialplan(str("<Domain>pbx.example</Domain><Entry><pattern>1</pattern></Entry>"));
    bool detailed = false;
    for (const log_entry& e : global_log.records)
        detailed |= e.extra == "<Domain>pbx.example</Domain><Entry><pattern>1</pattern></Entry>";
    EXPECT_TRUE(detailed);

    // Without any domain of that name, a domain carrying "localhost" takes
    // the request.
    put_domain_rows(7, 3, "localhost");
    const std::string got = text(soap_create_extension(str("<Extension>52</Extension><Domain>x.example</Domain>")));
    const int account = find_account(7, str("52"));
    ASSERT_NE(account, 0);
    EXPECT_EQ(got, answer_of("CreateExtensionResponse", index(account)));
}

TEST_F(soap_operations, create_paging_writes_its_own_row_and_echoes_parameters)
{
    const std::string got =
        text(soap_create_paging(str("<Name>801</Name><Domain>pbx.example</Domain><Zeta>z</Zeta><ext>40 41</ext>"
                                    "<Display>Hall</Display>")));
    const int account = find_account(domain, str("801"));
    ASSERT_NE(account, 0);
    EXPECT_EQ(got, answer_of("CreatePagingResponse", index(account)));
    EXPECT_EQ(text(tbl_users.get(account, usr::type)), "hoots");
    const int row = tbl_users.get(account, usr::id).to_int();
    EXPECT_NE(row, 3);
    EXPECT_EQ(text(tbl_hoots.get(row, "ext")), "40 41");
    EXPECT_EQ(text(tbl_hoots.get(row, "display")), "Hall");
    EXPECT_FALSE(tbl_hoots.is_dirty(row));
    EXPECT_EQ(text(tbl_hoots.get(3, "ext")), "");
    for (const char* line : {"Other parameter zeta, z", "Other parameter ext, 40 41", "Other parameter display, Hall"})
        EXPECT_TRUE(log_has(line)) << line;
    EXPECT_TRUE(log_has("Unknown parameter zeta"));
    EXPECT_TRUE(changes(account).empty());
}

TEST_F(soap_operations, delete_extension_and_paging_table)
{
    const int alice_alias = tbl_user_alias.find_first(col::user_alias::user, str(alice, 0));
    ASSERT_NE(alice_alias, 0);
    struct {
        const char* what;
        str (*handler)(const str&);
        const char* answer;
        const char* inner;
        bool ok;
        const char* log;
        const char* detail;
    } cases[] = {
        {"paging of an extension", soap_delete_paging, "DeletePagingResponse",
         "<Name>40</Name><Domain>pbx.example</Domain>", false, "User does not exist", "40"},
        {"extension of a paging group", soap_delete_extension, "DeleteExtensionResponse",
         "<Extension>800</Extension><Domain>pbx.example</Domain>", false, "User does not exist", "800"},
        {"empty name", soap_delete_extension, "DeleteExtensionResponse",
         "<Extension/><domain>pbx.example</domain>", false, "User does not exist", ""},
        {"no domain", soap_delete_extension, "DeleteExtensionResponse", "<Extension>40</Extension>", false,
         "Invalid SOAP message", "<Extension>40</Extension>"},
        {"unknown name", soap_delete_extension, "DeleteExtensionResponse",
         "<Extension>49</Extension><Domain>pbx.example</Domain>", false, "User does not exist", "49"},
        {"other domain", soap_delete_extension, "DeleteExtensionResponse",
         "<Extension>40</Extension><Domain>other.example</Domain>", false, "User does not exist", "40"},
        // Reading stops once both fields were seen.
        {"extension", soap_delete_extension, "DeleteExtensionResponse",
         "<ns:EXTENSION>40</ns:EXTENSION><DOMAIN>pbx.example</DOMAIN><Domain>other.example</Domain>", true, nullptr,
         nullptr},
        {"paging group", soap_delete_paging, "DeletePagingResponse", "<Domain>pbx.example</Domain><Name>800</Name>",
         true, nullptr, nullptr},
        {"gone", soap_delete_paging, "DeletePagingResponse", "<Domain>pbx.example</Domain><Name>800</Name>", false,
         "User does not exist", "800"},
    };
    for (const auto& c : cases) {
        clear_log();
        const bool alice_before = tbl_users.row_exists(alice);
        EXPECT_EQ(text(c.handler(str(c.inner))), answer_of(c.answer, ok(c.ok))) << c.what;
        if (c.log) {
            bool found = false;
            for (const log_entry& e : global_log.records)
                found |= e.text == c.log && e.extra == c.detail;
            EXPECT_TRUE(found) << c.what;
        }
        if (!c.ok) {
            EXPECT_EQ(tbl_users.row_exists(alice), alice_before) << c.what;
        }
    }
    EXPECT_FALSE(tbl_users.row_exists(alice));
    EXPECT_FALSE(tbl_user_alias.row_exists(alice_alias));
    EXPECT_FALSE(tbl_users.row_exists(pager));
    EXPECT_EQ(find_account(domain, str("40")), 0);
}

TEST_F(soap_operations, create_dialplan_table)
{
    const int carrier = trunk(domain, "Carrier");
    trunk(other_domain, "Foreign");
    const int existing = plan(domain, "Main");
    entry(existing, "9*");
    const int empty_pattern_plan = plan(domain, "Blank");
    entry(empty_pattern_plan, "");
    plan(other_domain, "Fresh");
    const int next_plan = tbl_dial_plan.get_next_row();
    const std::string carrier_row = std::to_string(carrier);
    struct {
        const char* what;
        const char* inner;
        int index;                 // -1: the next plan row
        const char* plan_name;     // whose entries are checked
        std::vector<std::string> entries;
        const char* log;
    } cases[] = {
        {"new plan, no entry", "<Name>Fresh</Name><Domain>pbx.example</Domain>", -1, "Fresh", {}, nullptr},
        {"new plan with an entry",
         "<Name>Out</Name><Domain>pbx.example</Domain><Entry><Pattern>0*</Pattern><replacement>\\1</replacement>"
         "<Trunk>Carrier</Trunk><Preference>100</Preference></Entry>",
         -1, "Out", {"pattern=0* preference=100 replacement=\\1 trunk=" + carrier_row}, "Other parameter trunk, Carrier"},
        {"existing plan, pattern it has", "<Name>Main</Name><Domain>pbx.example</Domain><Entry><pattern>9*</pattern>"
         "<trunk>Carrier</trunk></Entry>",
         0, "Main", {"pattern=9*"}, "dialplan pattern already exists 9*"},
        {"existing plan, new pattern, special trunk, two entries",
         "<Name>Main</Name><Domain>pbx.example</Domain><Entry><pattern>8*</pattern><trunk>Carrier</trunk></Entry>"
         "<x:Entry><trunk>*</trunk><sf>true</sf></x:Entry>",
         0, "Main", {"pattern=9*", "pattern=8* sf=true trunk=*"}, nullptr},
        {"existing plan, no entry", "<Name>Main</Name><Domain>pbx.example</Domain>", 0, "Main",
         {"pattern=9*", "pattern=8* sf=true trunk=*"}, nullptr},
        {"existing plan with an empty pattern, no entry", "<Name>Blank</Name><Domain>pbx.example</Domain>", 0,
         "Blank", {""}, "dialplan pattern already exists "},
        {"trunk of another domain, unknown column",
         "<Name>Third</Name><Domain>pbx.example</Domain><Entry><pattern>7</pattern><trunk>Foreign</trunk>"
         "<colour>red</colour></Entry>",
         -1, "Third", {"pattern=7"}, "Could not find the trunk Foreign. Dialplan will not be setup right"},
    };
    int created = next_plan;
    for (const auto& c : cases) {
        clear_log();
        const int expected = c.index < 0 ? created++ : c.index;
        EXPECT_EQ(text(soap_create_dialplan(str(c.inner))), answer_of("CreateDialplanResponse", index(expected)))
            << c.what;
        const int row = find_dial_plan(domain, str(c.plan_name));
        ASSERT_NE(row, 0) << c.what;
        EXPECT_EQ(entries(row), c.entries) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.what;
        }
    }
    EXPECT_TRUE(log_has("Unknown parameter colour"));
    const int third = find_dial_plan(domain, str("Third"));
    EXPECT_EQ(text(tbl_dial_plan_entry.get(tbl_dial_plan_entry.find_first(col::dial_plan_entry::id, str(third, 0)),
                                           col::dial_plan_entry::trunk)),
              "");
    // The plans are saved with their names and domain.
    const int out = find_dial_plan(domain, str("Out"));
    EXPECT_EQ(text(tbl_dial_plan.get(out, col::dial_plan::domain)), "2");
    EXPECT_FALSE(tbl_dial_plan.is_dirty(out));
    EXPECT_EQ(find_dial_plan(domain, str("out")), 0);
    EXPECT_EQ(find_dial_plan(other_domain, str("Out")), 0);
    EXPECT_FALSE(dial_plan_has_pattern(0, str("")));
    EXPECT_FALSE(dial_plan_has_pattern(out, str("0")));
    EXPECT_TRUE(dial_plan_has_pattern(out, str("0*")));
}

TEST_F(soap_operations, delete_dialplan_removes_every_plan_of_the_name)
{
    const int first = plan(domain, "Twin");
    const int second = plan(domain, "Twin");
    const int foreign = plan(other_domain, "Twin");
    const int kept = plan(domain, "twin");
    const int e1 = entry(first, "1"), e2 = entry(second, "2"), e3 = entry(foreign, "3");
    struct {
        const char* inner;
        std::string answer;
        const char* log;
    } cases[] = {
        {"<Name>TWIN</Name><Domain>pbx.example</Domain>", ok(false), "dialplan(TWIN) does not exists"},
        {"<Name>Twin</Name>", ok(false), "Invalid SOAP message"},
        {"<Name>Twin</Name><Domain>nosuch.example</Domain>", ok(false), "Wrong domain nosuch.example"},
        {"<Name>Twin</Name><Domain>pbx.example</Domain>", ok(true) + ok(true), nullptr},
        {"<Name>Twin</Name><Domain>pbx.example</Domain>", ok(false), "dialplan(Twin) does not exists"},
    };
    for (const auto& c : cases) {
        clear_log();
        EXPECT_EQ(text(soap_delete_dialplan(str(c.inner))), answer_of("DeleteDialplanResponse", c.answer)) << c.inner;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.inner;
        }
    }
    EXPECT_FALSE(tbl_dial_plan.row_exists(first));
    EXPECT_FALSE(tbl_dial_plan.row_exists(second));
    EXPECT_FALSE(tbl_dial_plan_entry.row_exists(e1));
    EXPECT_FALSE(tbl_dial_plan_entry.row_exists(e2));
    EXPECT_TRUE(tbl_dial_plan.row_exists(foreign));
    EXPECT_TRUE(tbl_dial_plan_entry.row_exists(e3));
    EXPECT_TRUE(tbl_dial_plan.row_exists(kept));
}

TEST_F(soap_operations, create_trunk_creates_updates_and_refuses)
{
    const int taken = trunk(domain, "Taken");
    const int next = tbl_trunks.get_next_row();
    const std::string created =
        text(soap_create_trunk(str("<Name>Carrier</Name><Domain>pbx.example</Domain><Type>gateway</Type>"
                                   "<reg_user>alice extra</reg_user><reg_pass>pw-1</reg_pass>")));
    EXPECT_EQ(created, answer_of("CreateTrunkResponse", index(next)));
    EXPECT_EQ(text(tbl_trunks.get(next, col::trunks::name)), "Carrier");
    EXPECT_EQ(text(tbl_trunks.get(next, col::trunks::domain)), "2");
    EXPECT_EQ(text(tbl_trunks.get(next, "type")), "gateway");
    EXPECT_EQ(text(tbl_trunks.get(next, "reg_user")), "alice");
    EXPECT_EQ(text(tbl_trunks.get(next, "uuid")).rfind("urn:uuid:", 0), 0u);
    for (const char* line : {"trunk parameter name, Carrier", "trunk parameter domain, pbx.example",
                             "trunk parameter type, gateway", "trunk parameter reg_user, alice extra"})
        EXPECT_TRUE(log_has(line)) << line;
    // The password shows only as a fingerprint.
    EXPECT_TRUE(log_has("trunk parameter reg_pass, " + text(secret_fingerprint(str("pw-1")))));
    EXPECT_FALSE(log_has("trunk parameter reg_pass, pw-1"));
    EXPECT_NE(find_dial_plan(domain, str("Default")), 0);

    // An update renames the trunk and empties what the request leaves out.
    const std::string renamed = text(soap_create_trunk(str(
        ("<Name>Renamed</Name><Domain>pbx.example</Domain><trunk>" + std::to_string(next) + "</trunk>").c_str())));
    EXPECT_EQ(renamed, answer_of("CreateTrunkResponse", index(next)));
    EXPECT_EQ(text(tbl_trunks.get(next, col::trunks::name)), "Renamed");
    EXPECT_EQ(text(tbl_trunks.get(next, "type")), "");
    EXPECT_EQ(text(tbl_trunks.get(next, "reg_user")), "");

    struct {
        const char* what;
        const char* inner;
        std::string answer;
        const char* log;
    } refused[] = {
        {"name taken", "<Name>Taken</Name><Domain>pbx.example</Domain>", index(0),
         "There was a problem in creating the trunk"},
        {"bad name", "<Name>sip:x</Name><Domain>pbx.example</Domain>", index(0),
         "There was a problem in creating the trunk"},
        {"blank name", "<Name>  </Name><Domain>pbx.example</Domain>", index(0),
         "There was a problem in creating the trunk"},
        {"no name", "<Domain>pbx.example</Domain><type>gateway</type>", ok(false) + index(0), "Invalid SOAP message"},
        {"unknown domain", "<Name>New</Name><Domain>nosuch.example</Domain>", ok(false) + index(0),
         "Wrong domain name (nosuch.example)"},
    };
    for (const auto& c : refused) {
        clear_log();
        EXPECT_EQ(text(soap_create_trunk(str(c.inner))), answer_of("CreateTrunkResponse", c.answer)) << c.what;
        EXPECT_TRUE(log_has(c.log)) << c.what;
    }
    EXPECT_EQ(tbl_trunks.get_next_row(), next + 1);
    EXPECT_EQ(text(tbl_trunks.get(taken, col::trunks::name)), "Taken");
}

TEST_F(soap_operations, delete_trunk_removes_every_trunk_of_the_name)
{
    const int first = trunk(domain, "Twin");
    const int second = trunk(domain, "Twin");
    const int foreign = trunk(other_domain, "Abroad");
    const int routed = entry(plan(domain, "P"), "0*");
    tbl_dial_plan_entry.set(routed, col::dial_plan_entry::trunk, str(first, 0), save::later);
    struct {
        const char* inner;
        bool ok;
        const char* log;
    } cases[] = {
        {"<Name>Abroad</Name><Domain>pbx.example</Domain>", false,
         "trunk(Abroad) does not exists in domain (pbx.example)"},
        {"<Name>Twin</Name><Domain></Domain>", false, "Invalid SOAP message"},
        {"<Name>Twin</Name><Domain>nosuch.example</Domain>", false, "Wrong domain name (nosuch.example)"},
        {"<Name>Twin</Name><Domain>pbx.example</Domain>", true, nullptr},
        {"<Name>Twin</Name><Domain>pbx.example</Domain>", false, "trunk(Twin) does not exists in domain (pbx.example)"},
    };
    for (const auto& c : cases) {
        clear_log();
        // Through the dispatch, which hands the operation the session.
        EXPECT_EQ(receive(std::string("<DeleteTrunk>") + c.inner + "</DeleteTrunk>", web_level_administrator),
                  answer_of("DeleteTrunkResponse", ok(c.ok)))
            << c.inner;
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.inner;
        }
    }
    EXPECT_FALSE(tbl_trunks.row_exists(first));
    EXPECT_FALSE(tbl_trunks.row_exists(second));
    EXPECT_FALSE(tbl_dial_plan_entry.row_exists(routed));
    EXPECT_TRUE(tbl_trunks.row_exists(foreign));
}

TEST_F(soap_operations, only_administrator_sessions_reach_the_operations)
{
    const int first = trunk(domain, "Keep");
    const int kept = plan(domain, "Kept");
    const struct {
        const char* body;
    } operations[] = {
        {"<CreateExtension><Extension>60</Extension><Domain>pbx.example</Domain></CreateExtension>"},
        {"<CreatePaging><Name>61</Name><Domain>pbx.example</Domain></CreatePaging>"},
        {"<DeleteExtension><Extension>40</Extension><Domain>pbx.example</Domain></DeleteExtension>"},
        {"<SetExtensionParameterRequest><Extension>40@pbx.example</Extension><Parameter>first_name</Parameter>"
         "<Value>X</Value></SetExtensionParameterRequest>"},
        {"<ResetExtensionParameterRequest><Extension>40@pbx.example</Extension></ResetExtensionParameterRequest>"},
        {"<DeletePaging><Name>800</Name><Domain>pbx.example</Domain></DeletePaging>"},
        {"<CreateDialplan><Name>P</Name><Domain>pbx.example</Domain></CreateDialplan>"},
        {"<DeleteDialplan><Name>Kept</Name><Domain>pbx.example</Domain></DeleteDialplan>"},
        {"<DeleteTrunk><Name>Keep</Name><Domain>pbx.example</Domain></DeleteTrunk>"},
        {"<CreateTrunk><Name>T</Name><Domain>pbx.example</Domain></CreateTrunk>"},
    };
    for (int level : {web_level_domain, web_level_user, web_level_login}) {
        for (const auto& op : operations)
            EXPECT_NE(receive(op.body, level).find("needs an administrator</faultstring></env:Fault>"),
                      std::string::npos)
                << op.body << " " << level;
    }
    EXPECT_EQ(find_account(domain, str("60")), 0);
    EXPECT_EQ(find_account(domain, str("61")), 0);
    EXPECT_NE(find_account(domain, str("40")), 0);
    EXPECT_EQ(text(tbl_extensions.get(alice_row, "first_name")), "Alice");
    EXPECT_NE(find_account(domain, str("800")), 0);
    EXPECT_EQ(tbl_dial_plan.get_next_row(), kept + 1);
    EXPECT_TRUE(tbl_dial_plan.row_exists(kept));
    EXPECT_TRUE(tbl_trunks.row_exists(first));
    EXPECT_EQ(tbl_trunks.get_next_row(), first + 1);
    // The same request from an administrator runs; the last answer is sent.
    const std::string got = receive(std::string(operations[0].body) + operations[1].body, web_level_administrator);
    const int paging = find_account(domain, str("61"));
    ASSERT_NE(paging, 0);
    EXPECT_NE(find_account(domain, str("60")), 0);
    EXPECT_EQ(got, answer_of("CreatePagingResponse", index(paging)));
}

TEST_F(soap_operations, malformed_requests_change_nothing)
{
    std::string deep;
    for (int i = 0; i < 3000; i++)
        deep += "<Entry>";
    const std::string inputs[] = {
        "",
        "<<<>>&&",
        "<Extension>40@pbx.example",
        "<Name>x</Name><Domain>pbx.example",
        "<Name>x<Domain>pbx.example</Domain></Name>",
        "<Domain>pbx.example</Domain><Entry>" + deep,
        "<Domain>pbx.example</Domain><Entry><pattern>1</pattern><trunk>" + std::string(100000, 'x') + "</trunk>",
        "<!-- only a comment --><?pi x?>",
    };
    str (*const plain[])(const str&) = {soap_set_extension_parameter, soap_create_extension, soap_create_paging,
                                        soap_delete_extension, soap_delete_paging, soap_create_dialplan,
                                        soap_delete_dialplan, soap_create_trunk};
    const int users = tbl_users.get_next_row(), plans = tbl_dial_plan.get_next_row();
    const int trunks = tbl_trunks.get_next_row();
    for (const std::string& input : inputs) {
        const str inner(input.data(), int(input.size()));
        web_session session;
        session.level = web_level_administrator;
        for (auto handler : plain)
            EXPECT_NE(text(handler(inner)).find("<env:Body><sns:"), std::string::npos) << input.substr(0, 60);
        EXPECT_NE(text(soap_reset_extension_parameter(session, inner)).find("<Ok>false</Ok>"), std::string::npos)
            << input.substr(0, 60);
        EXPECT_NE(text(soap_delete_trunk_by_name(session, inner)).find("<Ok>false</Ok>"), std::string::npos)
            << input.substr(0, 60);
    }
    EXPECT_EQ(tbl_users.get_next_row(), users);
    EXPECT_EQ(tbl_dial_plan.get_next_row(), plans);
    EXPECT_EQ(tbl_trunks.get_next_row(), trunks);
    EXPECT_TRUE(tbl_users.row_exists(alice));
    EXPECT_TRUE(tbl_users.row_exists(pager));

    // A control byte in an account name is refused by the account services.
    const char raw[] = "<Extension>4\0x</Extension><Domain>pbx.example</Domain>";
    const std::string nul(raw, sizeof raw - 1);
    EXPECT_EQ(text(soap_create_extension(str(nul.data(), int(nul.size())))),
              answer_of("CreateExtensionResponse", index(0)));
    EXPECT_TRUE(log_has("User already exists ", true));
    EXPECT_EQ(tbl_users.get_next_row(), users);
}
