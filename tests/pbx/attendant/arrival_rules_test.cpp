// What an auto attendant does before its greeting (redirections by
// caller, address book and night service; the first language), the
// mailbox and canonical-address predicates, and the attendant's files.
#include "pbx/attendant/arrival_rules.h"

#include "../call_test_fixture.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/attendant/call_handler.h"

namespace {

class arrival_rules : public call_test {
protected:
    static constexpr int desk = 24;    // auto attendant "70"
    static constexpr int night = 25;   // service flag "night"

    void SetUp() override
    {
        call_test::SetUp();
        tbl_attendants.clear();
        tbl_adrbook.clear();
        account(desk, "attendants", "70");
        account(night, "srvflags", "night");
        call = new_call("attendant", "<sip:+12125550177@calls.example.com>", "<sip:70@calls.example.com>");
        caller_leg = new_leg(call, true, "1");
    }
    void TearDown() override
    {
        tbl_attendants.clear();
        tbl_adrbook.clear();
        call_test::TearDown();
    }
    void rules(const char* flag, const char* destinations)
    {
        tbl_attendants.set(desk, col::attendants::flag, str(flag), save::later);
        tbl_attendants.set(desk, col::attendants::night, str(destinations), save::later);
    }
    int book_entry(const char* user, const char* number, const char* category, const char* type = "")
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::user, str(user), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(number), save::later);
        tbl_adrbook.set(row, col::adrbook::category, str(category), save::later);
        tbl_adrbook.set(row, col::adrbook::type, str(type), save::later);
        return row;
    }
    // Runs the redirect check on a fresh handler of the call; the call row
    // was handed on when the handler let go of it.
    bool redirected()
    {
        call_handler h(call, 0);
        h.call = call;
        h.leg = caller_leg;
        h.domain = domain;
        h.user = desk;
        h.attendant = desk;
        const bool result = h.check_attendant_redirects();
        EXPECT_EQ(result, h.call == 0);
        return result;
    }
    static int log_containing(const std::string& part)
    {
        int n = 0;
        for (const std::string& t : captured_log())
            n += t.find(part) != std::string::npos;
        return n;
    }

    int call = 0;
    int caller_leg = 0;
};

TEST_F(arrival_rules, mailboxes_and_canonical_addresses)
{
    const struct {
        int account;
        const char* mb_enable;
        bool mailbox;
    } cases[] = {
        {bob, "", true}, {bob, "true", true}, {bob, "false", false}, {bob, "fax", false}, {sales, "", false},
        {0, "", false},
    };
    for (const auto& c : cases) {
        tbl_extensions.set(bob, col::extensions::mb_enable, str(c.mb_enable), save::later);
        EXPECT_EQ(has_voice_mailbox(c.account), c.mailbox) << c.account << " " << c.mb_enable;
    }
    for (const char* canon : {"", "true", "x"}) {
        tbl_domains.set(domain, col::domains::canon, str(canon), save::later);
        EXPECT_TRUE(is_canon_enabled(domain)) << canon;
    }
    tbl_domains.set(domain, col::domains::canon, str("false"), save::later);
    EXPECT_FALSE(is_canon_enabled(domain));
}

TEST_F(arrival_rules, every_call_goes_to_the_destination_of_t)
{
    rules("#T", "41");
    EXPECT_TRUE(redirected());
    EXPECT_EQ(log_containing("Redirect all calls to 41"), 1);
    // The destination was dialled for the call on the attendant's behalf.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::loop), "1");
}

TEST_F(arrival_rules, callers_found_or_not_found_in_the_address_book)
{
    const struct {
        const char* flag;
        bool in_book;
        bool redirect;
    } cases[] = {
        {"#a", true, true},           {"#a", false, false},          {"#acustomers", true, true},
        {"#aCustomers", true, true},  {"#avip", true, false},        {"#o", false, true},
        {"#o", true, false},          {"#ovip", false, false},       {"#ovip", true, false},
        {"#ahot%20leads", true, false},
    };
    for (const auto& c : cases) {
        tbl_adrbook.clear();
        if (c.in_book)
            book_entry("", "+12125550177", "Customers");
        // A personal entry of another account does not count.
        book_entry("20", "+12125550177", "vip");
        rules(c.flag, "41");
        tbl_cobjs.set(call, col::cobjs::loop, str(), save::later);
        EXPECT_EQ(redirected(), c.redirect) << c.flag << " in book " << c.in_book;
    }
    tbl_adrbook.clear();
    book_entry("", "+12125550177", "Hot Leads");
    rules("#ahot+leads", "41");
    EXPECT_TRUE(redirected());
    EXPECT_EQ(log_containing("Redirect call because it is in the address book to 41"), 5);
}

TEST_F(arrival_rules, night_service_flags)
{
    // The flag is off: "#n" redirects, the bare name does not.
    rules("#nnight", "41");
    EXPECT_TRUE(redirected());
    EXPECT_EQ(log_containing("Goto night service 41"), 1);
    rules("night", "41");
    EXPECT_FALSE(redirected());
    // Names that are no service flag are logged and skipped.
    rules("#nsales 40 #t", "41 41 42");
    tbl_user_alias.set(tbl_users.get(sales, col::users::alias).to_int(), col::user_alias::name, str("sales"),
                       save::later);
    EXPECT_TRUE(redirected());
    EXPECT_EQ(log_containing("Account #nsales is not a Service Flag"), 1);
    EXPECT_EQ(log_containing("Account 40 is not a Service Flag"), 1);
    EXPECT_EQ(log_containing("Redirect all calls to 42"), 1);
}

TEST_F(arrival_rules, positions_pair_up_with_empty_words_in_place)
{
    // Two blanks make an empty second condition, which takes "42"; "#t"
    // pairs with nothing.
    rules("nosuch  #t", "41 42");
    EXPECT_FALSE(redirected());
    EXPECT_EQ(log_containing("Account nosuch is not a Service Flag"), 1);
    rules("#t #t", "");
    EXPECT_FALSE(redirected());
    rules("", "41");
    EXPECT_FALSE(redirected());
}

TEST_F(arrival_rules, the_first_language)
{
    {
        call_handler h(call, 0);
        h.call = call;
        h.domain = domain;
        h.attendant = desk;
        tbl_cobjs.set(call, col::cobjs::lang, str("en"), save::later);
        h.set_first_language();
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::lang), "en");
    tbl_attendants.set(desk, col::attendants::first_lang, str("de"), save::later);
    {
        call_handler h(call, 0);
        h.call = call;
        h.domain = domain;
        h.attendant = desk;
        h.set_first_language();
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::lang), "de");
    EXPECT_EQ(log_containing("Set language to first language de"), 1);
}

TEST_F(arrival_rules, address_book_types_prefer_the_personal_book)
{
    const int shared = book_entry("", "+12125550188", "", "white");
    const int personal = book_entry(std::to_string(bob).c_str(), "", "", "black");
    tbl_adrbook.set(personal, col::adrbook::fax, str("+12125550188"), save::later);
    EXPECT_EQ(text(get_adrbook_type(bob, str("+12125550188"))), "black");
    EXPECT_EQ(text(get_adrbook_type(alice, str("+12125550188"))), "white");
    tbl_adrbook.delete_row(personal);
    EXPECT_EQ(text(get_adrbook_type(bob, str("+12125550188"))), "white");
    tbl_adrbook.delete_row(shared);
    EXPECT_EQ(text(get_adrbook_type(bob, str("+12125550188"))), "");
}

TEST_F(arrival_rules, attendant_recording_files)
{
    EXPECT_EQ(text(attendant_recording_path(17)), "recordings/att17.wav");
    EXPECT_EQ(text(attendant_slot_recording_path(17, str("2"))), "recordings/att2_17.wav");
    const struct {
        const char* field;
        const char* file;
    } cases[] = {
        {"wavfile", "recordings/att17.wav"}, {"wf1", "recordings/att1_17.wav"}, {"wf5", "recordings/att5_17.wav"},
        {"wf7", "recordings/att7_17.wav"},   {"wf", ""},                        {"wfx", ""},
        {"wf../x", ""},                      {"def_file", ""},                  {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(attendant_recording_file(17, str(c.field))), c.file) << c.field;
}

}  // namespace
