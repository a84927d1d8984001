// The call handler's log prefix, redirection, mailbox hand-over and the
// auto attendant's music.
#include "../mailbox/mailbox_taken.h"
#include "handler_fixture.h"

#include "pbx/attendant/mailbox_prefix.h"
#include "system/audio_languages.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class handler_redirect : public handler_test {
protected:
    void TearDown() override
    {
        ctrl_write_registry(setting::max_loop, str(), false);
        handler_test::TearDown();
    }
};

TEST_F(handler_redirect, log_lines_name_the_call_and_its_owner)
{
    const int plain = handler_call();
    call_handler h(plain, 0);
    EXPECT_EQ(text(h.log_text(str("Ringing"))), "Call " + std::to_string(plain) + ": [Call Handler]\xC2\xA0Ringing");
    h.call = 0;

    const int owned = handler_call(reception);
    call_handler a(owned, 0);
    EXPECT_EQ(text(a.log_text(str("Ringing"))), "Call " + std::to_string(owned) + ": [Attendant 60] Ringing");
    a.call = 0;
}

TEST_F(handler_redirect, an_external_number_while_ringing_waits_in_redirecting)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.account = bob;
        h.state = str("ringing");
        h.redirect(str("+4930123456"), str("no-answer"));
        EXPECT_EQ(h.call, call);
        EXPECT_EQ(text(h.state), "redirecting");
        EXPECT_EQ(text(h.redirect_number), "+4930123456");
    }
    EXPECT_EQ(cobj(call, col::cobjs::is), "redirecting");
    EXPECT_EQ(cobj(call, col::cobjs::i3), "+4930123456");
    EXPECT_EQ(log_count("Call " + std::to_string(call) +
                        ": [Call Handler]\xC2\xA0Redirecting to external number +4930123456 (reason=no-answer)"),
              1);
    // The number is dialled later, but the carrier is to learn the reason.
    EXPECT_TRUE(diverted_to(call, bob, "no-answer"));
}

TEST_F(handler_redirect, an_internal_number_is_dialled_at_once_and_detaches_the_handler)
{
    const int call = handler_call();
    tbl_cobjs.set(call, col::cobjs::is, str("ringing"), save::later);
    {
        call_handler h(call, 0);
        h.account = alice;
        h.redirect(str("41"), str("unconditional"));
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0Redirect to 41 (reason=unconditional)"),
              1);
    EXPECT_TRUE(diverted_to(call, alice, "unconditional"));
    // The detached handler wrote nothing over the row the dialling set up.
    EXPECT_NE(cobj(call, col::cobjs::is), "redirecting");

    // Without a reason the diversion stays unset.
    const int second = handler_call();
    {
        call_handler h(second, 0);
        h.account = alice;
        h.redirect(str("41"), str());
    }
    EXPECT_TRUE(tbl_cobjs.get(second, col::cobjs::diversion).is_empty());
}

TEST_F(handler_redirect, redirecting_to_the_destination_itself_is_refused)
{
    const int call = handler_call();
    call_handler h(call, 0);
    h.account = bob;
    h.state = str("ringing");
    h.redirect(str("41"), str("user-busy"));
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0" +
                        "Cannot redirect to myself (reason=user-busy)"),
              1);
    // Refused, the destination counts as unavailable: its mailbox takes
    // the call instead of a forwarding loop.
    EXPECT_EQ(h.call, 0);
    EXPECT_EQ(cobj(call, col::cobjs::type), "mailbox");
}

TEST_F(handler_redirect, without_a_destination_an_unknown_number_is_dialled)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.state = str("ask_extension");
        h.redirect(str("+4930123456"), str());
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0" +
                        "Cannot redirect to myself (reason=)"),
              0);
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": [Call Handler]\xC2\xA0Redirect to +4930123456 (reason=)"),
              1);
}

TEST_F(handler_redirect, a_redirection_loop_ends_the_call_with_482)
{
    ctrl_write_registry(setting::max_loop, str("2"), false);
    const int call = handler_call();
    tbl_cobjs.set(call, col::cobjs::loop, str("3"), save::later);
    {
        call_handler h(call, 0);
        h.account = bob;
        h.state = str("ringing");
        h.redirect(str("+4930123456"), str("no-answer"));
    }
    EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::code), "482");
}

TEST_F(handler_redirect, recognises_the_callers_own_extension)
{
    const int call = handler_call();
    call_handler h(call, 0);
    EXPECT_TRUE(h.is_caller_extension(str("40")));
    EXPECT_FALSE(h.is_caller_extension(str("41")));
    EXPECT_FALSE(h.is_caller_extension(str("")));
    tbl_legs.set(caller_leg, col::legs::ext, str(), save::later);
    EXPECT_FALSE(h.is_caller_extension(str("40")));
    h.call = 0;
}

TEST_F(handler_redirect, asking_the_name_enters_the_intercept)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.ask_caller_name();
    }
    EXPECT_EQ(cobj(call, col::cobjs::is), "ask1");
    const std::vector<posted_command> sent = posted(65);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 200);
    EXPECT_TRUE(sent[0].report);
}

TEST_F(handler_redirect, the_mailbox_takes_the_call_over)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.account = bob;
        h.state = str("ask_cb");
        h.to_mailbox(str("user-busy"), 3);
        EXPECT_EQ(h.call, 0);
    }
    EXPECT_EQ(cobj(call, col::cobjs::type), "mailbox");
    EXPECT_EQ(cobj(call, col::cobjs::iu), std::to_string(bob));
    EXPECT_NE(cobj(call, col::cobjs::is), "ask_cb");
    EXPECT_TRUE(mailbox_took(call));
    EXPECT_TRUE(diverted_to(call, bob, "user-busy"));
    // The handler's phase ended; the mailbox's greeting phase runs.
    EXPECT_EQ(cobj(call, col::cobjs::st), "dw");
}

TEST_F(handler_redirect, a_transferred_call_returns_instead_of_reaching_the_mailbox)
{
    const int call = handler_call();
    {
        call_handler h(call, 0);
        h.account = bob;
        h.transfer_back_to = str("40");
        h.to_mailbox(str("no-answer"), 0);
    }
    // The call is offered to the transferring extension again (which, with
    // no phone registered here, may hand it to its own mailbox): bob's
    // mailbox never takes it.
    EXPECT_NE(cobj(call, col::cobjs::iu), std::to_string(bob));
    EXPECT_FALSE(diverted_to(call, bob, "no-answer"));
}

TEST_F(handler_redirect, mailbox_prefix_cases)
{
    tbl_domains.set(domain, col::domains::mb_prefix, str("*97"), save::later);
    struct row {
        const char* number;
        int caller;
        int mailbox;
        int option;
    };
    const row rows[] = {
        {"*97", alice, alice, 0},      {"*9741*3", alice, bob, 3}, {"*9741**3", alice, bob, 3},
        {"*9741*3*4", alice, bob, 3},  {"*9742", alice, 0, 0},     {"*97", 0, 0, 0},
        {"*97", sales, 0, 0},          {"97", alice, 0, 0},
    };
    for (const row& r : rows) {
        int option = -1;
        EXPECT_EQ(find_mailbox_by_prefix(domain, str(r.number), option, r.caller), r.mailbox) << r.number;
        EXPECT_EQ(option, r.option) << r.number;
    }
    int option = 0;
    tbl_extensions.set(bob, col::extensions::mb_enable, str("false"), save::later);
    EXPECT_EQ(find_mailbox_by_prefix(domain, str("*9741*3"), option, alice), 0);
    tbl_extensions.set(alice, col::extensions::mb_enable, str("false"), save::later);
    EXPECT_EQ(find_mailbox_by_prefix(domain, str("*97"), option, alice), 0);
    tbl_domains.set(domain, col::domains::voicemail, str("+4930999"), save::later);
    tbl_extensions.set(bob, col::extensions::mb_enable, str(), save::later);
    EXPECT_EQ(find_mailbox_by_prefix(domain, str("*9741"), option, alice), 0);
    EXPECT_EQ(log_count("Mailbox prefix ignored because external voicemail in use"), 1);
}

TEST_F(handler_redirect, the_attendant_music_comes_from_its_own_or_a_shared_row)
{
    const int call = handler_call(reception);
    const int moh = tbl_mohs.new_row(false);
    tbl_mohs.set(moh, col::mohs::type, str("file"), save::later);
    tbl_mohs.set(moh, col::mohs::file, str("jazz.wav"), save::later);
    tbl_mohs.set(moh, col::mohs::seek, str("12"), save::later);
    struct row {
        const char* moh;
        const char* owner;
        const char* volume;
        bool found;
        int volume_out;
    };
    const std::string own = std::to_string(domain);
    const std::string row_text = std::to_string(moh);
    const row rows[] = {
        {row_text.c_str(), "", "", true, 100},           {row_text.c_str(), own.c_str(), "70", true, 70},
        {row_text.c_str(), "999", "70", false, 100},     {"", "", "", false, 100},
        {"4711", "", "", false, 100},
    };
    call_handler h(call, 0);
    for (const row& r : rows) {
        set_attendant("moh", r.moh);
        tbl_mohs.set(moh, col::mohs::domain, str(r.owner), save::later);
        tbl_mohs.set(moh, col::mohs::volume, str(r.volume), save::later);
        str source, start;
        int volume = 100;
        h.get_attendant_moh(source, start, volume);
        EXPECT_EQ(!source.is_empty(), r.found) << r.moh << " " << r.owner;
        EXPECT_EQ(volume, r.volume_out) << r.moh << " " << r.owner;
        if (r.found) {
            EXPECT_EQ(text(source), text(format_moh_source(str("file"), str("jazz.wav"))));
            EXPECT_EQ(text(start), "12");
        }
    }
    h.call = 0;
}

}  // namespace
