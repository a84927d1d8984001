// The answers of the calling-card service: the states they lead to, the
// card PIN held in memory only (never in the call row or a log), the number
// dialled from a credit answer, and answers that are no answer.
#include "extcall_dialogue_fixture.h"
#include "net/http_headers.h"
#include "pbx/extcall/calling_card_answers.h"

namespace {

class calling_card_answers : public extcall_dialogue_fixture {
protected:
    void TearDown() override
    {
        clear_calling_card_pin(call);
        extcall_dialogue_fixture::TearDown();
    }
    void answer(const std::string& element, int status = 200)
    {
        const std::string body = "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"urn:x\"><soap:Body>" + element +
                                 "</soap:Body></soap:Envelope>";
        handle_calling_card_response(str(call, 0), str("cards.example"), str("/"), status, str(body.c_str()),
                                     http_headers());
    }
    // No cell of the call row and no log line holds the secret.
    void expect_secret_kept(const std::string& secret)
    {
        for (const str& column : tbl_cobjs.column_names())
            EXPECT_EQ(cell(tbl_cobjs, call, column).find(secret), std::string::npos) << text(column);
        for (const std::string& line : captured_log())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
};

TEST_F(calling_card_answers, login_answers_reach_their_states)
{
    struct row {
        const char* what;
        const char* element;
        const char* state;
        const char* pin_held;
    };
    const row rows[] = {
        {"no card", "<CallingCardLogin><Found>false</Found><Credit>5</Credit></CallingCardLogin>", "id_not_exist",
         ""},
        {"no credit", "<CallingCardLogin><Found>true</Found><Credit>0</Credit><PIN>86421</PIN></CallingCardLogin>",
         "empty", "86421"},
        {"credit not a number", "<CallingCardLogin><Found>true</Found><Credit>lots</Credit></CallingCardLogin>",
         "empty", ""},
        {"card with PIN", "<CallingCardLogin><Found>true</Found><Credit>12</Credit><PIN>97531</PIN></CallingCardLogin>",
         "enter_pin", "97531"},
        {"card without PIN", "<CallingCardLogin><Found>true</Found><Credit>12</Credit></CallingCardLogin>", "numw",
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        clear_calling_card_pin(call);
        set_row(col::cobjs::i2, "");
        answer(r.element);
        EXPECT_EQ(state(), r.state);
        EXPECT_EQ(text(calling_card_pin(call)), r.pin_held);
        if (*r.pin_held)
            expect_secret_kept(r.pin_held);
    }
}

TEST_F(calling_card_answers, the_card_pin_is_typed_through_the_pin_entry)
{
    answer("<CallingCardLogin><Found>true</Found><Credit>12</Credit><PIN>97531</PIN>"
           "<From>&lt;sip:card@x&gt;</From></CallingCardLogin>");
    EXPECT_EQ(state(), "enter_pin");
    EXPECT_EQ(row(col::cobjs::from), "<sip:card@x>");
    keys("11111#");
    EXPECT_EQ(state(), "wrong_pin");
    keys("97531");
    EXPECT_EQ(state(), "numw");
    EXPECT_EQ(text(calling_card_pin(call)), "");
    expect_secret_kept("97531");
}

TEST_F(calling_card_answers, credit_answers_dial_or_refuse)
{
    answer("<CallingCardCredit><Duration>0</Duration><Destination>12125550100</Destination></CallingCardCredit>");
    EXPECT_EQ(state(), "permission");
    take_posted_commands();
    answer("<CallingCardCredit><Call-ID>x</Call-ID><Duration>300</Duration>"
           "<Destination>12125550100 12125550101</Destination></CallingCardCredit>");
    EXPECT_EQ(text(tbl_cobjs.get(call, col::cobjs::i3)).rfind("12125550100", 0), 0u)
        << text(tbl_cobjs.get(call, col::cobjs::i3));
}

TEST_F(calling_card_answers, what_is_no_answer_changes_nothing)
{
    set_row(col::cobjs::is, "wait_server");
    answer("<CallingCardLogin><Found>false</Found></CallingCardLogin>", 500);
    answer("<Other/>");
    answer("not xml at all <<<");
    handle_calling_card_response(str("999999"), str(), str(), 200, str(), http_headers());
    EXPECT_EQ(state(), "wait_server");
}

}  // namespace
