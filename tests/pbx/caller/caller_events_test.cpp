// What an originated call does on answer, keys, end of prompts, time-out,
// refusal and hang-up, mode by mode.
#include "../mailbox/mailbox_taken.h"
#include "caller_call_fixture.h"

#include "core/clock.h"
#include "pbx/account/account_settings.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/caller/wakeup_notice.h"
#include "pbx/caller/caller_display.h"
#include "pbx/phrases/spoken_prompts.h"
#include "pbx/locale/timezones.h"
#include "support/queued_mails.h"

namespace {

class caller_events : public caller_call_fixture {
protected:
    // A call of the mode ringing Bob's phones, each leg with its port.
    int ringing(const char* mode, int phones = 1)
    {
        for (int i = 0; i < phones; i++)
            registration(bob, i == 0 ? "<sip:41@192.0.2.5:5060>" : "<sip:41@192.0.2.6:5060>");
        const int call = create_call();
        {
            caller_call c(call, 0);
            const str m(mode);
            if (m == "camp")
                c.start_camp(str("41"), 0, 30);
            else if (m == "mwi")
                c.start_mwi(str("41"), 30);
            else if (m == "c2d")
                c.start_c2d(str("+1 212 555 0100"), str("41"), str("40"), 30);
            else if (m == "c2d2")
                c.start_c2d2(str("+1 212 555 0100"), str("41"), str("40"), 30);
            else if (m == "jc")
                c.start_jc(str("41"), str(), 5, 30);
            else if (m == "wakeup")
                c.start_wakeup(str("41"), str(), 30);
            else if (m == "acd")
                c.start_acd(str("41"), str(), entry, 30, false);
            else if (m == "cb")
                c.start_cb(str("41"), str(), bob, 30);
            else if (m == "ccb")
                c.start_ccb(str("41"), str(), bob, 30);
            else if (m == "fax")
                c.start_fax(str("41"), {}, 30);
        }
        legs = ported_legs(call);
        take_posted_commands();
        return call;
    }
    int answered(const char* mode)
    {
        const int call = ringing(mode);
        respond(legs.at(0), 200, "OK");
        return call;
    }
    static std::string time_now_text()
    {
        const local_time now = get_localtime3(time_ms::now().seconds(), get_account_timezone(alice));
        return std::to_string(now.hours) + ":" + std::to_string(now.minutes);
    }
    std::vector<int> legs;
    int entry = 9;  // the list entry a queue call serves
};

TEST_F(caller_events, the_answered_party_hears_the_prompt_of_the_mode)
{
    struct row {
        const char* mode;
        bool loop;
    } const rows[] = {{"camp", true}, {"mwi", true}, {"c2d", true}, {"jc", true}, {"cb", false}, {"fax", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        const int call = ringing(r.mode);
        respond(legs.at(0), 200, "OK");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(legs[0]));
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "connected");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::st), "dw");
        EXPECT_TRUE(has_call_callback(call, str(r.mode)));
        const std::vector<caller_dialog_command> sent = dialog_commands();
        ASSERT_FALSE(sent.empty());
        const caller_dialog_command& c = sent.back();
        EXPECT_EQ(c.port, cell(tbl_legs, legs[0], col::legs::id));
        EXPECT_EQ(c.code, 200);
        EXPECT_EQ(c.reason, "Ok");
        EXPECT_EQ(c.loop, r.loop);
        EXPECT_EQ(c.report, !r.loop);
        // The language folder is filled in when the list is posted.
        std::string list = text(caller_call(call, 0).build_prompt());
        for (size_t at = list.find("$a/"); at != std::string::npos; at = list.find("$a/"))
            list.replace(at, 3, "audio_en/");
        for (size_t at = list.find("$m/"); at != std::string::npos; at = list.find("$m/"))
            list.replace(at, 3, "audio_moh/");
        EXPECT_EQ(c.list, list);
        tbl_registrations.clear();
    }
}

TEST_F(caller_events, prompt_lists)
{
    const int call = create_call();
    caller_call c(call, 0);
    c.account = alice;
    c.first_number = str("41");
    struct row {
        const char* mode;
        std::string list;
    } const rows[] = {
        {"camp", "$a/aa_extension.wav $a/bi_4.wav $a/bi_0.wav $a/aa_now_available.wav space50"},
        {"mwi", "$a/mb_your_mailbox.wav space50"},
        {"c2d", "$a/aa_clickdial.wav " + text(say_phone_number(call, domain, str("41"))) + " $a/bi_press_1.wav space50"},
        {"jc", "$a/co_welcome_conference.wav $a/co_join.wav space50"},
        {"cb", "space20"},
        {"fax", "$m/bi_cng.wav space35"},
    };
    for (const row& r : rows) {
        c.mode = str(r.mode);
        EXPECT_EQ(text(c.build_prompt()), r.list) << r.mode;
    }
    c.mode = str("wakeup");
    const std::string before = time_now_text();
    const std::string list = text(c.build_prompt());
    const std::string after = time_now_text();
    const std::string lang = cell(tbl_cobjs, call, col::cobjs::lang);
    auto expected = [&](const std::string& t) {
        return "$a/wk_call.wav space10 $a/wk_curr_time.wav " + text(say_time(str(t.c_str()), str(lang.c_str()))) +
               " space10 $a/wk_snooze.wav $a/bi_press_1.wav space50";
    };
    EXPECT_TRUE(list == expected(before) || list == expected(after)) << list;
    c.call = 0;
}

TEST_F(caller_events, an_answer_ends_the_other_ringing_legs)
{
    const int call = ringing("mwi", 2);
    ASSERT_EQ(legs.size(), 2u);
    respond(legs[1], 200, "OK");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(legs[1]));
    const std::vector<caller_dialog_command> sent = dialog_commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].port, cell(tbl_legs, legs[0], col::legs::id));
    EXPECT_EQ(sent[0].reason, "Request Terminated");
    EXPECT_EQ(sent.back().port, cell(tbl_legs, legs[1], col::legs::id));
    EXPECT_EQ(sent.back().code, 200);
}

TEST_F(caller_events, answers_that_hand_the_call_over)
{
    const int acd = answered("acd");
    EXPECT_EQ(cell(tbl_cobjs, acd, col::cobjs::type), "acd");
    // The queue took it: entry 9 of its list, waiting for an agent.
    EXPECT_EQ(cell(tbl_cobjs, acd, col::cobjs::i5), "9");
    EXPECT_EQ(cell(tbl_cobjs, acd, col::cobjs::is), "next");
    tbl_registrations.clear();

    // A cell-phone callback without a destination runs the domain's
    // callback star code.
    const int ccb = answered("ccb");
    EXPECT_EQ(cell(tbl_cobjs, ccb, col::cobjs::type), "starcode");
    ASSERT_EQ(ringing_seams.star_codes.size(), 1u);
    EXPECT_EQ(text(ringing_seams.star_codes[0]), std::to_string(ccb) + " *88");
    tbl_registrations.clear();

    // Click to dial without a prompt dials the destination at once.
    const int c2d2 = answered("c2d2");
    EXPECT_EQ(cell(tbl_cobjs, c2d2, col::cobjs::melody), "");
    EXPECT_NE(cell(tbl_cobjs, c2d2, col::cobjs::state), "connected");
    EXPECT_EQ(cell(tbl_cobjs, c2d2, col::cobjs::type), "extcall");
    EXPECT_EQ(log_count("Call " + std::to_string(c2d2) + ": Dial number +12125550100 from user 40 and dial plan "), 1);
}

TEST_F(caller_events, keys_by_mode)
{
    // Two keys at once: logged, the timer stays.
    const int c2d = answered("c2d");
    caller_call(c2d, 0).on_dtmf(str("12"));
    EXPECT_EQ(log_count("Caller: Received unknown DTMF 12"), 1);
    EXPECT_TRUE(has_call_callback(c2d, str("c2d")));
    // Another key stops the timer and nothing else.
    caller_call(c2d, 0).on_dtmf(str("5"));
    EXPECT_FALSE(has_call_callback(c2d, str("c2d")));
    EXPECT_EQ(cell(tbl_cobjs, c2d, col::cobjs::type), "caller");
    EXPECT_FALSE(hung_up(c2d));
    // "1" dials the destination for Alice, shown with her caller ID.
    caller_call(c2d, 0).on_dtmf(str("1"));
    EXPECT_EQ(log_count("Call " + std::to_string(c2d) + ": Dial number +12125550100 from user 40 and dial plan "), 1);
    EXPECT_EQ(cell(tbl_cobjs, c2d, col::cobjs::from), "<sip:40@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, c2d, col::cobjs::is), "c2d");
    tbl_registrations.clear();

    const int camp = answered("camp");
    caller_call(camp, 0).on_dtmf(str("2"));
    EXPECT_TRUE(hung_up(camp));
    tbl_registrations.clear();

    const int mwi = answered("mwi");
    caller_call(mwi, 0).on_dtmf(str("1"));
    EXPECT_EQ(cell(tbl_cobjs, mwi, col::cobjs::type), "mailbox");
    EXPECT_TRUE(diverted_to(mwi, 20, "follow-me"));
    EXPECT_TRUE(mailbox_took(mwi));
    tbl_registrations.clear();

    const int jc = answered("jc");
    caller_call(jc, 0).on_dtmf(str("1"));
    EXPECT_EQ(cell(tbl_cobjs, jc, col::cobjs::type), "conference");
    // Schedule 5 does not exist: the call joins its owner's conference.
    EXPECT_EQ(cell(tbl_cobjs, jc, col::cobjs::i4), "-20");
    EXPECT_EQ(cell(tbl_cobjs, jc, col::cobjs::is), "entconf");
    tbl_registrations.clear();

    const int cb = answered("cb");
    caller_call(cb, 0).on_dtmf(str("#"));
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::type), "extcall");
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::i1), "40");
    tbl_registrations.clear();

    const int wake = answered("wakeup");
    const std::string before = time_now_text();
    caller_call(wake, 0).on_dtmf(str("1"));
    const std::string after = time_now_text();
    auto snooze = [](const std::string& t) {
        const size_t colon = t.find(':');
        // The setting stores the time in its own form ("8:03" for "8:3").
        return text(normalize_wakeup_time(
            wakeup_snooze_time(std::stoi(t.substr(0, colon)), std::stoi(t.substr(colon + 1)))));
    };
    const std::string written = text(get_account_setting(alice, str("wakeup")));
    EXPECT_TRUE(written == snooze(before) || written == snooze(after)) << written;
    EXPECT_TRUE(hung_up(wake));
}

TEST_F(caller_events, snooze_adds_five_minutes_and_wraps_at_midnight)
{
    struct row {
        int hours, minutes;
        const char* text;
    } const rows[] = {{7, 58, "8:3"}, {23, 57, "0:2"}, {10, 0, "10:5"}, {12, 54, "12:59"}, {12, 55, "13:0"}};
    for (const row& r : rows)
        EXPECT_EQ(text(wakeup_snooze_time(r.hours, r.minutes)), r.text) << r.hours << ":" << r.minutes;
}

TEST_F(caller_events, the_caller_id_shown_is_one_of_the_accounts_own_numbers)
{
    const int call = create_call();
    const int alias = tbl_user_alias.new_row(false);
    tbl_user_alias.set(alias, col::user_alias::user, str(alice, 0), save::later);
    tbl_user_alias.set(alias, col::user_alias::name, str("+12125550140"), save::later);
    tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::from, str("<sip:41@calls.example.com>"), save::later);
    {
        caller_call c(call, 0);
        c.caller_id = str("+12125550140");
        c.rewrite_from();
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), "<sip:+12125550140@calls.example.com>");
    // A number of somebody else: refused and logged, Alice's own shown.
    {
        caller_call c(call, 0);
        c.caller_id = str("+12125550999");
        c.rewrite_from();
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), "<sip:40@calls.example.com>");
    EXPECT_EQ(log_count("Caller: Caller ID +12125550999 is not a number of account 40, presenting 40"), 1);
    // No caller ID: the address stays.
    {
        caller_call c(call, 0);
        c.caller_id = str();
        c.rewrite_from();
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), "<sip:40@calls.example.com>");
}

TEST_F(caller_events, an_unanswered_call_ends_when_its_ringing_time_runs_out)
{
    tbl_users.set(bob, col::users::acturl_missedwakeup, str("http://hotel.example/missed"), save::later);
    tbl_domains.set(domain, col::domains::acturl_missedwakeup, str("http://pms.example/missed"), save::later);
    tbl_extensions.set(bob, col::extensions::wakeup_fail_email, str("desk@hotel.example"), save::later);
    tbl_legs.clear();
    const int wake = ringing("wakeup");
    tbl_legs.set(legs[0], col::legs::ext, str(bob, 0), save::later);
    call_object_timeout(wake, 0, str("wakeup"), str());
    EXPECT_EQ(log_count("Caller: No answer from called party, hanging up"), 1);
    EXPECT_TRUE(hung_up(wake));
    ASSERT_EQ(action_url_calls.all.size(), 2u);
    EXPECT_EQ(text(action_url_calls.all[0].url), "http://hotel.example/missed");
    EXPECT_EQ(text(action_url_calls.all[1].url), "http://pms.example/missed");
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(mail_line(0),
              "<desk@hotel.example> Wakeup service: 41@calls.example.com did not answer the wakeup call. "
              "Reason timeout\r\n. Please send someone to the guest room and wake them up!\r\n");
    EXPECT_EQ(text(queued_mails()[0].from), "<pbx@calls.example.com>");
    tbl_registrations.clear();

    // Answered but no key pressed: the call timer ends it without notice.
    const int answered_wake = answered("wakeup");
    hold_queued_mails();
    call_object_timeout(answered_wake, 0, str("wakeup"), str());
    EXPECT_TRUE(hung_up(answered_wake));
    EXPECT_TRUE(queued_mails().empty());
    tbl_registrations.clear();

    // Not answered: the list entry is not counted as refused.
    entry = tbl_outbounds.new_row(false);
    tbl_outbounds.set(entry, str("status"), str("Trying"), true);
    const int acd = ringing("acd");
    call_object_timeout(acd, 0, str("acd"), str());
    EXPECT_EQ(text(tbl_outbounds.get(entry, str("status"))), "Trying");
    EXPECT_TRUE(hung_up(acd));
}

TEST_F(caller_events, a_refusal_ends_the_call_only_with_its_last_leg)
{
    tbl_extensions.set(bob, col::extensions::wakeup_fail_email, str("desk@hotel.example"), save::later);
    const int wake = ringing("wakeup", 2);
    ASSERT_EQ(legs.size(), 2u);
    for (const int l : legs)
        tbl_legs.set(l, col::legs::ext, str(bob, 0), save::later);
    respond(legs[0], 486, "Busy Here");
    EXPECT_FALSE(hung_up(wake));
    EXPECT_TRUE(queued_mails().empty());
    respond(legs[1], 603, "Decline");
    EXPECT_EQ(log_count("Caller: Called party rejected or did not press any DTMF after connecting"), 1);
    EXPECT_TRUE(hung_up(wake));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_NE(mail_line(0).find("Reason error\r\n."), std::string::npos);
    tbl_registrations.clear();

    // Refused: a failed attempt of the list entry, given up at the limit.
    entry = tbl_outbounds.new_row(false);
    tbl_outbounds.set(entry, str("status"), str("Trying"), true);
    const int acd = ringing("acd");
    respond(legs[0], 486, "Busy Here");
    EXPECT_EQ(text(tbl_outbounds.get(entry, str("status"))), "Error");
    EXPECT_EQ(cell(tbl_cobjs, acd, col::cobjs::type), "acd");
}

TEST_F(caller_events, end_of_prompts_hang_up_and_hold)
{
    const int fax = answered("fax");
    caller_call(fax, 0).on_eof();
    bool t38 = false;
    for (const recorded_message& m : take_posted_commands())
        t38 = t38 || m.tag == 79;
    EXPECT_TRUE(t38);
    tbl_registrations.clear();

    const int cb = answered("cb");
    caller_call(cb, 0).on_eof();
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::type), "extcall");
    tbl_registrations.clear();

    // A hang-up changes nothing but for a queue call; a hold never passes.
    const int mwi = answered("mwi");
    caller_call(mwi, 0).on_hangup(legs[0], legs[0]);
    EXPECT_EQ(cell(tbl_cobjs, mwi, col::cobjs::type), "caller");
    EXPECT_EQ(caller_call(mwi, 0).on_hold(), 0);
    EXPECT_FALSE(call_object_hold(mwi, legs[0], true));
    tbl_registrations.clear();

    const int acd = ringing("acd");
    caller_call(acd, 0).on_hangup(legs[0], legs[0]);
    EXPECT_EQ(cell(tbl_cobjs, acd, col::cobjs::type), "acd");
    // The queue ends the call before it was queued.
    EXPECT_EQ(cell(tbl_cobjs, acd, col::cobjs::tr), "hc");
}

TEST_F(caller_events, the_wakeup_notice_goes_only_to_extensions)
{
    const int call = new_call("caller");
    const int group_leg = new_leg(call, false, "61", sales);
    tbl_users.set(sales, col::users::acturl_missedwakeup, str("http://hotel.example/missed"), save::later);
    send_wakeup_failure_notice(call, group_leg, str("timeout"));
    EXPECT_EQ(action_url_calls.sent, 0);

    // An extension without any address still has its action URLs called.
    tbl_users.set(bob, col::users::acturl_missedwakeup, str("http://hotel.example/missed"), save::later);
    tbl_users.set(bob, col::users::param1, str("p1"), save::later);
    const int bob_leg = new_leg(call, false, "62", bob);
    send_wakeup_failure_notice(call, bob_leg, str("error"));
    ASSERT_EQ(action_url_calls.all.size(), 1u);
    const action_url_variables& v = action_url_calls.all[0].variables;
    EXPECT_EQ(text(v.at(str("domain"))), "calls.example.com");
    EXPECT_EQ(text(v.at(str("extension"))), "41");
    EXPECT_EQ(text(v.at(str("parm1"))), "p1");
    EXPECT_EQ(v.count(str("email_vmail")), 1u);
    EXPECT_EQ(v.count(str("email_address")), 1u);
    EXPECT_TRUE(queued_mails().empty());
    // The domain's address stands in for the extension's.
    tbl_domains.set(domain, col::domains::wakeup_fail_email, str("night@hotel.example"), save::later);
    send_wakeup_failure_notice(call, bob_leg, str("error"));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(mail_line(0).rfind("<night@hotel.example> Wakeup service: 41@calls.example.com", 0), 0u);
}

}  // namespace
