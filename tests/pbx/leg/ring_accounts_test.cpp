// Ringing an account: which contacts become legs, what each leg row holds
// and what each start command carries to the server half.
#include "pbx/call_test_fixture.h"
#include "core/ip_address.h"
#include "net/listeners.h"
#include "pbx/account/account_types.h"
#include "pbx/leg/ring_accounts.h"
#include "system/bridge/srv_catalogue.h"
#include "net/sip/name_addr.h"
#include "net/connection/connection_accept.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// Elements of the start command (command 78).
constexpr int e_call_id = 19;
constexpr int e_trunk = 146;
constexpr int e_registration = 115;
constexpr int e_partner = 90;
constexpr int e_target = 150;
constexpr int e_connection = 132;
constexpr int e_from = 57;
constexpr int e_to = 144;
constexpr int e_proxy = 92;
constexpr int e_ppi = 102;
constexpr int e_pai = 93;
constexpr int e_privacy = 103;
constexpr int e_referred_by = 112;
constexpr int e_spam = 169;
constexpr int e_melody = 5;
constexpr int e_web = 63;
constexpr int e_diversion = 42;
constexpr int e_codecs = 27;
constexpr int e_extra = 155;
constexpr int e_user = 153;

class ring_accounts_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        for (table* t : {&tbl_registrations, &tbl_fcmregs, &tbl_groups, &tbl_group_members,
                         &tbl_group_permissions, &tbl_group_access})
            t->clear();
        saved_toheader = ctrl_read_registry(setting::toheader_ua);
        call = new_call("attendant");
        caller = new_leg(call, true, "11", alice);
        take_posted_commands();
        ring_accounts_seen = ring_accounts_record();
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::toheader_ua, saved_toheader, false);
        for (table* t : {&tbl_registrations, &tbl_fcmregs, &tbl_groups, &tbl_group_members,
                         &tbl_group_permissions, &tbl_group_access})
            t->clear();
        listener_list.clear();
        call_test::TearDown();
    }
    int registration(const char* user_agent, const char* contact, const char* adr = "udp:192.0.2.5:5060")
    {
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, col::registrations::fuser, str(bob, 0), save::later);
        tbl_registrations.set(r, col::registrations::user_agent, str(user_agent), save::later);
        tbl_registrations.set(r, col::registrations::contact, str(contact), save::later);
        tbl_registrations.set(r, col::registrations::callid, format("reg-%d@phone", format_arg_int(r)), save::later);
        tbl_registrations.set(r, col::registrations::socket, str("udp:3"), save::later);
        tbl_registrations.set(r, col::registrations::adr, str(adr), save::later);
        contacts.registrations.insert(r);
        return r;
    }
    int push_token(const char* token)
    {
        const int r = tbl_fcmregs.new_row(false);
        tbl_fcmregs.set(r, col::fcmregs::token, str(token), save::later);
        tbl_fcmregs.set(r, col::fcmregs::ua, str("TarvuPhone/3.1 iOS/17"), save::later);
        tbl_fcmregs.set(r, col::fcmregs::user, str(bob, 0), save::later);
        contacts.push_tokens.insert(r);
        return r;
    }
    int teams_trunk(const char* registrar)
    {
        const int t = tbl_trunks.new_row(false);
        tbl_trunks.set(t, col::trunks::domain, str(domain, 0), save::later);
        tbl_trunks.set(t, col::trunks::teams, str("true"), save::later);
        tbl_trunks.set(t, col::trunks::reg_registrar, str(registrar), save::later);
        tbl_trunks.set(t, col::trunks::outbound_proxy, str("sip:proxy.example.net"), save::later);
        tbl_trunks.set(t, col::trunks::user_defined_hdr, str("X-Tenant: 7"), save::later);
        tbl_trunks.set(t, col::trunks::reg_account, str("teamsuser"), save::later);
        tbl_trunks.set(t, col::trunks::reg_pass, str("teamspw"), save::later);
        return t;
    }
    resultset ring(bool keep_identity = false, const char* ppi = "")
    {
        return ring_accounts_with_pai(contacts, call, caller, name_addr(str("\"Alice\" <sip:40@calls.example.com>")),
                                      name_addr(str("<sip:41@calls.example.com>")), str(ppi), bob, false,
                                      keep_identity);
    }
    // The start commands posted, in order.
    static std::vector<str> starts()
    {
        std::vector<str> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_start_dialog_set)
                out.push_back(m.value);
        return out;
    }
    static std::string el(const str& command, int tag) { return text(tlv_element(command, tag)); }
    static std::vector<int> rows(const resultset& r)
    {
        std::vector<int> out;
        for (const int row : r)
            out.push_back(row);
        return out;
    }

    contact_lists contacts;
    int call = 0;
    int caller = 0;
    str saved_toheader;
};

}  // namespace

TEST_F(ring_accounts_test, an_account_without_contacts_rings_nothing)
{
    const int legs_before = tbl_legs.row_count();
    EXPECT_TRUE(ring().is_empty());
    EXPECT_EQ(tbl_legs.row_count(), legs_before);
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(dialog_state_calls.accounts.empty());
    EXPECT_EQ(ring_accounts_seen.calls, 1);
}

TEST_F(ring_accounts_test, each_registration_and_push_token_becomes_a_started_leg)
{
    const int desk = registration("Yealink T46U", "<sip:41@192.0.2.5:5060>");
    const int soft = registration("Zoiper 5", "<sip:41@192.0.2.6:5062;transport=tcp>");
    push_token("tok-1");
    const std::vector<int> legs = rows(ring());
    ASSERT_EQ(legs.size(), 3u);
    const std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 3u);

    for (size_t i = 0; i < 3; i++) {
        const int leg = legs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::ext), "21");
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::ref), std::to_string(call));
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::inbound), "false");
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::id), "");  // learnt from the port report
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::from), "\"Alice\" <sip:40@calls.example.com>");
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::to), "<sip:41@calls.example.com>");
        EXPECT_EQ(el(sent[i], e_call_id), cell(tbl_legs, leg, col::legs::cid));
        EXPECT_EQ(el(sent[i], e_partner), "11");
        EXPECT_EQ(el(sent[i], e_from), "\"Alice\" <sip:40@calls.example.com>");
        EXPECT_EQ(el(sent[i], e_user), "41");  // the registered account's credentials
        EXPECT_EQ(el(sent[i], e_privacy), "");
        EXPECT_EQ(el(sent[i], e_trunk), "");
    }
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::reg), cell(tbl_registrations, desk, col::registrations::callid));
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::ua), "Yealink T46U");
    EXPECT_EQ(cell(tbl_legs, legs[1], col::legs::reg), cell(tbl_registrations, soft, col::registrations::callid));
    EXPECT_EQ(cell(tbl_legs, legs[2], col::legs::reg), "");
    EXPECT_EQ(cell(tbl_legs, legs[2], col::legs::ua), "TarvuPhone/3.1 iOS/17");
    EXPECT_EQ(el(sent[0], e_target), "<sip:41@192.0.2.5:5060>");
    EXPECT_EQ(el(sent[0], e_registration), cell(tbl_registrations, desk, col::registrations::callid));
    EXPECT_EQ(el(sent[0], e_connection), "udp:3");
    EXPECT_EQ(el(sent[1], e_target), "<sip:41@192.0.2.6:5062;transport=tcp>");
    EXPECT_EQ(el(sent[2], e_target), "sip:calls.example.com");
    EXPECT_EQ(el(sent[2], e_connection), "fcm:tok-1");
    EXPECT_EQ(el(sent[2], e_registration), "");
    EXPECT_EQ(log_count("Create app leg " + std::to_string(legs[2]) + " for user 41"), 1);
    EXPECT_EQ(dialog_state_calls.accounts, std::vector<int>{bob});
}

TEST_F(ring_accounts_test, teams_rings_through_the_last_teams_trunk_of_the_domain)
{
    const int other_domain_trunk = teams_trunk("elsewhere.example.net");
    tbl_trunks.set(other_domain_trunk, col::trunks::domain, str(domain + 1, 0), save::later);
    teams_trunk("first.example.net");
    const int last = teams_trunk("last.example.net");
    const int plain = tbl_trunks.new_row(false);
    tbl_trunks.set(plain, col::trunks::domain, str(domain, 0), save::later);
    contacts.teams_accounts.insert(bob);
    registration("Yealink T46U", "<sip:41@192.0.2.5:5060>");

    const std::vector<int> legs = rows(ring());
    ASSERT_EQ(legs.size(), 2u);
    const std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(el(sent[0], e_target), "sip:41@last.example.net;user=phone");
    EXPECT_EQ(el(sent[0], e_trunk), std::to_string(last));
    EXPECT_EQ(el(sent[0], e_proxy), "sip:proxy.example.net");
    EXPECT_EQ(el(sent[0], e_extra), "X-Tenant: 7");
    EXPECT_EQ(el(sent[0], e_user), "teamsuser");
    EXPECT_EQ(el(sent[0], e_spam), "");
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::trunk), std::to_string(last));
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::ua), "");
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::reg), "");
    EXPECT_EQ(el(sent[1], e_target), "<sip:41@192.0.2.5:5060>");
    EXPECT_EQ(el(sent[1], e_proxy), "");
}

TEST_F(ring_accounts_test, without_a_teams_trunk_only_the_other_contacts_ring)
{
    contacts.teams_accounts.insert(bob);
    push_token("tok-1");
    EXPECT_EQ(ring().size(), 1);
    const std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(el(sent[0], e_connection), "fcm:tok-1");

    // Teams alone: the pass ends before the phones, no dialog state.
    contacts = contact_lists();
    contacts.teams_accounts.insert(bob);
    dialog_state_calls = dialog_state_record();
    EXPECT_TRUE(ring().is_empty());
    EXPECT_TRUE(dialog_state_calls.accounts.empty());
}

TEST_F(ring_accounts_test, app_and_phone_suppression_choose_the_registrations)
{
    struct contact_case {
        const char* user_agent;
        const char* contact;
    };
    const contact_case phones[] = {
        {"TarvuPhone/3.1 iOS/17", "<sip:41@192.0.2.7:5060>"},  // the app on a phone
        {"TarvuPhone/3.1", "<sip:41@192.0.2.8:5060>"},         // no platform word: not the app
        {"Chrome", "<sip:41@browser.invalid;transport=ws;wrtc=true>"},
        {"Yealink T46U", "<sip:41@192.0.2.5:5060>"},
    };
    struct suppression_case {
        const char* disable_app;
        bool deny_app;
        const char* disable_voip;
        std::vector<int> rung;  // indexes into phones
        int pushes;
    };
    const suppression_case cases[] = {
        {"", false, "", {0, 1, 2, 3}, 1},
        {"true", false, "", {1, 2, 3}, 0},
        {"", true, "", {0, 1, 3}, 1},
        {"", false, "true", {2}, 1},
        {"", true, "true", {}, 1},
    };
    for (const suppression_case& k : cases) {
        SCOPED_TRACE(std::string(k.disable_app) + "/" + (k.deny_app ? "deny" : "allow") + "/" + k.disable_voip);
        contacts = contact_lists();
        tbl_registrations.clear();
        tbl_fcmregs.clear();
        for (table* t : {&tbl_groups, &tbl_group_members, &tbl_group_permissions})
            t->clear();
        std::vector<std::string> contact_texts;
        for (const contact_case& p : phones)
            registration(p.user_agent, p.contact);
        push_token("tok-9");
        tbl_extensions.set(bob, col::extensions::disable_app, str(k.disable_app), save::later);
        tbl_extensions.set(bob, col::extensions::disable_voip, str(k.disable_voip), save::later);
        if (k.deny_app) {
            // A group of the domain grants "app" to Alice only.
            const int g = tbl_groups.new_row(false);
            tbl_groups.set(g, "domain", str(domain, 0), save::later);
            const int p = tbl_group_permissions.new_row(false);
            tbl_group_permissions.set(p, "ref", str(g, 0), save::later);
            tbl_group_permissions.set(p, "name", str("app"), save::later);
            const int m = tbl_group_members.new_row(false);
            tbl_group_members.set(m, "ref", str(g, 0), save::later);
            tbl_group_members.set(m, "user", str(alice, 0), save::later);
        }
        ring();
        std::vector<std::string> targets, expected;
        int pushes = 0;
        for (const str& s : starts()) {
            if (el(s, e_connection).rfind("fcm:", 0) == 0)
                pushes++;
            else
                targets.push_back(el(s, e_target));
        }
        for (const int i : k.rung)
            expected.push_back(phones[i].contact);
        EXPECT_EQ(targets, expected);
        EXPECT_EQ(pushes, k.pushes);
    }
}

TEST_F(ring_accounts_test, a_hidden_caller_goes_out_anonymous_unless_the_identity_is_kept)
{
    tbl_cobjs.set(call, col::cobjs::clip, str("true"), save::later);
    registration("Yealink T46U", "<sip:41@192.0.2.5:5060>");
    push_token("tok-1");
    const std::vector<int> legs = rows(ring());
    const std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(el(sent[i], e_from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
        EXPECT_EQ(el(sent[i], e_privacy), "id");
        EXPECT_EQ(cell(tbl_legs, legs[i], col::legs::from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    }
    ring(true);
    for (const str& s : starts()) {
        EXPECT_EQ(el(s, e_from), "\"Alice\" <sip:40@calls.example.com>");
        EXPECT_EQ(el(s, e_privacy), "");
    }
}

TEST_F(ring_accounts_test, identities_go_out_only_where_the_domain_sends_them)
{
    registration("Yealink T46U", "<sip:41@192.0.2.5:5060>");
    ring(false, "<sip:+12125550199@calls.example.com>");
    std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(el(sent[0], e_ppi), "");
    EXPECT_EQ(el(sent[0], e_pai), "");

    tbl_domains.set(domain, col::domains::extn_pai, str("true"), save::later);
    tbl_cobjs.set(call, col::cobjs::referred_by, str("<sip:50@calls.example.com>"), save::later);
    tbl_cobjs.set(call, col::cobjs::diversion, str("<sip:42@calls.example.com>;reason=busy"), save::later);
    tbl_cobjs.set(call, col::cobjs::score, str("3"), save::later);
    tbl_extensions.set(bob, col::extensions::codecs, str("9 0 8"), save::later);
    ring(false, "<sip:+12125550199@calls.example.com>");
    sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(el(sent[0], e_ppi), "<sip:+12125550199@calls.example.com>");
    EXPECT_NE(el(sent[0], e_pai).find("sip:40@calls.example.com"), std::string::npos) << el(sent[0], e_pai);
    EXPECT_EQ(el(sent[0], e_referred_by), "<sip:50@calls.example.com>");
    EXPECT_EQ(el(sent[0], e_diversion), "<sip:42@calls.example.com>;reason=busy");
    EXPECT_EQ(el(sent[0], e_spam), "3");
    EXPECT_EQ(el(sent[0], e_codecs), "9 0 8");

    // A caller without an account asserts nothing.
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    ring(false, "<sip:+12125550199@calls.example.com>");
    sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(el(sent[0], e_pai), "");
}

TEST_F(ring_accounts_test, listed_user_agents_get_the_account_name_in_the_to_header)
{
    ctrl_write_registry(setting::toheader_ua, str("\"Grandstream HT*\""), false);
    const int gateway = registration("Grandstream HT802 1.0.3", "<sip:41@192.0.2.9:5060>");
    registration("Yealink T46U", "<sip:41@192.0.2.5:5060>");
    (void)gateway;
    const std::vector<int> legs =
        rows(ring_accounts_with_pai(contacts, call, caller, name_addr(str("<sip:40@calls.example.com>")),
                                    name_addr(str("<sip:+12125550100@calls.example.com>")), str(), bob, false, false));
    const std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(el(sent[0], e_to), "<sip:41@calls.example.com>");
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::to), "<sip:41@calls.example.com>");
    EXPECT_EQ(el(sent[1], e_to), "<sip:+12125550100@calls.example.com>");
    EXPECT_EQ(cell(tbl_legs, legs[1], col::legs::to), "<sip:+12125550100@calls.example.com>");
}

TEST_F(ring_accounts_test, a_ring_melody_carries_the_web_addresses_the_phone_sees)
{
    tbl_cobjs.set(call, col::cobjs::melody, str("bells"), save::later);
    // Phones reach the system by the provisioning address the settings name.
    ctrl_write_setting(setting::provision_domain_name, str("true"));
    ctrl_write_setting(setting::provaddress, str("calls.example.com"));
    struct melody_case {
        int plain;
        int secure;
        const char* adr;
        const char* expected;
    };
    const melody_case cases[] = {
        {80, 443, "udp:192.0.2.5:5060", "calls.example.com calls.example.com"},
        {8080, 8443, "tls:192.0.2.5:5061", "calls.example.com:8080 calls.example.com:8443"},
        {8080, 8443, "udp::192.0.2.5::5060", "calls.example.com:8080 calls.example.com:8443"},
        {8080, 8443, "192.0.2.5:5060", ""},
    };
    for (const melody_case& k : cases) {
        SCOPED_TRACE(k.adr);
        listener_list.clear();
        for (const bool secure : {false, true}) {
            listen_port web;
            web.kind = listener_web;
            web.secure = secure;
            web.record->port = secure ? k.secure : k.plain;
            web.record->address = str(char(0), 4);
            listener_list.push_back(web);
        }
        contacts = contact_lists();
        registration("Yealink T46U", "<sip:41@192.0.2.5:5060>", k.adr);
        ring();
        const std::vector<str> sent = starts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(el(sent[0], e_melody), "bells");
        EXPECT_EQ(el(sent[0], e_web), k.expected);
    }
    ctrl_write_setting(setting::provision_domain_name, str("automatic"));
    ctrl_write_setting(setting::provaddress, str());
}

TEST_F(ring_accounts_test, capture_joins_every_new_leg_right_after_its_start)
{
    tbl_cobjs.set(call, col::cobjs::pcap, str("pcap/20261214/1300"), save::later);
    registration("Yealink T46U", "<sip:41@192.0.2.5:5060>");
    registration("Zoiper 5", "<sip:41@192.0.2.6:5060>");
    ring();
    std::vector<int> tags;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_start_dialog_set || m.tag == cmd_set_pcap)
            tags.push_back(m.tag);
    EXPECT_EQ(tags, (std::vector<int>{cmd_start_dialog_set, cmd_set_pcap, cmd_start_dialog_set, cmd_set_pcap}));
}

TEST_F(ring_accounts_test, secure_legs_are_marked_and_ask_for_secure_media)
{
    registration("Yealink T46U", "<sips:41@192.0.2.5:5061;transport=tls>");
    const std::vector<int> legs =
        rows(ring_accounts_with_pai(contacts, call, caller, name_addr(str("<sip:40@calls.example.com>")),
                                    name_addr(str("<sip:41@calls.example.com>")), str(), bob, true, false));
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::sec), "true");
    const std::vector<str> sent = starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(el(sent[0], 127), "");
}
