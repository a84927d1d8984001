// Offering a call handler call to an account: the plain extension call that
// rings the registrations, the checks that keep a call away from the phones
// (mailbox only, calling oneself, no contact, spam and black list), the
// hand-over of other account kinds, and the time-outs and idle test.
#include "pbx/attendant/offer_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/attendant/handler_offer.h"
#include "pbx/call/call_emails.h"
#include "net/sip/name_addr.h"
#include "pbx/mail/email_messages.h"
#include "support/queued_mails.h"

namespace {

class handler_offer_test : public offer_test_base {
protected:
    void SetUp() override
    {
        offer_test_base::SetUp();
        hold_queued_mails();
    }
};

TEST_F(handler_offer_test, an_extension_with_a_registration_is_rung)
{
    registration(bob);
    {
        call_handler h(call, caller);
        prepare(h, bob);
        h.offer_call();
        EXPECT_EQ(text(h.state), "noise");
        EXPECT_EQ(h.call, call);
    }
    const std::vector<int> legs = called_legs();
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::ext), "21");
    const name_addr to(tbl_legs.get(legs[0], col::legs::to));
    EXPECT_EQ(text(to.get_uri().get_user()), "41");
    EXPECT_EQ(text(to.get_uri().get_host()), "calls.example.com");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::ia), "21");
    EXPECT_FALSE(cell(tbl_cobjs, call, col::cobjs::dialplan).empty());
    // The callee can call the caller back.
    EXPECT_NE(cell(tbl_extensions, bob, str("call_return")).find("sip:40@calls.example.com"), std::string::npos);
}

TEST_F(handler_offer_test, every_registration_rings_and_camp_on_requests_between_the_two_go)
{
    registration(bob, "<sip:41@192.0.2.5:5060>");
    registration(bob, "<sip:41@192.0.2.6:5060>");
    for (const auto& [from, to] : {std::pair{alice, bob}, std::pair{bob, alice}, std::pair{alice, 99}}) {
        const int r = tbl_autocallback.new_row(false);
        tbl_autocallback.set(r, col::autocallback::fuser, str(from, 0), save::later);
        tbl_autocallback.set(r, col::autocallback::tuser, str(to, 0), save::later);
    }
    call_handler h(call, caller);
    prepare(h, bob);
    h.offer_call();
    EXPECT_EQ(called_legs().size(), 2u);
    // Only the request towards a third party is left.
    EXPECT_EQ(tbl_autocallback.find_all(col::autocallback::tuser, str("99")).size(), 1);
    EXPECT_EQ(tbl_autocallback.find_all(col::autocallback::tuser, str(bob, 0)).size(), 0);
    EXPECT_EQ(tbl_autocallback.find_all(col::autocallback::tuser, str(alice, 0)).size(), 0);
}

TEST_F(handler_offer_test, an_account_of_zero_does_not_exist)
{
    call_handler h(call, caller);
    prepare(h, 0);
    h.offer_call();
    EXPECT_EQ(text(h.state), "not_existing");
    EXPECT_TRUE(called_legs().empty());
}

TEST_F(handler_offer_test, an_extension_without_contact_or_cell_phone_rings_nothing)
{
    call_handler h(call, caller);
    prepare(h, bob, "wait");
    h.offer_call();
    EXPECT_TRUE(called_legs().empty());
    EXPECT_NE(text(h.state), "noise");
    // Unreachable: the extension's mailbox takes the call.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "mailbox");
}

// Mailbox-only extensions and calls to oneself go to the mailbox: the call
// becomes a mailbox call of the extension and nothing rings.
TEST_F(handler_offer_test, mailbox_only_and_calling_oneself_reach_the_mailbox)
{
    struct row {
        const char* euse;
        const char* mb_enable;
        const char* mailbox_call;
        bool to_self;
        bool to_mailbox;
    };
    const row rows[] = {
        {"mailbox", "", "", false, true},
        {"", "fax", "", false, true},
        {"", "true", "", true, true},
        {"", "true", "true", true, true},
        {"", "true", "false", true, false},
        {"", "true", "", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.euse) + "/" + r.mb_enable + "/" + r.mailbox_call + (r.to_self ? " self" : ""));
        tbl_legs.set(caller, col::legs::state, str(), save::later);
        tbl_cobjs.set(call, col::cobjs::type, str("attendant"), save::later);
        tbl_cobjs.set(call, col::cobjs::state, str(), save::later);
        for (const int l : called_legs())
            tbl_legs.delete_row(l);
        const int to = r.to_self ? alice : bob;
        registration(to);
        setting(to, "euse", r.euse);
        setting(to, "mb_enable", r.mb_enable);
        tbl_domains.set(domain, col::domains::mailbox_call, str(r.mailbox_call), save::later);
        call_handler h(call, caller);
        prepare(h, to);
        h.offer_call();
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), r.to_mailbox ? "mailbox" : "attendant");
        EXPECT_EQ(called_legs().empty(), r.to_mailbox);
        tbl_registrations.clear();
        setting(to, "euse", "");
        setting(to, "mb_enable", "");
    }
}

TEST_F(handler_offer_test, forwarding_to_the_callers_own_extension_is_ignored)
{
    registration(bob);
    setting(bob, "cfa", "40");
    call_handler h(call, caller);
    prepare(h, bob);
    h.offer_call();
    EXPECT_EQ(called_legs().size(), 1u);
    EXPECT_EQ(text(h.state), "noise");
}

// Whether DND keeps Alice away is the DND rules' answer; the offer then
// rings nothing.
TEST_F(handler_offer_test, do_not_disturb_keeps_the_phones_quiet)
{
    registration(bob);
    setting(bob, "dnd", "true");
    call_handler h(call, caller);
    prepare(h, bob);
    h.offer_call();
    EXPECT_EQ(called_legs().empty(), is_dnd_active(bob, alice));
    EXPECT_EQ(text(h.state) == "noise", !is_dnd_active(bob, alice));
}

// Outside working hours the desk phone rings but the app is not woken.
TEST_F(handler_offer_test, working_hours_decide_whether_the_app_is_woken)
{
    registration(bob);
    const int token = tbl_fcmregs.new_row(false);
    tbl_fcmregs.set(token, col::fcmregs::token, str("push-token-1"), save::later);
    tbl_fcmregs.set(token, col::fcmregs::ua, str("TarvuPhone/3.1 iOS/17"), save::later);
    tbl_fcmregs.set(token, col::fcmregs::user, str(bob, 0), save::later);
    const bool in_hours = is_cell_phone_time_allowed(bob);
    call_handler h(call, caller);
    prepare(h, bob);
    h.offer_call();
    EXPECT_EQ(text(h.state), in_hours ? "findapp" : "noise");
    EXPECT_EQ(logged("Extension 41 is outside of working hours"), in_hours ? 0 : 1);
    EXPECT_FALSE(called_legs().empty());
}

TEST_F(handler_offer_test, other_account_kinds_get_their_own_application)
{
    struct row {
        const char* users_type;
        const char* call_type;
    };
    const row rows[] = {
        {"hunts", "hunt"},         {"conferences", "conference"}, {"hoots", "hoot"},
        {"acds", "acd"},           {"srvflags", "srvflag"},       {"ivrnodes", "ivrnode"},
        {"callingcards", "extcall"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.users_type);
        const int c = new_call("attendant");
        const int l = new_leg(c, true, "12", alice);
        tbl_users.set(sales, col::users::type, str(r.users_type), save::later);
        call_handler h(c, l);
        h.domain = domain;
        h.account = sales;
        h.offer_call();
        EXPECT_EQ(h.call, 0);
        EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::type), r.call_type);
        EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::iu), "22");
    }
}

TEST_F(handler_offer_test, a_black_listed_external_caller_is_blocked)
{
    registration(bob);
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    tbl_cobjs.set(call, col::cobjs::from, str("<sip:+12125550123@calls.example.com>"), save::later);
    tbl_cobjs.set(call, col::cobjs::score, str("black"), save::later);
    set_account_setting(bob, str("email_address"), str("bob@calls.example.com"));
    set_account_setting(bob, str("email_black_call"), str("true"));
    call_handler h(call, caller);
    prepare(h, bob);
    h.offer_call();
    EXPECT_EQ(text(h.state), "blocked");
    EXPECT_TRUE(called_legs().empty());
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<bob@calls.example.com>"});
    EXPECT_EQ(logged("Caller +12125550123 is on black list"), 1);
}

// The spam policy of the extension (else of the domain) for a suspected
// caller, and the policy "all" for any trunk caller.
TEST_F(handler_offer_test, the_spam_policy_decides_for_suspected_callers)
{
    struct row {
        const char* policy;
        const char* domain_policy;
        const char* ext;     // the caller leg's extension
        const char* trunk;   // the caller leg's trunk
        const char* score;
        const char* state;   // after the offer
        bool rings;
    };
    const row rows[] = {
        {"all", "", "", "3", "white", "ask1", false},
        {"", "all", "", "3", "white", "ask1", false},
        {"all", "", "", "", "white", "noise", true},
        {"ask", "", "", "", "black", "ask1", false},
        {"reject", "", "", "", "black", "blocked", false},
        {"ask", "", "20", "", "black", "noise", true},
        {"", "", "", "", "white", "noise", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + "/" + r.domain_policy + "/" + r.ext + "/" + r.trunk + "/" + r.score);
        const int c = new_call("attendant", "<sip:+12125550123@calls.example.com>");
        const int l = new_leg(c, true, "12");
        tbl_legs.set(l, col::legs::ext, str(r.ext), save::later);
        tbl_legs.set(l, col::legs::trunk, str(r.trunk), save::later);
        tbl_cobjs.set(c, col::cobjs::score, str(r.score), save::later);
        setting(bob, "anonymous", r.policy);
        tbl_domains.set(domain, col::domains::anonymous, str(r.domain_policy), save::later);
        tbl_registrations.clear();
        registration(bob);
        call_handler h(c, l);
        prepare(h, bob);
        h.offer_call();
        EXPECT_EQ(text(h.state), r.state);
        EXPECT_EQ(tbl_legs.find_all(col::legs::ref, str(c, 0)).size(), r.rings ? 2 : 1);
    }
}

TEST_F(handler_offer_test, dial_extension_offers_the_typed_number)
{
    registration(bob);
    call_handler h(call, caller);
    prepare(h, 0, "say_name");
    h.dial_extension(str("41"));
    EXPECT_EQ(h.account, bob);
    EXPECT_EQ(text(h.state), "noise");
    EXPECT_EQ(called_legs().size(), 1u);
}

TEST_F(handler_offer_test, dial_extension_refuses_a_residential_extension_and_ends_unknown_numbers)
{
    registration(bob);
    setting(bob, "euse", "resident");
    {
        call_handler h(call, caller);
        prepare(h, 0, "say_name");
        h.dial_extension(str("41"));
        EXPECT_TRUE(called_legs().empty());
        EXPECT_EQ(logged("Extension 41 is a residential"), 1);
    }
    call_handler h(call, caller);
    prepare(h, 0, "say_name");
    h.dial_extension(str("4711"));
    EXPECT_EQ(h.account, 0);
    EXPECT_EQ(text(h.state), "not_existing");
}

TEST_F(handler_offer_test, time_outs_come_from_the_account_then_the_domain_then_thirty_seconds)
{
    struct row {
        const char* own;
        const char* domain_value;
        int expected;
    };
    const row rows[] = {
        {"45", "20", 45}, {" 12 ", "20", 12}, {"", "20", 20}, {"x", "-5", -5}, {"", "", 30}, {"1.5", "abc", 30},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.own) + "/" + r.domain_value);
        setting(bob, "cfn_timeout", r.own);
        setting(bob, "mb_timeout", r.own);
        tbl_domains.set(domain, col::domains::cfn_timeout, str(r.domain_value), save::later);
        tbl_domains.set(domain, col::domains::mb_timeout, str(r.domain_value), save::later);
        EXPECT_EQ(get_cfn_timeout(bob), r.expected);
        EXPECT_EQ(get_mailbox_timeout(bob), has_voice_mailbox(bob) ? r.expected : no_timeout);
    }
}

TEST_F(handler_offer_test, an_account_is_idle_only_with_a_contact_and_no_leg)
{
    EXPECT_FALSE(is_account_idle(bob));
    registration(bob);
    EXPECT_TRUE(is_account_idle(bob));
    new_leg(call, false, "21", bob);
    EXPECT_FALSE(is_account_idle(bob));
}

}  // namespace
