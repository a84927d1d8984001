// Where an incoming INVITE comes from and where a trunk call goes, and the
// caller check the server half waits for before it authenticates a caller.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_source.h"
#include "pbx/number/number_styles.h"
#include "server/leg_incoming.h"
#include "sip/pattern.h"
#include "system/bridge/srv_catalogue.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class incoming_source : public ::testing::Test {
protected:
    // Domain "a.example" (country 49, area 30) with the extensions 40
    // (alice) and 41 (bob), hunt group 50, auto attendant 60; domain
    // "b.example" with extension 70 (carol) reachable as +4940555000.
    static constexpr int domain_a = 2;
    static constexpr int domain_b = 3;
    static constexpr int alice = 20;
    static constexpr int bob = 21;
    static constexpr int sales = 22;
    static constexpr int reception = 23;
    static constexpr int carol = 30;
    static constexpr int trunk = 5;

    static void SetUpTestSuite()
    {
        if (tbl_legs.column_index(str("cid")) < 0) {
            ctrl_run_mutex.lock("incoming_source_test", 1);
            init_tables();
            ctrl_run_mutex.unlock("incoming_source_test", 2);
        }
    }
    void SetUp() override
    {
        start_log_capture();
        ctrl_run_mutex.lock("incoming_source_test", 3);
        clear();
        domain(domain_a, "a.example", "49", "30");
        domain(domain_b, "b.example", "49", "40");
        account(alice, domain_a, "extensions", "40");
        account(bob, domain_a, "extensions", "41");
        account(sales, domain_a, "hunts", "50");
        account(reception, domain_a, "attendants", "60");
        account(carol, domain_b, "extensions", "70");
        alias(carol, domain_b, "+4940555000");
        set_trunk("domain", "2");
        set_trunk("name", "carrier");
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("incoming_source_test", 4);
        take_posted_commands();
        stop_log_capture();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_trunks,
                         &tbl_cells, &tbl_legs, &tbl_cobjs, &tbl_hunts, &tbl_attendants})
            t->clear();
        ctrl_write_registry(setting::ext_field, str(), false);
    }
    static void domain(int row, const char* name, const char* cc, const char* ac)
    {
        tbl_domains.set(row, col::domains::name, str(name), save::later);
        tbl_domains.set(row, col::domains::country_code, str(cc), save::later);
        tbl_domains.set(row, col::domains::area_code, str(ac), save::later);
        const int a = tbl_domain_alias.new_row(false);
        tbl_domain_alias.set(a, col::domain_alias::domain, str(row, 0), save::later);
        tbl_domain_alias.set(a, col::domain_alias::name, str(name), save::later);
    }
    static int alias(int account, int domain, const char* name)
    {
        const int a = tbl_user_alias.new_row(false);
        tbl_user_alias.set(a, col::user_alias::user, str(account, 0), save::later);
        tbl_user_alias.set(a, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(a, col::user_alias::domain, str(domain, 0), save::later);
        return a;
    }
    static void account(int row, int domain, const char* type, const char* name)
    {
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(row, 0), save::later);
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::alias, str(alias(row, domain, name), 0), save::later);
        if (str(type) == "extensions")
            tbl_extensions.set(row, col::extensions::first_name, str(name), save::later);
    }
    static void set_trunk(const char* column, const char* value)
    {
        tbl_trunks.set(trunk, str(column), str(value), save::later);
    }
    static incoming_call_event call(const char* from, const char* to, const char* trunk_text = "")
    {
        incoming_call_event c;
        c.port = str("7");
        c.from = name_addr(str(from));
        c.to = name_addr(str(to));
        c.called_uri = c.to.get_uri();
        c.trunk = str(trunk_text);
        return c;
    }
    static trunk_destination destination(const char* request_user, const char* to = "<sip:x@a.example>",
                                         const char* from = "<sip:y@a.example>", const char* diversion = "")
    {
        const name_addr ruri(str("<sip:") + str(request_user) + str("@a.example>"));
        return find_trunk_destination(trunk, ruri, name_addr(str(to)), name_addr(str(from)),
                                      name_addr(str(diversion)));
    }
    // The commands posted to the server half since the last call.
    static std::vector<recorded_message> commands()
    {
        ctrl_run_mutex.unlock("incoming_source_test", 5);
        std::vector<recorded_message> out = take_posted_commands();
        ctrl_run_mutex.lock("incoming_source_test", 6);
        return out;
    }
};

TEST_F(incoming_source, trunk_numbers_use_the_trunks_codes_or_else_its_domains)
{
    set_trunk("glob", "row");
    // Neither code set: the domain's 49 and 30.
    EXPECT_EQ(text(trunk_global_number(trunk, str("1234567"))), "+49301234567");
    // A country code of its own keeps the empty area code.
    set_trunk("country_code", "43");
    EXPECT_EQ(text(trunk_global_number(trunk, str("1234567"))), "1234567");
    EXPECT_EQ(text(trunk_global_number(trunk, str("01234567"))), "+431234567");
    set_trunk("area_code", "1");
    EXPECT_EQ(text(trunk_global_number(trunk, str("1234567"))), "+4311234567");
}

TEST_F(incoming_source, rule_lists_of_a_trunk)
{
    alias(bob, domain_a, "+4930555100");
    tbl_users.set(alice, col::users::epid, str("ep-7"), save::later);
    tbl_users.set(carol, col::users::epid, str("ep-9"), save::later);
    struct {
        const char* rules;
        const char* request_user;
        const char* to;
        const char* from;
        const char* diversion;
        bool interoffice;
        bool use_epid;
        int account;
        int domain;
        const char* number;
    } cases[] = {
        // Empty: the called number itself.
        {"", "41", "", "", "", false, false, bob, domain_a, "41"},
        {"", "99", "", "", "", false, false, 0, 0, ""},
        {"", "99", "", "", "", true, false, 0, domain_a, "99"},
        // A plus sign and digits is a name, not a rule.
        {"+4930555100", "7", "", "", "", false, false, bob, domain_a, "+4930555100"},
        // A rule on the called number; runs of blanks between words; the
        // first word finds nobody, the second does.
        {"!^9(.*)!\\1!   !(.*)!4\\1!", "0", "", "", "", false, false, alice, domain_a, "40"},
        {"#^7(.)$#4\\1#", "71", "", "", "", false, false, bob, domain_a, "41"},
        // To, From and Diversion users; display name (form-encoded
        // pattern) and host of the header.
        {"!(.*)!\\1!t!", "1", "<sip:40@a.example>", "", "", false, false, alice, domain_a, "40"},
        {"!(.*)!\\1!f!", "1", "", "<sip:41@a.example>", "", false, false, bob, domain_a, "41"},
        {"!(.*)!\\1!ti!", "1", "<sip:40@a.example>", "", "<sip:41@a.example>", false, false, bob, domain_a, "41"},
        {"!^Front+Desk$!40!fn!", "1", "", "\"Front Desk\" <sip:9@x>", "", false, false, alice, domain_a, "40"},
        {"!^sales.example$!41!FD!", "1", "", "<sip:9@sales.example>", "", false, false, bob, domain_a, "41"},
        // The fourth field names the account when the rule finds none; the
        // destination becomes the name it was found by.
        {"!^555$!555!u!41", "7", "", "", "", false, false, bob, domain_a, "41"},
        {"!(.*)!\\1!u!41", "99", "", "", "", false, false, bob, domain_a, "41"},
        // The endpoint id of the number, in the trunk's own domain only.
        {"!(.*)!\\1!", "ep-7", "", "", "", false, true, alice, domain_a, "ep-7"},
        {"!(.*)!\\1!", "ep-9", "", "", "", false, true, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        set_trunk("dial_extension", c.rules);
        set_trunk("interoffice", c.interoffice ? "true" : "");
        set_trunk("use_epid", c.use_epid ? "true" : "");
        const trunk_destination d = destination(c.request_user, *c.to ? c.to : "<sip:x@a.example>",
                                                *c.from ? c.from : "<sip:y@a.example>", c.diversion);
        EXPECT_EQ(d.account, c.account);
        EXPECT_EQ(d.domain, c.domain);
        EXPECT_EQ(text(d.number), c.number);
        if (c.account > 0) {
            EXPECT_EQ(text(tbl_user_alias.get(d.alias, col::user_alias::user)), text(str(c.account, 0)));
        }
    }
}

// A trunk whose codes differ from its domain's (Berlin): the rules see the
// called number as the domain dials it, and their result is read back the
// same way, so a number of the trunk's country or city finds its account.
TEST_F(incoming_source, a_trunk_of_another_country_or_area_finds_the_called_account)
{
    alias(bob, domain_a, "+12125550100");
    alias(alice, domain_a, "+4930555100");
    const struct {
        const char* country_code;
        const char* area_code;
        const char* rules;
        const char* request_user;
        const char* to;
        int account;
        const char* number;
    } cases[] = {
        {"1", "212", "", "2125550100", "", bob, "+12125550100"},
        {"1", "212", "", "+12125550100", "", bob, "+12125550100"},
        {"1", "212", "!(.*)!\\1!t!", "x", "<sip:5550100@a.example>", bob, "+12125550100"},
        {"49", "89", "", "+4930555100", "", alice, "+4930555100"},
        {"49", "89", "!(.*)!\\1!t!", "x", "<sip:030555100@a.example>", alice, "+4930555100"},
        {"49", "", "", "+4930555100", "", alice, "+4930555100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.country_code) + "/" + c.area_code + " " + c.request_user + " " + c.to);
        set_trunk("country_code", c.country_code);
        set_trunk("area_code", c.area_code);
        set_trunk("dial_extension", c.rules);
        const trunk_destination d =
            destination(c.request_user, *c.to ? c.to : "<sip:x@a.example>", "<sip:y@a.example>", "");
        EXPECT_EQ(d.account, c.account);
        EXPECT_EQ(d.domain, domain_a);
        EXPECT_EQ(text(d.number), c.number);
    }
}

// The rule that keeps the whole number gives its subject back without the
// matcher; the matcher itself gives the same for every kind of subject the
// short way takes, and the long way is kept for the rest.
TEST_F(incoming_source, the_rule_that_keeps_the_whole_number)
{
    std::string every_byte;
    for (int c = 1; c < 256; c++)
        every_byte.push_back(char(c));
    const std::string long_subject(1024, '7');
    const std::vector<std::string> subjects = {"41", "+4930555100", "0", "ep-7", "a b", "x\r\ny", every_byte,
                                               std::string("4\0" "1", 3), long_subject};
    for (const std::string& s : subjects) {
        SCOPED_TRACE(s.size());
        const str subject(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
        EXPECT_EQ(text(pattern_substitute(subject, str("!(.*)!\\1!u"))), s);
        EXPECT_EQ(text(pattern_substitute(subject, str("!(.*)!\\1!"))), s);
    }
    // Through the trunk: an empty rule setting, the same rule written out,
    // and one that only looks alike.
    alias(bob, domain_a, "+4930555100");
    const struct {
        const char* rules;
        const char* request_user;
        int account;
        const char* number;
    } cases[] = {
        {"", "41", bob, "41"},
        {"!(.*)!\\1!", "41", bob, "41"},
        {"#(.*)#\\1#u", "40", alice, "40"},
        {"!(.*)!\\1!t!", "1", alice, "40"},
        {"!(.*)!\\12!", "4", 0, ""},
        {"!(.+)!\\1!", "41", bob, "41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        set_trunk("dial_extension", c.rules);
        const trunk_destination d = destination(c.request_user, "<sip:40@a.example>");
        EXPECT_EQ(d.account, c.account);
        EXPECT_EQ(text(d.number), c.number);
    }
}

TEST_F(incoming_source, rules_log_what_they_try)
{
    set_trunk("dial_extension", "!^9(.*)!\\1! !(.*)!4\\1!");
    const trunk_destination d = destination("1");
    EXPECT_EQ(d.account, bob);
    EXPECT_TRUE(log_has("Trying to match number 1 with ERE ^9(.*)"));
    EXPECT_TRUE(log_has("Trying to match number 1 with ERE (.*)"));
    EXPECT_TRUE(log_has("Send call to extension ERE returned 41"));
    set_trunk("dial_extension", "!(.*)!8\\1!");
    destination("1");
    EXPECT_TRUE(log_has("Send call to extension ERE returned 81"));
    EXPECT_TRUE(log_has("User 81 not found in domain a.example"));
}

TEST_F(incoming_source, a_count_rule_sees_the_trunks_legs)
{
    for (int i = 0; i < 3; i++) {
        const int leg = tbl_legs.new_row(false);
        tbl_legs.set(leg, col::legs::trunk, str(trunk, 0), save::later);
    }
    const int other = tbl_legs.new_row(false);
    tbl_legs.set(other, col::legs::trunk, str("6"), save::later);
    set_trunk("interoffice", "true");
    set_trunk("dial_extension", "!(.*)!\\1!c!");
    const trunk_destination d = destination("41");
    EXPECT_EQ(d.account, 0);
    EXPECT_EQ(text(d.number), "3");
    set_trunk("dial_extension", "!^3$!41!c!");
    EXPECT_EQ(destination("0").account, bob);
}

TEST_F(incoming_source, the_default_destination_search)
{
    set_trunk("dial_extension", "!");
    // The number names an account.
    trunk_destination d = destination("41");
    EXPECT_EQ(d.account, bob);
    EXPECT_EQ(text(d.number), "41");
    EXPECT_TRUE(log_has("Trying to find default destination for number 41"));
    EXPECT_TRUE(log_has("Using default destination 41"));
    // Then the domain's default account, the first enabled hunt group,
    // auto attendant and extension.
    tbl_domains.set(domain_a, col::domains::defaa, str("41"), save::later);
    d = destination("99");
    EXPECT_EQ(d.account, bob);
    EXPECT_EQ(d.alias, tbl_users.get(bob, col::users::alias).to_int());
    EXPECT_EQ(text(d.number), "99");
    tbl_domains.set(domain_a, col::domains::defaa, str(), save::later);
    EXPECT_EQ(destination("99").account, sales);
    tbl_users.set(sales, col::users::disabled, str("true"), save::later);
    EXPECT_EQ(destination("99").account, reception);
    tbl_users.set(reception, col::users::disabled, str("true"), save::later);
    EXPECT_EQ(destination("99").account, alice);
    for (int a : {alice, bob})
        tbl_users.set(a, col::users::disabled, str("true"), save::later);
    d = destination("99");
    EXPECT_EQ(d.account, 0);
    EXPECT_EQ(d.domain, 0);
    EXPECT_TRUE(log_has("User 99 not found in the domain a.example"));
    set_trunk("interoffice", "true");
    d = destination("99");
    EXPECT_EQ(d.domain, domain_a);
    EXPECT_EQ(text(d.number), "99");
    EXPECT_TRUE(log_has("Using default interoffice destination 99"));
}

TEST_F(incoming_source, a_global_trunk_puts_the_call_into_the_domain_of_the_number)
{
    set_trunk("dial_extension", "!");
    set_trunk("global", "true");
    set_trunk("glob", "noplus");
    const trunk_destination d = destination("4940555000");
    EXPECT_EQ(d.account, carol);
    EXPECT_EQ(d.domain, domain_b);
    EXPECT_EQ(text(d.number), "+4940555000");
    // The same search gives the domain of the whole call.
    incoming_call_event c = call("<sip:+4930999@carrier.example>", "<sip:4940555000@a.example>", "5");
    set_trunk("aadr", "192.0.2.5");
    const incoming_identity id = identify_incoming_call(c);
    EXPECT_EQ(id.domain, domain_b);
    EXPECT_EQ(id.trunk, trunk);
    EXPECT_TRUE(log_has("Global trunk sends call into domain b.example"));
    // Not global: a number of another domain is unknown here, and the
    // search falls back to the trunk's own domain (its first hunt group).
    set_trunk("global", "");
    const trunk_destination local = destination("4940555000");
    EXPECT_EQ(local.account, sales);
    EXPECT_EQ(local.domain, domain_a);
}

TEST_F(incoming_source, the_trunk_caller_by_its_source_header)
{
    incoming_call_event c = call("\"From\" <sip:111@carrier.example>;tag=f1", "<sip:41@a.example>", "5");
    c.asserted_identity = str("\"Asserted\" <sip:222@carrier.example>");
    c.preferred_identity = str("<sip:333@carrier.example>");
    c.remote_party_id = str("\"Remote\" <sip:444@carrier.example>;party=calling;privacy=off;screen=no");
    struct {
        const char* setting;
        const char* source;
        const char* user;
    } cases[] = {{"pai", "pai", "222"}, {"ppi", "ppi", "333"}, {"rpi", "rpi", "444"}, {"", "from", "111"},
                 {"other", "from", "111"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.setting);
        set_trunk("from_source", k.setting);
        str source;
        const name_addr caller = get_trunk_caller(trunk, c, source);
        EXPECT_EQ(text(source), k.source);
        EXPECT_EQ(text(caller.get_uri().get_user()), k.user);
    }
    // Remote-Party-ID loses its screening parameters.
    set_trunk("from_source", "rpi");
    str source;
    name_addr caller = get_trunk_caller(trunk, c, source);
    EXPECT_EQ(text(caller.get_display_name()), "Remote");
    EXPECT_EQ(text(caller.get_uri().to_text()), "sip:444@carrier.example");
    EXPECT_TRUE(caller.params().is_empty());
    // An empty header falls back to the From; a display name of the record
    // replaces the caller's own.
    c.remote_party_id = str();
    c.display = str("Lookup Name");
    caller = get_trunk_caller(trunk, c, source);
    EXPECT_EQ(text(source), "from");
    EXPECT_EQ(text(caller.get_display_name()), "Lookup Name");
}

TEST_F(incoming_source, sources_of_incoming_calls)
{
    // Loopback: a global To names the domain of its account.
    incoming_call_event c = call("<sip:40@a.example>", "<sip:+4940555000@pbx>", "lo");
    incoming_identity id = identify_incoming_call(c);
    EXPECT_TRUE(id.loopback);
    EXPECT_EQ(id.domain, domain_b);
    EXPECT_EQ(id.user, 0);
    EXPECT_EQ(text(id.source), "from");
    // A global To that names no account still marks the call as looped
    // back, with no domain.
    c = call("<sip:40@a.example>", "<tel:+4940999999>", "lo");
    id = identify_incoming_call(c);
    EXPECT_TRUE(id.loopback);
    EXPECT_EQ(id.domain, 0);
    // Loopback: else the request URI's host.
    c = call("<sip:40@a.example>", "<sip:41@b.example>", "lo");
    id = identify_incoming_call(c);
    EXPECT_TRUE(id.loopback);
    EXPECT_EQ(id.domain, domain_b);
    c = call("<sip:40@a.example>", "<sip:41@nowhere.example>", "lo");
    id = identify_incoming_call(c);
    EXPECT_FALSE(id.loopback);
    EXPECT_EQ(id.domain, 0);

    // An extension named by the From, with or without a trunk that has no
    // address of its own.
    for (const char* t : {"", "5"}) {
        c = call("<sip:40@a.example>", "<sip:41@a.example>", t);
        id = identify_incoming_call(c);
        EXPECT_EQ(id.user, alice);
        EXPECT_EQ(id.domain, domain_a);
        EXPECT_EQ(id.trunk, 0);
        EXPECT_EQ(text(id.source), "extension");
    }
    // A trunk with an address is a trunk whatever the From says.
    set_trunk("aadr", "192.0.2.5");
    id = identify_incoming_call(c);
    EXPECT_EQ(id.trunk, trunk);
    EXPECT_EQ(id.user, 0);
    EXPECT_EQ(text(id.source), "from");
    // Nothing known: nothing set.
    c = call("<sip:stranger@else.example>", "<sip:41@a.example>");
    id = identify_incoming_call(c);
    EXPECT_EQ(id.domain, 0);
    EXPECT_EQ(id.user, 0);
    EXPECT_EQ(id.trunk, 0);
    EXPECT_TRUE(id.source.is_empty());

    // ext_field: the P-Preferred-Identity names the extension.
    c = call("<sip:stranger@else.example>", "<sip:41@a.example>");
    c.preferred_identity = str("<sip:41@a.example>");
    ctrl_write_registry(setting::ext_field, str("ppi"), false);
    EXPECT_EQ(identify_incoming_call(c).user, bob);
    ctrl_write_registry(setting::ext_field, str("from"), false);
    EXPECT_EQ(identify_incoming_call(c).user, 0);
}

TEST_F(incoming_source, a_rewritten_from_changes_only_the_caller_shown)
{
    // The server half reports a trunk call from an outside number; a
    // caller-ID lookup then writes an extension's number into the From.
    incoming_call_event reported = call("<sip:+4930999@carrier.example>", "<sip:41@a.example>", "5");
    str event = tlv_encode(19, str("7"));
    event.append(tlv_encode(57, reported.from.to_text()));
    event.append(tlv_encode(144, reported.to.to_text()));
    event.append(tlv_encode(150, reported.called_uri.to_text()));
    event.append(tlv_encode(146, str("5")));
    incoming_call_event c;
    read_incoming_call_fields(event, c);
    c.from = name_addr(str("\"Shown\" <sip:40@a.example>"));
    const incoming_identity id = identify_incoming_call(c);
    EXPECT_EQ(id.trunk, trunk);
    EXPECT_EQ(id.user, 0);
    EXPECT_EQ(text(id.source), "from");
    EXPECT_EQ(text(id.caller.get_uri().get_user()), "40");
    EXPECT_EQ(text(id.caller.get_display_name()), "Shown");
}

// A record as its event brought it is identified without reading the event
// again, and to the same identity and caller as the event read anew gives.
TEST_F(incoming_source, a_record_as_reported_is_identified_as_its_event)
{
    struct {
        const char* from;
        const char* to;
        const char* trunk;
    } const cases[] = {
        {"<sip:+4930999@carrier.example>", "<sip:41@a.example>", "5"},   // a trunk call
        {"\"Alice\" <sip:40@a.example>;tag=1", "<sip:41@a.example>", ""},  // an extension's call
        {"<sip:nobody@nowhere.example>", "<sip:41@a.example>", ""},      // nobody known
        {"<sip:40@a.example>", "<sip:+4930555@a.example>", "lo"},         // the loopback trunk
        {"<sip:40@a.example>", "<sip:41@a.example>", "99"},               // a trunk that is not there
    };
    for (const auto& t : cases) {
        const incoming_call_event fields = call(t.from, t.to, t.trunk);
        str event = tlv_encode(19, str("7"));
        event.append(tlv_encode(57, fields.from.to_text()));
        event.append(tlv_encode(144, fields.to.to_text()));
        event.append(tlv_encode(150, fields.called_uri.to_text()));
        if (*t.trunk != '\0')
            event.append(tlv_encode(146, str(t.trunk)));
        incoming_call_event c;
        read_incoming_call_fields(event, c);
        const incoming_identity reported = identify_reported_call(c);
        const incoming_identity read_again = identify_incoming_call(c);
        EXPECT_EQ(reported.domain, read_again.domain) << t.from;
        EXPECT_EQ(reported.user, read_again.user) << t.from;
        EXPECT_EQ(reported.trunk, read_again.trunk) << t.from;
        EXPECT_EQ(reported.loopback, read_again.loopback) << t.from;
        EXPECT_EQ(reported.caller_id_only, read_again.caller_id_only) << t.from;
        EXPECT_EQ(text(reported.source), text(read_again.source)) << t.from;
        EXPECT_EQ(text(reported.caller.get_text()), text(read_again.caller.get_text())) << t.from;
    }
}

// The check of an INVITE leaves its identity for the intake of the same
// call, once, and only while the fields and everything it read are as they
// were; otherwise the intake identifies the caller itself.
TEST_F(incoming_source, the_checks_identity_goes_to_the_intake_of_the_same_call)
{
    set_trunk("aadr", "192.0.2.5");
    const incoming_call_event checked = call("\"Caller\" <sip:+4930999@carrier.example>;tag=9", "<sip:41@a.example>", "5");
    const struct {
        const char* what;
        std::function<void(incoming_call_event&)> change;
        bool handed_over;
    } cases[] = {
        {"the same call", [](incoming_call_event&) {}, true},
        {"another port", [](incoming_call_event& c) { c.port = str("8"); }, false},
        {"another From", [](incoming_call_event& c) { c.from = name_addr(str("<sip:+4930998@carrier.example>")); }, false},
        {"an asserted identity", [](incoming_call_event& c) { c.asserted_identity = str("<sip:1@carrier.example>"); }, false},
        {"a display name", [](incoming_call_event& c) { c.display = str("Lookup"); }, false},
        {"a changed trunk", [](incoming_call_event&) { set_trunk("from_source", "pai"); }, false},
        {"a changed account", [](incoming_call_event&) { tbl_users.set(bob, col::users::disabled, str("true"), save::later); }, false},
        {"a changed cell phone", [](incoming_call_event&) { tbl_cells.new_row(false); }, false},
        {"a changed setting", [](incoming_call_event&) { ctrl_write_registry(setting::ext_field, str("from"), false); }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const incoming_identity& id = identify_checked_call(checked);
        EXPECT_EQ(id.trunk, trunk);
        EXPECT_EQ(id.domain, domain_a);
        incoming_call_event intake = checked;
        k.change(intake);
        const std::unique_ptr<incoming_identity> taken = take_checked_identity(intake);
        EXPECT_EQ(taken != nullptr, k.handed_over);
        if (taken) {
            const incoming_identity fresh = identify_reported_call(intake);
            EXPECT_EQ(taken->trunk, fresh.trunk);
            EXPECT_EQ(taken->domain, fresh.domain);
            EXPECT_EQ(taken->user, fresh.user);
            EXPECT_EQ(text(taken->source), text(fresh.source));
            EXPECT_EQ(text(taken->caller.get_text()), text(fresh.caller.get_text()));
        }
        // Handed over once.
        EXPECT_EQ(take_checked_identity(intake), nullptr);
    }
    // A global trunk's call and a loopback call are identified anew.
    set_trunk("from_source", "");
    set_trunk("global", "true");
    identify_checked_call(checked);
    EXPECT_EQ(take_checked_identity(checked), nullptr);
    const incoming_call_event looped = call("<sip:40@a.example>", "<sip:41@b.example>", "lo");
    EXPECT_TRUE(identify_checked_call(looped).loopback);
    EXPECT_EQ(take_checked_identity(looped), nullptr);
    const incoming_call_event lost = call("<sip:40@a.example>", "<sip:41@nowhere.example>", "lo");
    EXPECT_EQ(identify_checked_call(lost).domain, 0);
    EXPECT_EQ(take_checked_identity(lost), nullptr);
}

TEST_F(incoming_source, trunk_callers_behind_accounts)
{
    const int cell = tbl_cells.new_row(false);
    tbl_cells.set(cell, col::cells::number, str("+491701234567"), save::later);
    tbl_cells.set(cell, col::cells::user, str(alice, 0), save::later);
    // A cell phone number is taken as its account only where the domain
    // trusts caller IDs, and then only to be offered a PIN or call back.
    bool by_cell = true;
    EXPECT_EQ(find_trunk_caller_account(domain_a, str("01701234567"), trunk, &by_cell), 0);
    EXPECT_FALSE(by_cell);
    tbl_domains.set(domain_a, col::domains::trust_callerid, str("true"), save::later);
    EXPECT_EQ(find_trunk_caller_account(domain_a, str("+491701234567"), trunk, &by_cell), alice);
    EXPECT_TRUE(by_cell);
    EXPECT_EQ(find_trunk_caller_account(domain_b, str("+491701234567"), trunk, &by_cell), 0);
    incoming_call_event c = call("<sip:01701234567@carrier.example>", "<sip:41@a.example>", "5");
    set_trunk("aadr", "192.0.2.5");
    const incoming_identity id = identify_incoming_call(c);
    EXPECT_EQ(id.user, alice);
    EXPECT_TRUE(id.caller_id_only);
    // A Teams extension on a Teams trunk.
    tbl_extensions.set(bob, col::extensions::euse, str("teams"), save::later);
    EXPECT_EQ(find_trunk_caller_account(domain_a, str("+41"), trunk, &by_cell), 0);
    set_trunk("teams", "TRUE");
    EXPECT_EQ(find_trunk_caller_account(domain_a, str("+41"), trunk, &by_cell), bob);
    EXPECT_FALSE(by_cell);
    tbl_extensions.set(bob, col::extensions::euse, str(), save::later);
    EXPECT_EQ(find_trunk_caller_account(domain_a, str("41"), trunk, &by_cell), 0);
}

// The caller check: one command 64 per INVITE.
class caller_check : public incoming_source {
protected:
    static std::vector<recorded_message> answers(const incoming_call_event& c)
    {
        commands();
        authenticate_incoming_call(c);
        std::vector<recorded_message> out;
        for (const recorded_message& m : commands())
            if (m.tag == cmd_pass_requests)
                out.push_back(m);
        return out;
    }
    static std::vector<std::string> credentials(const str& value)
    {
        std::vector<std::string> out;
        for (const recorded_message& e : tlv_elements(value))
            if (e.tag == tlv_user || e.tag == tlv_password)
                out.push_back(text(e.value));
        return out;
    }
};

TEST_F(caller_check, loopback_and_trunk_calls_pass_without_a_password)
{
    incoming_call_event c = call("<sip:40@a.example>", "<sip:41@b.example>", "lo");
    std::vector<recorded_message> a = answers(c);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(text(tlv_element(a[0].value, tlv_port_number)), "7");
    EXPECT_EQ(text(tlv_element(a[0].value, 55)), "true");
    EXPECT_EQ(text(tlv_element(a[0].value, 146)), "true");
    EXPECT_EQ(text(tlv_element(a[0].value, tlv_domain)), "0");
    EXPECT_EQ(text(tlv_element(a[0].value, 106)), "a.example");
    EXPECT_TRUE(credentials(a[0].value).empty());
    EXPECT_TRUE(log_has("No authentication of call because call comes from loopback trunk"));

    set_trunk("aadr", "192.0.2.5");
    set_trunk("reg_user", "acct");
    set_trunk("reg_pass", "secret");
    c = call("<sip:+4930999@carrier.example>", "<sip:41@a.example>", "5");
    a = answers(c);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(text(tlv_element(a[0].value, 55)), "true");
    EXPECT_EQ(text(tlv_element(a[0].value, 146)), "true");
    EXPECT_EQ(text(tlv_element(a[0].value, tlv_domain)), "2");
    EXPECT_EQ(text(tlv_element(a[0].value, 106)), "carrier.example");
    EXPECT_EQ(credentials(a[0].value), (std::vector<std::string>{"acct", "secret"}));
    EXPECT_TRUE(log_has("No authentication of call because call comes from trunk"));
}

TEST_F(caller_check, extensions_are_checked_against_their_credentials)
{
    tbl_extensions.set(alice, col::extensions::password, str("pw-alice"), save::later);
    for (const char* restriction : {"", "192.0.2.0/24"}) {
        tbl_extensions.set(alice, col::extensions::auth_adr, str(restriction), save::later);
        const std::vector<recorded_message> a = answers(call("<sip:40@a.example>", "<sip:41@a.example>"));
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(text(tlv_element(a[0].value, 55)), "true");
        EXPECT_EQ(text(tlv_element(a[0].value, 146)), "false");
        EXPECT_EQ(text(tlv_element(a[0].value, tlv_domain)), "2");
        EXPECT_EQ(text(tlv_element(a[0].value, 148)), restriction);
        EXPECT_EQ(credentials(a[0].value), (std::vector<std::string>{"40", "pw-alice"}));
    }
}

TEST_F(caller_check, accounts_that_may_not_call_and_unknown_callers_are_refused)
{
    for (const char* euse : {"mailbox", "noreg", "app"}) {
        SCOPED_TRACE(euse);
        tbl_extensions.set(alice, col::extensions::euse, str(euse), save::later);
        incoming_call_event c = call("<sip:40@a.example>", "<sip:41@a.example>");
        for (const char* socket : {"", "udp:1", "tcp:77", "tls:77"}) {
            c.connection = str(socket);
            const std::vector<recorded_message> a = answers(c);
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(text(tlv_element(a[0].value, 55)), "false");
            EXPECT_TRUE(tlv_element(a[0].value, tlv_domain).is_empty());
        }
        EXPECT_TRUE(log_has("User 40 is not allowed to place an outbound call"));
    }
    // An app account over a live WebSocket connection may call.
    tcp_connection& ws = connection_map[77];
    ws.kind = connection_websocket;
    incoming_call_event c = call("<sip:40@a.example>", "<sip:41@a.example>");
    c.connection = str("tcp:77");
    std::vector<recorded_message> a = answers(c);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(text(tlv_element(a[0].value, 55)), "true");
    connection_map.erase(77);
    a = answers(c);
    EXPECT_EQ(text(tlv_element(a[0].value, 55)), "false");

    // A caller no account or trunk vouches for is challenged against a
    // password nobody knows, as an existing caller would be.
    a = answers(call("<sip:stranger@else.example>", "<sip:41@a.example>"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(text(tlv_element(a[0].value, 55)), "true");
    const std::vector<std::string> unknowable = credentials(a[0].value);
    ASSERT_EQ(unknowable.size(), 2u);
    EXPECT_EQ(unknowable[0], "stranger");
    EXPECT_EQ(unknowable[1].size(), 32u);
    EXPECT_TRUE(log_has("Received incoming call without trunk information and user has not been found"));
}

}  // namespace
