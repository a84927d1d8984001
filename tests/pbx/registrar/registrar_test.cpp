// The registrar: what it grants, refuses and keeps in "registrations", the
// policy of new dialogs, and the refreshes the server half answers itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/codec.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "pbx/account/devices.h"
#include "pbx/mailbox/sent_notifies.h"
#include "pbx/registrar/registrar.h"
#include "web/rest/rest_access.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/registrar/registrar_requests.h"
#include "pbx/account/phone_sessions.h"
#include "pbx/registrar/registration_seams.h"
#include "net/sip/name_addr.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/discovered_phones.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

struct answer_seen {
    int code = 0;
    std::string reason;
    int expires = -1;
};

struct policy_seen {
    bool allowed = false;
    bool waived = false;
    std::string realm;
    std::string networks;
    int domain = -1;
    std::vector<std::string> users;
    std::vector<std::string> passwords;
    int64_t stamp = 0;
};

class registrar : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("registrar_test", 1);
        clear();
        start_log_capture();
        ctrl_write_setting(setting::min_expires, str("30"));
        ctrl_write_setting(setting::max_expires, str("360"));
        ctrl_write_setting(setting::sub_expires, str("3600"));
        ctrl_write_setting(setting::max_regs, str("5"));
        ctrl_write_setting(setting::reg_grace, str("15"));
        ctrl_write_setting(setting::save_registration, str("false"));
        ctrl_write_setting(setting::update_exceptions, str("message-summary:Grandstream; message-summary:Yealink"));
        ASSERT_EQ(text(create_domain({str("example.com")})), "ok");
        domain = find_domain_alias(str("example.com"));
        alice = make_account("40", "extensions");
        bob = make_account("41", "extensions");
        hunt = make_account("50", "hunts");
        set_password(alice, "alice-sip-pw-1");
        set_password(bob, "bob-sip-pw-2");
        take_posted_commands();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        ctrl_run_mutex.unlock("registrar_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_user_alias, (table*)&tbl_extensions, (table*)&tbl_domains, (table*)&tbl_domain_alias,
                         (table*)&tbl_registrations, (table*)&tbl_regidx, (table*)&tbl_macs, (table*)&tbl_fcmregs,
                         (table*)&tbl_hunts, (table*)&tbl_groups, (table*)&tbl_group_members,
                         (table*)&tbl_group_permissions, (table*)&tbl_group_access})
            t->clear();
        rebuild_user2mac();
        mac_registrations.clear();
        mac_leases.clear();
    }
    int make_account(const char* name, const char* type) const
    {
        const str id = create_user(domain, 0, {str(name)}, str(type), true, false);
        EXPECT_TRUE(id.is_integer()) << text(id);
        // The account's own row of its type's table.
        table& own = std::string(type) == "extensions" ? tbl_extensions : tbl_hunts;
        const int row = own.new_row(false);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::later);
        return id.to_int();
    }

    static void set_password(int account, const char* password)
    {
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::password, str(password),
                           save::later);
    }

    static register_request_record request(const std::string& from_user, const std::string& to_user,
                                           const std::string& expires, const std::string& call_id,
                                           const std::string& event = "", const std::string& contact = "")
    {
        register_request_record r;
        r.call_id = str(call_id.c_str());
        r.cseq = 7;
        r.from = str(("<sip:" + from_user + "@example.com>;tag=f1").c_str());
        r.to = str(("<sip:" + to_user + "@example.com>").c_str());
        r.transport = str("udp");
        r.expires = str(expires.c_str());
        r.contacts = str((contact.empty() ? "<sip:" + from_user + "@192.0.2.10:5060>" : contact).c_str());
        r.event = str(event.c_str());
        r.user_agent = str("Testphone 1.0");
        r.login_user = str(from_user.c_str());
        r.source.ip = str("\xc0\x00\x02\x0a", 4);
        r.source.port = 5060;
        return r;
    }

    // Runs the request and gives the one answer it posted.
    static answer_seen decide(const register_request_record& r)
    {
        registration_request(r);
        std::vector<answer_seen> answers;
        for (const recorded_message& m : take_posted_commands()) {
            if (m.tag != cmd_register_response)
                continue;
            answer_seen a;
            a.code = tlv_element(m.value, reg_tag_code).to_int();
            a.reason = text(tlv_element(m.value, reg_tag_reason));
            a.expires = tlv_element(m.value, reg_tag_expires).to_int();
            EXPECT_EQ(text(tlv_element(m.value, reg_tag_call_id)), text(r.call_id));
            EXPECT_EQ(tlv_element(m.value, reg_tag_cseq).to_int(), 7);
            answers.push_back(a);
        }
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? answer_seen{} : answers.front();
    }

    static policy_seen policy(const std::string& from, const std::string& connection = "")
    {
        register_check_record check;
        check.call_id = str("policy-call");
        check.from = str(from.c_str());
        check.to = check.from;
        check.connection = str(connection.c_str());
        decide_register_policy(check);
        policy_seen p;
        int seen = 0;
        for (const recorded_message& m : take_posted_commands()) {
            if (m.tag != cmd_register_policy_set)
                continue;
            ++seen;
            for (const recorded_message& e : tlv_elements(m.value)) {
                switch (e.tag) {
                case reg_tag_allowed: p.allowed = e.value == "true"; break;
                case reg_tag_no_auth: p.waived = e.value == "true"; break;
                case reg_tag_realm: p.realm = text(e.value); break;
                case reg_tag_networks: p.networks = text(e.value); break;
                case reg_tag_domain: p.domain = e.value.to_int(); break;
                case reg_tag_user: p.users.push_back(text(e.value)); break;
                case reg_tag_password: p.passwords.push_back(text(e.value)); break;
                case reg_tag_policy_stamp: p.stamp = e.value.to_int64(); break;
                default: break;
                }
            }
        }
        EXPECT_EQ(seen, 1);
        return p;
    }

    static int row_of(const std::string& call_id)
    {
        return tbl_registrations.find_first(col::registrations::callid, str(call_id.c_str()));
    }
    // Seconds from now to the row's "date".
    static int64_t seconds_left(int row)
    {
        const time_ns due = time_from_hex(tbl_registrations.get(row, col::registrations::date));
        return (due.value - monotonic_now().value + 500000000) / 1000000000;
    }
    static void lease(const char* mac_hex) { mac_leases[hex_decode(str(mac_hex))]; }

    int domain = 0;
    int alice = 0;
    int bob = 0;
    int hunt = 0;
};

}  // namespace

TEST_F(registrar, registration_expiries_are_clamped_and_browser_clients_get_a_day)
{
    struct expiry_case {
        const char* requested;
        const char* contact;
        int granted;
    };
    const expiry_case cases[] = {
        {"10", "", 30},
        {"3600", "", 360},
        {"120", "", 120},
        {"-5", "", 30},
        {"3600", "<sip:x@192.0.2.10;transport=ws;wrtc=true>", 86400},
    };
    int n = 0;
    for (const expiry_case& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::string call_id = "expiry-" + std::to_string(n++);
        const answer_seen a = decide(request("40", "40", c.requested, call_id, "", c.contact));
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.reason, "Ok");
        EXPECT_EQ(a.expires, c.granted);
        const int row = row_of(call_id);
        ASSERT_GT(row, 0);
        const int64_t left = seconds_left(row);
        EXPECT_LE(left, c.granted + 15);
        EXPECT_GE(left, c.granted + 15 - 60);
        EXPECT_EQ(text(tbl_registrations.get(row, col::registrations::fuser)), std::to_string(alice));
        EXPECT_EQ(text(tbl_registrations.get(row, col::registrations::tuser)), std::to_string(alice));
        EXPECT_EQ(text(tbl_registrations.get(row, col::registrations::adr)), "udp:192.0.2.10:5060");
        EXPECT_EQ(text(tbl_registrations.get(row, col::registrations::un)), "40");
        EXPECT_TRUE(tbl_registrations.get(row, col::registrations::ad).is_empty());
        delete_registration_by_callid(str(call_id.c_str()));
    }
}

// A browser phone's contact names "wrtc=true": in any case, escaped, or
// after other parameters; a mere mention elsewhere, another value or no
// such parameter is no browser.
TEST(registrar_contact, browser_contacts_are_told_by_their_wrtc_parameter)
{
    struct contact_case {
        const char* contact;
        bool webrtc;
    };
    const contact_case cases[] = {
        {"<sip:x@192.0.2.10;transport=ws;wrtc=true>", true},
        {"<sip:x@192.0.2.10;WRTC=true>", true},
        {"<sip:x@192.0.2.10;wRtC=true;ob>", true},
        {"<sip:x@192.0.2.10;%77rtc=true>", true},
        {"<sip:x@192.0.2.10;wrtc=false>", false},
        {"<sip:wrtc@192.0.2.10>", false},
        {"<sip:x@192.0.2.10;transport=ws>", false},
        {"<sip:x@192.0.2.10;wrt=true>", false},
        {"", false},
    };
    for (const contact_case& c : cases)
        EXPECT_EQ(is_webrtc_contact(str(c.contact)), c.webrtc) << c.contact;
}

TEST_F(registrar, subscription_expiries_follow_their_event)
{
    struct sub_case {
        const char* event;
        const char* requested;
        int granted;
    };
    // What was asked, never more (RFC 6665 4.2.1.1), up to five times the
    // maximum for the message and feature events and `sub_expires` for
    // "dialog"; below the minimum, 423 with the minimum as Min-Expires.
    const sub_case cases[] = {
        {"message-summary", "60", 60},    {"message-summary", "3600", 1800}, {"message-summary", "600", 600},
        {"as-feature-event", "30", 30},   {"as-feature-event", "10", 423},   {"dialog", "60", 60},
        {"dialog", "86400", 3600},        {"dialog", "7x", 423},             {"dialog", "-60", 423},
    };
    int n = 0;
    for (const sub_case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.requested);
        const std::string call_id = "sub-" + std::to_string(n++);
        const answer_seen a = decide(request("40", "41", c.requested, call_id, c.event));
        if (c.granted == 423) {
            EXPECT_EQ(a.code, 423);
            EXPECT_EQ(a.reason, "Interval Too Brief");
            EXPECT_EQ(a.expires, 30);
            EXPECT_EQ(row_of(call_id), 0);
            continue;
        }
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.expires, c.granted);
        EXPECT_GT(row_of(call_id), 0);
    }
    // "dialog" is never cut below the minimum.
    ctrl_write_setting(setting::sub_expires, str("5"));
    EXPECT_EQ(decide(request("40", "41", "60", "sub-min", "dialog")).expires, 30);
    // A browser client's subscription gets what it asks, up to a day.
    ctrl_write_setting(setting::sub_expires, str("3600"));
    EXPECT_EQ(decide(request("40", "41", "7200", "sub-wrtc", "dialog", "<sip:x@192.0.2.10;wrtc=true>")).expires,
              7200);
    // Expires 0 ends the subscription: granted 0, the row gone.
    ASSERT_GT(row_of("sub-2"), 0);
    EXPECT_EQ(decide(request("40", "41", "0", "sub-2", "message-summary")).expires, 0);
    EXPECT_EQ(row_of("sub-2"), 0);
}

TEST_F(registrar, unserved_events_and_unknown_parties_are_refused)
{
    struct refusal_case {
        const char* from;
        const char* to;
        const char* event;
        int code;
        const char* reason;
    };
    const refusal_case cases[] = {
        {"40", "40", "presence", 489, "Bad Event"},
        {"99", "40", "", 404, "Not Found"},
        {"40", "99", "", 404, "Not Found"},
        {"50", "50", "", 404, "Registration Not Possible"},
        {"40", "41", "", 403, "Forbidden"},  // another account's contacts
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ">" + c.to + " " + c.event);
        const answer_seen a = decide(request(c.from, c.to, "60", "refused", c.event));
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.expires, 0);
        EXPECT_EQ(tbl_registrations.size(), 0);
    }
    // Another domain's To.
    ASSERT_EQ(text(create_domain({str("other.example")})), "ok");
    const int other = find_domain_alias(str("other.example"));
    register_request_record r = request("40", "40", "60", "cross");
    const str id = create_user(other, 0, {str("40")}, str("extensions"), true, false);
    ASSERT_TRUE(id.is_integer());
    tbl_users.set(id.to_int(), col::users::id, str(tbl_extensions.new_row(false), 0), save::later);
    r.to = str("<sip:40@other.example>");
    EXPECT_EQ(decide(r).code, 403);
}

// A registration's To names the From's own address in whatever form; only
// the address it names decides, whether or not it is written as the From
// writes it.
TEST_F(registrar, a_registration_to_is_read_for_the_address_it_names)
{
    struct to_case {
        const char* to;
        int code;
    };
    const to_case cases[] = {
        {"<sip:40@example.com>", 200},
        {"<sip:40@example.com>;tag=t9", 200},
        {"<sip:40@example.com>   ", 200},
        {"\"Alice\" <sip:40@example.com>", 200},
        {"Alice <sip:40@example.com>", 200},
        {"sip:40@example.com", 200},
        {" <sip:40@example.com>", 200},
        {"<sip:40@EXAMPLE.COM>", 200},
        {"<sip:40@example.com;transport=udp>", 200},
        {"<sip:41@example.com>", 403},
        {"<sip:40@example.com.invalid>", 404},
        {"<sip:40@example.co>", 404},
        {"<sip:4@example.com>", 404},
    };
    int n = 0;
    for (const to_case& c : cases) {
        SCOPED_TRACE(c.to);
        register_request_record r = request("40", "40", "60", "to-form-" + std::to_string(n++));
        r.to = str(c.to);
        EXPECT_EQ(decide(r).code, c.code);
    }
}

TEST_F(registrar, a_registration_needs_the_accounts_own_credential_user)
{
    // Bob's password must not bind Alice's contacts.
    register_request_record r = request("40", "40", "60", "stolen");
    r.login_user = str("41");
    EXPECT_EQ(decide(r).code, 403);
    EXPECT_EQ(row_of("stolen"), 0);

    // Another name of the same account and a MAC of one of its phones do.
    ASSERT_TRUE(set_account_macs(alice, domain, {"000b82000001"}));
    r.login_user = str("000B82000001");
    EXPECT_EQ(decide(r).code, 200);

    // No Authorization user at all: only where nothing was asked.
    r = request("40", "40", "60", "no-user");
    r.login_user = str();
    EXPECT_EQ(decide(r).code, 403);
    note_policy_waiver(str("no-user"), alice);
    EXPECT_EQ(decide(r).code, 200);
    r.call_id = str("address-bound");
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::auth_adr, str("192.0.2.0/24"),
                       save::later);
    EXPECT_EQ(decide(r).code, 200);
}

TEST_F(registrar, rows_of_another_account_are_never_taken_over)
{
    ASSERT_EQ(decide(request("41", "41", "60", "shared-id")).code, 200);
    const int bobs = row_of("shared-id");
    ASSERT_GT(bobs, 0);
    // Alice reuses Bob's Call-ID (and his instance): a new row of her own.
    register_request_record r = request("40", "40", "0", "shared-id");
    EXPECT_EQ(decide(r).code, 200);
    EXPECT_TRUE(tbl_registrations.row_exists(bobs));
    r.expires = str("60");
    EXPECT_EQ(decide(r).code, 200);
    EXPECT_EQ(tbl_registrations.count(col::registrations::callid, str("shared-id")), 2);
    EXPECT_EQ(text(tbl_registrations.get(bobs, col::registrations::fuser)), std::to_string(bob));
}

// A phone that registers again under a new Call-ID (it restarted) binds
// the Contact it binds: the same URI (RFC 3261 10.3, compared as URIs, not
// as text), the same instance, or, with neither naming an instance and no
// Path hop, the same socket with a Contact that differs in its user part
// alone (a soft phone that makes up its Contact user at each start). It
// then keeps one row, which takes the new Call-ID; anything else is a
// second binding.
TEST_F(registrar, a_phone_that_registers_again_replaces_its_own_binding)
{
    struct rebinding {
        const char* name;
        const char* first_contact;
        const char* first_instance;
        const char* again_contact;
        const char* again_instance;
        int again_port;  // the source port of the second request
        int rows;        // rows of the account afterwards
    } cases[] = {
        {"other header parameters", "<sip:40@192.0.2.10:5060>;expires=300", "", "<sip:40@192.0.2.10:5060>;q=0.5",
         "", 5060, 1},
        {"host in other letter case", "<sip:40@Phone.Example:5060>", "", "<sip:40@phone.example:5060>", "", 5060, 1},
        {"new contact user, same socket", "<sip:40-0x55aa@192.0.2.10:5060>", "", "<sip:40-0x77bb@192.0.2.10:5060>",
         "", 5060, 1},
        {"same instance, new contact", "<sip:40@192.0.2.10:5060>", "\"<urn:uuid:1>\"", "<sip:40@192.0.2.10:5062>",
         "\"<urn:uuid:1>\"", 5062, 1},
        {"new contact user behind a Path hop", "<sip:edge.example;lr>,<sip:40-0x55aa@10.0.0.5:5060>", "",
         "<sip:edge.example;lr>,<sip:40-0x77bb@10.0.0.6:5060>", "", 5060, 2},
        {"new contact user from another source port", "<sip:40-0x55aa@192.0.2.10:5060>", "",
         "<sip:40-0x77bb@192.0.2.10:5060>", "", 5070, 2},
        {"another contact port", "<sip:40@192.0.2.10:5060>", "", "<sip:40@192.0.2.10:5070>", "", 5060, 2},
        {"other instances on one socket", "<sip:40-a@192.0.2.10:5060>", "\"<urn:uuid:1>\"",
         "<sip:40-b@192.0.2.10:5060>", "\"<urn:uuid:2>\"", 5060, 2},
    };
    int n = 0;
    for (const rebinding& c : cases) {
        SCOPED_TRACE(c.name);
        tbl_registrations.clear();
        const std::string first_id = "bind-a-" + std::to_string(n), again_id = "bind-b-" + std::to_string(n++);
        register_request_record first = request("40", "40", "60", first_id, "", c.first_contact);
        first.instance = str(c.first_instance);
        ASSERT_EQ(decide(first).code, 200);
        register_request_record again = request("40", "40", "60", again_id, "", c.again_contact);
        again.instance = str(c.again_instance);
        again.source.port = c.again_port;
        ASSERT_EQ(decide(again).code, 200);
        EXPECT_EQ(tbl_registrations.count(col::registrations::fuser, str(alice, 0)), c.rows);
        EXPECT_GT(row_of(again_id), 0);
        EXPECT_EQ(row_of(first_id) == 0, c.rows == 1);
        if (c.rows == 1) {
            EXPECT_EQ(text(tbl_registrations.get(row_of(again_id), col::registrations::contact)), c.again_contact);
        }
    }
    // Another account's binding from the same socket stays its own.
    tbl_registrations.clear();
    ASSERT_EQ(decide(request("41", "41", "60", "bob-socket", "", "<sip:41-1@192.0.2.10:5060>")).code, 200);
    ASSERT_EQ(decide(request("40", "40", "60", "alice-socket", "", "<sip:40-1@192.0.2.10:5060>")).code, 200);
    EXPECT_EQ(tbl_registrations.size(), 2);
}

TEST_F(registrar, feature_state_of_another_account_needs_the_right_to_watch_it)
{
    EXPECT_EQ(decide(request("40", "41", "60", "feat-1", "as-feature-event")).code, 200);
    // A group that grants "blf" and "pickup" only among its members.
    const int g = tbl_groups.new_row(false);
    tbl_groups.set(g, "domain", str(domain, 0), save::later);
    for (const char* name : {"blf", "pickup"}) {
        const int p = tbl_group_permissions.new_row(false);
        tbl_group_permissions.set(p, "ref", str(g, 0), save::later);
        tbl_group_permissions.set(p, "name", str(name), save::later);
    }
    const int m = tbl_group_members.new_row(false);
    tbl_group_members.set(m, "ref", str(g, 0), save::later);
    tbl_group_members.set(m, "user", str(alice, 0), save::later);
    const answer_seen refused = decide(request("40", "41", "60", "feat-2", "as-feature-event"));
    EXPECT_EQ(refused.code, 403);
    EXPECT_EQ(refused.reason, "Forbidden");
    EXPECT_EQ(decide(request("40", "41", "60", "dialog-2", "dialog")).code, 403);
    // Her own feature state she may always watch.
    EXPECT_EQ(decide(request("40", "40", "60", "feat-3", "as-feature-event")).code, 200);
}

TEST_F(registrar, the_registration_limit_counts_new_contacts_only)
{
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::max_regs, str("2"), save::later);
    for (int i = 0; i < 2; i++) {
        const std::string id = "limit-" + std::to_string(i);
        EXPECT_EQ(decide(request("40", "40", "60", id, "", "<sip:40@192.0.2.1" + std::to_string(i) + ">")).code,
                  200);
    }
    const answer_seen third = decide(request("40", "40", "60", "limit-2", "", "<sip:40@192.0.2.30>"));
    EXPECT_EQ(third.code, 403);
    EXPECT_EQ(third.reason, "Too Many Registrations");
    EXPECT_EQ(third.expires, 60);
    // A refresh found by Call-ID, and one found by its contact, still pass.
    EXPECT_EQ(decide(request("40", "40", "90", "limit-0", "", "<sip:40@192.0.2.10>")).expires, 90);
    EXPECT_EQ(decide(request("40", "40", "90", "limit-x", "", "<sip:40@192.0.2.11>")).code, 200);
    EXPECT_EQ(tbl_registrations.size(), 2);
    // The domain's limit applies when the account has none.
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::max_regs, str(), save::later);
    tbl_domains.set(domain, col::domains::max_regs, str("3"), save::later);
    EXPECT_EQ(decide(request("40", "40", "60", "limit-3", "", "<sip:40@192.0.2.40>")).code, 200);
    EXPECT_EQ(decide(request("40", "40", "60", "limit-4", "", "<sip:40@192.0.2.41>")).code, 403);
}

TEST_F(registrar, removals_by_zero_expiry_and_by_star)
{
    ASSERT_EQ(decide(request("40", "40", "60", "rm-1")).code, 200);
    ASSERT_EQ(decide(request("40", "40", "60", "rm-2", "", "<sip:40@192.0.2.99>")).code, 200);
    ASSERT_EQ(decide(request("41", "41", "60", "rm-bob")).code, 200);
    const answer_seen gone = decide(request("40", "40", "0", "rm-1"));
    EXPECT_EQ(gone.code, 200);
    EXPECT_EQ(gone.expires, 0);
    EXPECT_EQ(row_of("rm-1"), 0);
    // Removing what is not there changes nothing and still answers 200.
    EXPECT_EQ(decide(request("40", "40", "0", "rm-none")).code, 200);

    // "*" with a duration deletes nothing.
    EXPECT_EQ(decide(request("40", "40", "60", "rm-star", "", "*")).expires, 0);
    EXPECT_TRUE(log_has("Registration: Cannot remove all registrations after a duration"));
    EXPECT_GT(row_of("rm-2"), 0);
    EXPECT_EQ(decide(request("40", "40", "0", "rm-star", "", "*")).code, 200);
    EXPECT_EQ(row_of("rm-2"), 0);
    EXPECT_GT(row_of("rm-bob"), 0);

    // An expiry without digits is logged and removes.
    ASSERT_EQ(decide(request("40", "40", "60", "rm-3")).code, 200);
    EXPECT_EQ(decide(request("40", "40", "soon", "rm-3")).expires, 0);
    EXPECT_TRUE(log_has("Registration: Cannot handle expiration soon"));
    EXPECT_EQ(row_of("rm-3"), 0);
}

TEST_F(registrar, registrations_are_refused_by_usage)
{
    const int ext = tbl_users.get(alice, col::users::id).to_int();
    for (const char* usage : {"noreg", "mailbox", "app"}) {
        SCOPED_TRACE(usage);
        tbl_extensions.set(ext, col::extensions::euse, str(usage), save::later);
        const answer_seen a = decide(request("40", "40", "120", "usage"));
        EXPECT_EQ(a.code, 403);
        EXPECT_EQ(a.expires, 120);
    }
    // A subscription is not a registration.
    EXPECT_EQ(decide(request("40", "40", "120", "usage-sub", "message-summary")).code, 200);
}

TEST_F(registrar, saved_rows_carry_their_wall_clock_expiry)
{
    ctrl_write_setting(setting::save_registration, str("true"));
    ASSERT_EQ(decide(request("40", "40", "100", "saved")).code, 200);
    const int row = row_of("saved");
    const str ad = tbl_registrations.get(row, col::registrations::ad);
    const int64_t due = ad.field(0, '.').to_int64();
    const int64_t now = int64_t(time_ms::now().seconds());
    EXPECT_GE(due, now + 100 + 15 - 60);
    EXPECT_LE(due, now + 100 + 15);
}

TEST_F(registrar, updates_use_the_kept_limits_and_ignore_the_browser_day)
{
    ASSERT_EQ(decide(request("40", "40", "60", "upd-wrtc", "", "<sip:x@192.0.2.10;wrtc=true>")).expires, 86400);
    const int row = row_of("upd-wrtc");
    EXPECT_EQ(registration_request_update(str("upd-wrtc"), 8, str("86400"), str()), 360);
    EXPECT_LE(seconds_left(row), 360 + 15);
    EXPECT_EQ(registration_request_update(str("upd-wrtc"), 9, str("5"), str()), 30);
    EXPECT_EQ(registration_request_update(str("no-such-row"), 9, str("60"), str()), 0);

    // A subscription's last notification goes again, unless the phone is
    // one of the exceptions.
    ASSERT_EQ(decide(request("40", "40", "600", "upd-mwi", "message-summary")).code, 200);
    const int mwi = row_of("upd-mwi");
    tbl_registrations.set(mwi, col::registrations::ct, str("application/simple-message-summary"), save::later);
    tbl_registrations.set(mwi, col::registrations::body, str("Messages-Waiting: no\r\n"), save::later);
    take_sent_notifies();
    EXPECT_EQ(registration_request_update(str("upd-mwi"), 10, str("600"), str()), 600);
    const std::vector<sent_notify> sent = take_sent_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "upd-mwi");
    EXPECT_EQ(sent[0].body, "Messages-Waiting: no\r\n");
    tbl_registrations.set(mwi, col::registrations::user_agent, str("yealink SIP-T46"), save::later);
    registration_request_update(str("upd-mwi"), 11, str("600"), str());
    EXPECT_TRUE(take_sent_notifies().empty());
    ctrl_write_setting(setting::update_exceptions, str("message-summary:*"));
    tbl_registrations.set(mwi, col::registrations::user_agent, str("Other"), save::later);
    registration_request_update(str("upd-mwi"), 12, str("600"), str());
    EXPECT_TRUE(take_sent_notifies().empty());
}

TEST_F(registrar, expired_rows_are_deleted_by_the_first_reader)
{
    ASSERT_EQ(decide(request("40", "40", "60", "old")).code, 200);
    const int row = row_of("old");
    time_ns past = monotonic_now();
    past.value -= seconds_to_ns(2);
    tbl_registrations.set(row, col::registrations::date, time_to_hex(past), save::later);
    EXPECT_FALSE(check_registration_expiry(row, monotonic_now()));
    EXPECT_FALSE(tbl_registrations.row_exists(row));
    // A row without "date" never expires; one a second late is still kept.
    const int forever = tbl_registrations.new_row(false);
    EXPECT_TRUE(check_registration_expiry(forever, monotonic_now()));
    past = monotonic_now();
    past.value -= seconds_to_ns(1);
    tbl_registrations.set(forever, col::registrations::date, time_to_hex(past), save::later);
    EXPECT_TRUE(check_registration_expiry(forever, monotonic_now()));
}

TEST_F(registrar, devices_that_register_with_their_mac_address)
{
    lease("000413AABBCC");
    const answer_seen a = decide(request("000413AABBCC", "000413AABBCC", "600", "mac-1"));
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.expires, 30);
    EXPECT_EQ(tbl_registrations.size(), 0);
    EXPECT_TRUE(is_mac_registered(str("000413AABBCC")));
    EXPECT_FALSE(is_mac_registered(str("000413aabbcc")));
    EXPECT_EQ(text(mac_registrations[str("000413AABBCC")].address), "192.0.2.10");
    // Another spelling is another entry.
    EXPECT_EQ(decide(request("000413aabbcc", "000413aabbcc", "600", "mac-2")).code, 200);
    EXPECT_EQ(mac_registrations.size(), 2u);
    // Not for subscriptions, not for unseen devices, not for numbers.
    EXPECT_EQ(decide(request("000413AABBCC", "000413AABBCC", "600", "mac-3", "message-summary")).code, 404);
    EXPECT_EQ(decide(request("000413AABBCD", "000413AABBCD", "600", "mac-4")).code, 404);
    EXPECT_FALSE(resync_phone_by_mac(str("000413AABBCD")));
    EXPECT_TRUE(resync_phone_by_mac(str("000413AABBCC")));
    expire_mac_registration(str("000413AABBCC"));
    EXPECT_FALSE(is_mac_registered(str("000413AABBCC")));
}

TEST_F(registrar, the_single_domain_hint)
{
    register_request_record r = request("40", "40", "60", "hint");
    r.from = str("<sip:40@nowhere.example>;tag=1");
    EXPECT_EQ(decide(r).code, 404);
    EXPECT_TRUE(log_has("You have only one domain and the domain nowhere.example cannot be found, consider using "
                        "\"localhost\" as the domain name"));
    clear_log();
    const int second = tbl_domains.new_row(false);
    tbl_domains.set(second, col::domains::name, str("second.example"), save::later);
    EXPECT_EQ(decide(r).code, 404);
    EXPECT_FALSE(log_has("You have only one domain", true));
}

TEST_F(registrar, star_code_keys)
{
    for (const char* column : {"code_intercom", "code_c3", "code_govm"})
        tbl_domains.set(domain, str(column), str(), save::later);
    tbl_domains.set(domain, col::domains::code_dndt, str("*78"), save::later);
    tbl_domains.set(domain, col::domains::code_pickup, str("*8"), save::later);
    tbl_domains.set(domain, col::domains::code_agent_toggle, str("*65"), save::later);
    tbl_domains.set(domain, col::domains::code_cfat, str("*66"), save::later);
    struct key_case {
        const char* user;
        std::string key;
        int target;
    };
    const key_case cases[] = {
        {"*841", "*8" + std::to_string(bob), bob},
        {"*899", "*8", 0},
        // The bare pickup code watches the subscriber's pickup groups.
        {"*8", "*8", 0},
        // A bare feature code watches the subscriber's own state, sent to
        // the code followed by the account.
        {"*78", "*78" + std::to_string(alice), 0},
        {"*7841", "*78" + std::to_string(bob), bob},
        {"*7899", "*78", 0},
        {"*6541", "*65" + std::to_string(bob) + ":" + std::to_string(alice), bob},
        {"*65", "*65" + std::to_string(alice), 0},
        {"*6641", "*66" + std::to_string(alice), bob},
        {"*77", "", 0},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.user);
        int target = 0;
        str code;
        EXPECT_EQ(text(star_code_key(domain, str(c.user), alice, target, code)), c.key);
        EXPECT_EQ(target, c.target);
    }
    EXPECT_TRUE(log_has("Registering starcode *77 to "));
    // A dialog subscription to a star code is watched under its key.
    EXPECT_EQ(decide(request("40", "*841", "60", "star", "dialog")).code, 200);
    EXPECT_EQ(text(tbl_registrations.get(row_of("star"), col::registrations::tuser)), "*8" + std::to_string(bob));
    // The bare codes of a phone's own lamps are its own to watch; a code
    // followed by a name that is no account is refused as before.
    const struct {
        const char* user;
        int code;
        std::string tuser;
    } watches[] = {
        {"*8", 200, "*8"},
        {"*78", 200, "*78" + std::to_string(alice)},
        {"*899", 403, ""},
        {"*7899", 403, ""},
    };
    for (const auto& w : watches) {
        SCOPED_TRACE(w.user);
        const std::string call_id = std::string("own-") + w.user;
        EXPECT_EQ(decide(request("40", w.user, "60", call_id, "dialog")).code, w.code);
        if (w.code == 200) {
            EXPECT_EQ(text(tbl_registrations.get(row_of(call_id), col::registrations::tuser)), w.tuser);
        }
    }
}

TEST_F(registrar, policy_of_new_dialogs)
{
    ASSERT_TRUE(set_account_macs(alice, domain, {"000b82000001", "000b82000002"}));
    for (int row = tbl_macs.first(); row; row = tbl_macs.next(row))
        tbl_macs.set(row, col::macs::pass, tbl_macs.get(row, col::macs::adr) + "-pw", save::later);
    policy_seen p = policy("<sip:40@example.com>;tag=1");
    EXPECT_TRUE(p.allowed);
    EXPECT_FALSE(p.waived);
    EXPECT_EQ(p.realm, "example.com");
    EXPECT_EQ(p.domain, domain);
    EXPECT_EQ(p.users, (std::vector<std::string>{"40", "000B82000001", "000B82000002"}));
    EXPECT_EQ(p.passwords, (std::vector<std::string>{"alice-sip-pw-1", "000B82000001-pw", "000B82000002-pw"}));

    // A hunt group may go on but can never prove itself: its password is
    // one nobody knows, its challenge that of any account.
    p = policy("<sip:50@example.com>");
    EXPECT_TRUE(p.allowed);
    EXPECT_EQ(p.users, (std::vector<std::string>{"50"}));
    ASSERT_EQ(p.passwords.size(), 1u);
    EXPECT_EQ(p.passwords[0].size(), 32u);
    EXPECT_EQ(p.realm, "example.com");
    EXPECT_FALSE(p.waived);

    // No such account: challenged against a password nobody knows, a new
    // one each time, as an existing account would be.
    p = policy("<sip:99@example.com>");
    EXPECT_TRUE(p.allowed);
    EXPECT_FALSE(p.waived);
    EXPECT_EQ(p.realm, "example.com");
    EXPECT_EQ(p.users, (std::vector<std::string>{"99"}));
    ASSERT_EQ(p.passwords.size(), 1u);
    EXPECT_EQ(p.passwords[0].size(), 32u);
    EXPECT_NE(policy("<sip:99@example.com>").passwords, p.passwords);
    lease("000413AABBCC");
    p = policy("<sip:000413AABBCC@example.com>");
    EXPECT_TRUE(p.allowed);
    EXPECT_TRUE(p.waived);
    EXPECT_EQ(p.domain, 0);
    EXPECT_EQ(p.realm, "example.com");
    lease("+49301234567");
    p = policy("<sip:+49301234567@example.com>");
    EXPECT_FALSE(p.waived);
    EXPECT_EQ(p.users, (std::vector<std::string>{"+49301234567"}));
}

// Only an extension's answer may be kept by the server half; its stamp
// changes with what the phone authenticates against, and a request
// authenticated against a stamp that no longer holds is not decided but
// sent back with the current policy.
TEST_F(registrar, kept_policies_are_stamped_and_checked_before_a_decision)
{
    const policy_seen first = policy("<sip:40@example.com>;tag=1");
    EXPECT_NE(first.stamp, 0);
    EXPECT_EQ(policy("<sip:40@example.com>;tag=2").stamp, first.stamp);
    EXPECT_NE(policy("<sip:41@example.com>").stamp, first.stamp);
    for (const char* unkept : {"<sip:50@example.com>", "<sip:99@example.com>"})
        EXPECT_EQ(policy(unkept).stamp, 0) << unkept;
    const name_addr alice_from(str("<sip:40@example.com>;tag=1"));
    const auto holds = [&](int account, int64_t stamp) {
        return kept_register_policy_holds(account ? domain : 0, account, alice_from.get_uri(), stamp);
    };
    EXPECT_TRUE(holds(alice, first.stamp));

    struct change_case {
        const char* what;
        void (*change)(int account);
    };
    const change_case changes[] = {
        {"password", [](int account) { set_password(account, "alice-sip-pw-9"); }},
        {"address restriction",
         [](int account) {
             tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::auth_adr,
                                str("192.0.2.0/24"), save::later);
         }},
        {"phone", [](int account) { set_account_macs(account, get_account_domain(account), {"000b82000001"}); }},
    };
    int64_t before = first.stamp;
    for (const change_case& c : changes) {
        SCOPED_TRACE(c.what);
        c.change(alice);
        EXPECT_FALSE(holds(alice, before));
        const int64_t now = policy("<sip:40@example.com>").stamp;
        EXPECT_NE(now, before);
        EXPECT_TRUE(holds(alice, now));
        before = now;
    }
    // A change of the tables that no part of the policy reads (a new
    // registration writes the extension's last call time) leaves it holding,
    // and a password changed after it still ends it.
    const int alice_extension = tbl_users.get(alice, col::users::id).to_int();
    tbl_extensions.set(alice_extension, col::extensions::lastcall, str("1767000000000"), save::later);
    EXPECT_TRUE(holds(alice, before));
    EXPECT_TRUE(holds(alice, before));
    set_password(alice, "alice-sip-pw-10");
    EXPECT_FALSE(holds(alice, before));
    before = policy("<sip:40@example.com>").stamp;
    EXPECT_TRUE(holds(alice, before));

    // Stale: the current policy for the Call-ID, no decision and no row.
    register_request_record r = request("40", "40", "60", "kept-1");
    r.policy_stamp = first.stamp;
    registration_request(r);
    int policies = 0, answers = 0;
    for (const recorded_message& m : take_posted_commands()) {
        if (m.tag == cmd_register_policy_set) {
            policies++;
            EXPECT_EQ(text(tlv_element(m.value, reg_tag_call_id)), "kept-1");
            EXPECT_EQ(tlv_element(m.value, reg_tag_policy_stamp).to_int64(), before);
        }
        answers += m.tag == cmd_register_response;
    }
    EXPECT_EQ(policies, 1);
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(row_of("kept-1"), 0);
    // Current: decided as any request.
    r.policy_stamp = before;
    EXPECT_EQ(decide(r).code, 200);
    EXPECT_NE(row_of("kept-1"), 0);
    // No account, or one that cannot register: nothing holds.
    EXPECT_FALSE(holds(0, before));
    EXPECT_FALSE(holds(hunt, before));
}

TEST_F(registrar, the_web_password_is_no_sip_credential_unless_allowed)
{
    ctrl_write_setting(setting::password_policy, str("medium"));
    const int ext = tbl_users.get(alice, col::users::id).to_int();
    tbl_extensions.set(ext, col::extensions::web_pass, str("Web-Pass-Strong-2026!"), save::later);
    credential_pairs out;
    get_account_credentials(alice, str("40"), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text(out[0].second), "alice-sip-pw-1");

    // Without a SIP password and with the domain's consent it stands in.
    tbl_extensions.set(ext, col::extensions::password, str(), save::later);
    out.clear();
    get_account_credentials(alice, str("40"), out);
    EXPECT_EQ(out.size(), 1u);
    tbl_domains.set(domain, col::domains::web_pass_sip, str("true"), save::later);
    out.clear();
    get_account_credentials(alice, str("40"), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(text(out[1].second), "Web-Pass-Strong-2026!");
    // A weak one never does.
    tbl_extensions.set(ext, col::extensions::web_pass, str("abc"), save::later);
    out.clear();
    get_account_credentials(alice, str("40"), out);
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(registrar, with_a_second_factor_only_a_generated_web_password_stands_in)
{
    ctrl_write_setting(setting::password_policy, str());  // any password is strong enough here
    const int ext = tbl_users.get(alice, col::users::id).to_int();
    tbl_extensions.set(ext, col::extensions::password, str(), save::later);
    tbl_domains.set(domain, col::domains::web_pass_sip, str("true"), save::later);
    const struct {
        const char* two_step_auth;
        const char* web_pass;
        bool stands_in;
    } rows[] = {
        {"", "Web-Pass-Strong-2026!", true},
        {"email", "Web-Pass-Strong-2026!", false},    // a login with it asks for a code
        {"email sms", "k3#Tz9!qW_p-7xR$", true},      // 16 generated characters, all distinct enough
        {"email", "Ab1!Cd2$Ab1!Cd2$", false},         // 16 characters but only 8 distinct
        {"email", "k3#Tz9!qW_p-7xR$a", false},        // 17 characters
        {"email", "k3#Tz9!qW_p 7xR$", false},         // a blank is no generated character
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.two_step_auth) + " / " + r.web_pass);
        ctrl_write_setting(setting::two_step_auth, str(r.two_step_auth));
        tbl_extensions.set(ext, col::extensions::web_pass, str(r.web_pass), save::later);
        credential_pairs out;
        get_account_credentials(alice, str("40"), out);
        EXPECT_EQ(out.size(), r.stands_in ? 2u : 1u);
        if (r.stands_in && out.size() == 2) {
            EXPECT_EQ(text(out[1].second), r.web_pass);
        }
    }
    // A code never passes while nothing issues one.
    ctrl_write_setting(setting::two_step_auth, str("email"));
    tbl_extensions.set(ext, col::extensions::web_pass, str("Web-Pass-Strong-2026!"), save::later);
    EXPECT_FALSE(check_second_factor(alice, str("123456")));
    ctrl_write_setting(setting::two_step_auth, str());
    EXPECT_TRUE(check_second_factor(alice, str()));
}

TEST_F(registrar, new_credentials_reach_every_live_dialog_of_the_account)
{
    ASSERT_EQ(decide(request("40", "40", "60", "cred-1")).code, 200);
    ASSERT_EQ(decide(request("40", "41", "60", "cred-2", "message-summary")).code, 200);
    ASSERT_EQ(decide(request("41", "41", "60", "cred-bob")).code, 200);
    send_account_credentials(alice);
    std::vector<std::string> call_ids;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_set_password) {
            call_ids.push_back(text(tlv_element(m.value, reg_tag_password_call_id)));
            EXPECT_EQ(text(tlv_element(m.value, reg_tag_password)), "alice-sip-pw-1");
        }
    EXPECT_EQ(call_ids, (std::vector<std::string>{"cred-1", "cred-2"}));
}

TEST_F(registrar, current_contacts_of_an_account)
{
    const time_ns start = monotonic_now();
    (void)start;
    ASSERT_EQ(decide(request("40", "40", "60", "phone-1", "", "<sip:40@192.0.2.11>")).code, 200);
    ASSERT_EQ(decide(request("40", "40", "60", "phone-2", "", "<sip:40@192.0.2.12>")).code, 200);
    ASSERT_EQ(decide(request("40", "40", "60", "browser-1", "", "<sip:x@192.0.2.13;wrtc=true>")).code, 200);
    contact_lists contacts;
    get_account_contacts(alice, contacts);
    EXPECT_EQ(contacts.registrations.size(), 3);
    EXPECT_TRUE(contacts.push_tokens.is_empty());

    // A push token that a live browser registration serves is skipped.
    const int token = tbl_fcmregs.new_row(false);
    tbl_fcmregs.set(token, col::fcmregs::token, str("browser-1"), save::later);
    tbl_fcmregs.set(token, col::fcmregs::user, str(alice, 0), save::later);
    const int other_token = tbl_fcmregs.new_row(false);
    tbl_fcmregs.set(other_token, col::fcmregs::token, str("app-2"), save::later);
    tbl_fcmregs.set(other_token, col::fcmregs::user, str(alice, 0), save::later);
    contact_lists with_app;
    get_account_contacts(alice, with_app);
    EXPECT_EQ(with_app.push_tokens.size(), 1);
    EXPECT_TRUE(with_app.push_tokens.contains(other_token));
    EXPECT_TRUE(with_app.push_registrations.contains(row_of("browser-1")));
    EXPECT_TRUE(log_has("Skipping token browser-1 for 40"));

    // Hot desking at Bob: Bob's phones, Alice's own browser.
    ASSERT_EQ(decide(request("41", "41", "60", "bob-phone", "", "<sip:41@192.0.2.21>")).code, 200);
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::cfr, str("41"), save::later);
    EXPECT_EQ(get_hot_desk_account(alice), bob);
    EXPECT_EQ(find_hot_desk_user(domain, str("41")), alice);
    EXPECT_EQ(find_hot_desk_user(domain, str("49")), 0);
    contact_lists desk;
    get_account_contacts(alice, desk);
    EXPECT_EQ(desk.registrations.size(), 2);
    EXPECT_TRUE(desk.registrations.contains(row_of("bob-phone")));
    EXPECT_TRUE(desk.registrations.contains(row_of("browser-1")));
    // A name that is nobody's leaves the account at its own phones.
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::cfr, str("49"), save::later);
    EXPECT_EQ(get_hot_desk_account(alice), alice);

    // An expired browser registration frees its token again.
    time_ns past = monotonic_now();
    past.value -= seconds_to_ns(5);
    tbl_registrations.set(row_of("browser-1"), col::registrations::date, time_to_hex(past), save::later);
    contact_lists later;
    get_account_contacts(alice, later);
    EXPECT_EQ(later.push_tokens.size(), 2);
    EXPECT_EQ(row_of("browser-1"), 0);
}

TEST_F(registrar, subscriptions_by_event_and_by_key)
{
    ASSERT_EQ(decide(request("40", "41", "600", "mwi", "message-summary")).code, 200);
    ASSERT_EQ(decide(request("40", "41", "600", "blf", "dialog")).code, 200);
    contact_lists mwi;
    get_event_registrations(alice, str("message-summary"), mwi);
    EXPECT_TRUE(mwi.registrations.contains(row_of("mwi")));
    contact_lists dialog;
    get_event_registrations(bob, str("dialog"), dialog);
    EXPECT_TRUE(dialog.registrations.contains(row_of("blf")));
    contact_lists by_key;
    get_account_subscriptions(domain, str(bob, 0), str("dialog"), by_key);
    EXPECT_EQ(by_key.registrations.size(), 1);
    // "regidx" lets a subscription watch a further key.
    const int idx = tbl_regidx.new_row(false);
    tbl_regidx.set(idx, col::regidx::user, str("*8") + str(bob, 0), save::later);
    tbl_regidx.set(idx, col::regidx::reg, str(row_of("blf"), 0), save::later);
    tbl_regidx.set(idx, col::regidx::event, str("dialog"), save::later);
    contact_lists star;
    get_account_subscriptions(domain, str("*8") + str(bob, 0), str("dialog"), star);
    EXPECT_TRUE(star.registrations.contains(row_of("blf")));
    delete_account_subscriptions(bob);
    EXPECT_EQ(row_of("blf"), 0);
    EXPECT_EQ(row_of("mwi"), 0);  // its "tuser" is Bob too
}

TEST_F(registrar, phone_sessions_and_address_book_names)
{
    ASSERT_EQ(decide(request("40", "40", "60", "session")).code, 200);
    web_session from_phone = make_registration_session(row_of("session"));
    EXPECT_EQ(text(from_phone.value(str("ipadr"))), "udp:192.0.2.10:5060");
    EXPECT_EQ(from_phone.level, web_level_login);
    const int leg = tbl_legs.new_row(false);
    tbl_legs.set(leg, col::legs::source, str("udp:192.0.2.77:5062"), save::later);
    EXPECT_EQ(text(make_leg_session(leg).value(str("ipadr"))), "udp:192.0.2.77:5062");
    tbl_legs.delete_row(leg);

    struct name_case {
        const char* first;
        const char* name;
        const char* company;
        const char* shown;
    };
    const name_case cases[] = {{"Anna", "Berg", "Example Ltd", "Anna Berg"},
                               {"Anna", "", "Example Ltd", "Anna"},
                               {"", "Berg", "Example Ltd", "Berg"},
                               {"", "", "Example Ltd", "Example Ltd"},
                               {"", "", "", ""}};
    for (const name_case& c : cases) {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::first, str(c.first), save::later);
        tbl_adrbook.set(row, col::adrbook::name, str(c.name), save::later);
        tbl_adrbook.set(row, col::adrbook::company, str(c.company), save::later);
        EXPECT_EQ(text(get_adrbook_display_name(row)), c.shown);
        tbl_adrbook.delete_row(row);
    }
}
