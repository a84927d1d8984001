// CO lines held by legs, the choice of a line for a call, seize expiry and
// a trunk's line list; temporary address-book contacts of callers, and
// client matter codes with the recordings named after them.
#include <atomic>
#include <cstring>

#include "pbx/call_test_fixture.h"
#include "core/json.h"
#include "core/random.h"
#include "core/time_text.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/account/account_names.h"
#include "pbx/billing/client_matter_codes.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/registrar/temporary_contacts.h"
#include "pbx/trunk/trunk_colines.h"
#include "net/sip/name_addr.h"
#include "system/bridge/srv_catalogue.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/web_sessions.h"
#include "support/queued_mails.h"

namespace {
str colines_of(int trunk)
{
    str out;
    coline_list(trunk, out);
    return out;
}
}  // namespace


namespace {

// Rows are saved here: their files stay out of other test processes' way.
class co_lines_test : public call_test {
protected:
    static constexpr int line_account = 30;

    static void SetUpTestSuite()
    {
        folder.enter("co_lines");
        call_test::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        call_test::SetUp();
        tbl_adrbook.clear();
        set_random_source(nullptr);
    }
    void TearDown() override
    {
        set_random_source(nullptr);
        tbl_adrbook.clear();
        call_test::TearDown();
    }
    // A line of trunk 1 whose own account is line_account.
    int new_line(const char* user, const char* leg)
    {
        const int line = tbl_colines.new_row(false);
        tbl_colines.set(line, col::colines::trunk, str("1"), save::later);
        tbl_colines.set(line, col::colines::user, str(user), save::later);
        tbl_colines.set(line, col::colines::ts, str(*user ? "0000000000000001" : ""), save::later);
        tbl_colines.set(line, col::colines::leg, str(leg), save::later);
        tbl_users.set(line_account, col::users::type, str("colines"), save::later);
        tbl_users.set(line_account, col::users::id, str(line, 0), save::later);
        return line;
    }
    int entry(const char* user, const char* number, const char* expires)
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::user, str(user), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(number), save::later);
        tbl_adrbook.set(row, col::adrbook::expires, str(expires), save::later);
        return row;
    }
};

// 2024-03-10 12:00:00 UTC.
constexpr int64_t march_10 = 1710072000;

TEST_F(co_lines_test, seizing_a_line_names_the_leg_and_drops_a_users_advance_seizure)
{
    const int line = new_line("20", "");
    seize_co_line(line, 7);
    EXPECT_EQ(cell(tbl_colines, line, col::colines::leg), "7");
    EXPECT_EQ(cell(tbl_colines, line, col::colines::user), "");
    EXPECT_EQ(cell(tbl_colines, line, col::colines::ts), "");
    // Not saved at once: the release saves.
    EXPECT_TRUE(tbl_colines.is_dirty(line));
    EXPECT_EQ(dialog_state_calls.accounts, std::vector<int>{line_account});

    // A line that is not there is not made by seizing it.
    seize_co_line(line + 5, 7);
    EXPECT_FALSE(tbl_colines.row_exists(line + 5));
}

TEST_F(co_lines_test, releasing_a_leg_frees_every_line_it_held_and_only_those)
{
    const int first = new_line("", "7");
    const int second = new_line("20", "7");
    const int other = new_line("", "8");
    release_co_line(7);
    for (int line : {first, second}) {
        EXPECT_EQ(cell(tbl_colines, line, col::colines::leg), "");
        EXPECT_EQ(cell(tbl_colines, line, col::colines::user), "");
        EXPECT_EQ(cell(tbl_colines, line, col::colines::ts), "");
    }
    EXPECT_EQ(cell(tbl_colines, other, col::colines::leg), "8");
    // The line account belongs to the last line made, so only freeing that
    // line recomputes its keys.
    EXPECT_EQ(dialog_state_calls.accounts, std::vector<int>{});
    dialog_state_calls = dialog_state_record();
    release_co_line(8);
    EXPECT_EQ(dialog_state_calls.accounts, std::vector<int>{line_account});
    EXPECT_EQ(cell(tbl_colines, other, col::colines::leg), "");
    // A leg without a line changes nothing.
    release_co_line(9);
    release_co_line(0);
    EXPECT_EQ(tbl_colines.row_count(), 3);
}

TEST_F(co_lines_test, the_clean_up_deletes_at_most_ten_expired_entries_and_skips_the_rest)
{
    // One permanent entry, one that expires today, one next year, between
    // eleven that expired: the walk passes over the ones still valid.
    const int permanent = entry("20", "+4930100", "");
    const int today = entry("20", "+4930101", "20240310");
    std::vector<int> expired;
    for (int i = 0; i < 5; i++)
        expired.push_back(entry("20", "+4930200", "20240309"));
    const int later = entry("20", "+4930102", "20250101");
    for (int i = 0; i < 6; i++)
        expired.push_back(entry("20", "+4930200", "20231231"));
    const int other_user = entry("21", "+4930300", "20200101");

    const int64_t invalidations = adrbook_cache_account_invalidations;
    EXPECT_EQ(text(delete_expired_adrbook_entries_at(alice, domain, march_10)), "20240310");
    int left = 0;
    for (int row : expired)
        left += tbl_adrbook.row_exists(row);
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(tbl_adrbook.row_exists(expired.back()));
    for (int row : {permanent, today, later, other_user})
        EXPECT_TRUE(tbl_adrbook.row_exists(row)) << row;
    EXPECT_EQ(adrbook_cache_account_invalidations, invalidations + 1);

    // The next clean-up takes the last one; one with nothing to delete
    // leaves the cache alone.
    delete_expired_adrbook_entries_at(alice, domain, march_10);
    EXPECT_FALSE(tbl_adrbook.row_exists(expired.back()));
    delete_expired_adrbook_entries_at(alice, domain, march_10);
    EXPECT_EQ(adrbook_cache_account_invalidations, invalidations + 2);

    // Without a user the domain's rows are walked.
    const int64_t domain_invalidations = adrbook_cache_invalidations;
    delete_expired_adrbook_entries_at(0, domain, march_10);
    EXPECT_FALSE(tbl_adrbook.row_exists(other_user));
    EXPECT_EQ(adrbook_cache_invalidations, domain_invalidations + 1);
}

TEST_F(co_lines_test, dates_are_gmt_days_in_eight_digits)
{
    const struct {
        int64_t seconds;
        const char* date;
    } cases[] = {{0, "19700101"}, {86399, "19700101"}, {86400, "19700102"}, {951782400, "20000229"},
                 {march_10, "20240310"}, {-1, "19691231"}, {4102444800, "21000101"}};
    for (const auto& c : cases)
        EXPECT_EQ(text(gmt_date_text(c.seconds)), c.date) << c.seconds;
}

TEST_F(co_lines_test, a_new_caller_becomes_an_entry_with_its_name_split_and_an_expiry)
{
    tbl_domains.set(domain, col::domains::country_code, str("49"), save::later);
    tbl_domains.set(domain, col::domains::area_code, str("30"), save::later);
    const struct {
        const char* from;
        int days;
        const char* number;
        const char* display_number;
        const char* first;
        const char* name;
        const char* expires;
    } cases[] = {
        {"\"Ann Marie Smith\" <sip:+4930555111@calls.example.com>", 3, "+4930555111", "+4930555111", "Ann Marie",
         "Smith", "20240313"},
        {"\"Smith\" <sip:+4930555112@calls.example.com>", 1, "+4930555112", "+4930555112", "", "Smith",
         "20240311"},
        {"<tel:+4930555113>", 0, "+4930555113", "+4930555113", "", "", ""},
        {"\"  Bo   Li \" <sip:+4930555114@calls.example.com>", -2, "+4930555114", "+4930555114", "Bo", "Li", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const int call = new_call("attendant", c.from);
        const int row = add_expiring_adrbook_entry_at(call, alice, domain, c.days, march_10);
        ASSERT_GT(row, 0);
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::domain), std::to_string(domain));
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::user), std::to_string(alice));
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::number), c.number);
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::display_number), c.display_number);
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::first), c.first);
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::name), c.name);
        EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::expires), c.expires);
        // Asked again, the same entry answers.
        EXPECT_EQ(add_expiring_adrbook_entry_at(call, alice, domain, c.days, march_10), row);
    }
    // A domain-wide entry has no user.
    const int call = new_call("attendant", "\"X\" <sip:+4930555115@calls.example.com>");
    const int row = add_expiring_adrbook_entry_at(call, 0, domain, 2, march_10);
    EXPECT_EQ(cell(tbl_adrbook, row, col::adrbook::user), "");
    // No calling number: no entry.
    const int anonymous = new_call("attendant", "<sip:calls.example.com>");
    EXPECT_EQ(add_expiring_adrbook_entry_at(anonymous, alice, domain, 2, march_10), 0);
}

TEST_F(co_lines_test, a_caller_already_known_by_mobile_or_to_the_domain_gets_that_entry)
{
    const int own = entry("20", "+4930999", "");
    tbl_adrbook.set(own, col::adrbook::mobile, str("+4917055511"), save::later);
    const int shared = entry("", "+4930777", "");
    const int rows = tbl_adrbook.row_count();

    const int mobile_call = new_call("attendant", "<sip:+4917055511@calls.example.com>");
    EXPECT_EQ(add_expiring_adrbook_entry_at(mobile_call, alice, domain, 5, march_10), own);
    const int shared_call = new_call("attendant", "<sip:+4930777@calls.example.com>");
    EXPECT_EQ(add_expiring_adrbook_entry_at(shared_call, alice, domain, 5, march_10), shared);
    EXPECT_EQ(add_expiring_adrbook_entry_at(shared_call, 0, domain, 5, march_10), shared);
    EXPECT_EQ(tbl_adrbook.row_count(), rows);
}

// Digits in runs of six: the first code drawn is "000000", the next
// "111111", and so on.
std::atomic<uint32_t> fills{0};
void six_digit_runs(void* out, size_t len)
{
    std::memset(out, 0, len);
    if (len >= sizeof(uint32_t)) {
        const uint32_t v = fills++ / 6;
        std::memcpy(out, &v, sizeof v);
    }
}

TEST_F(co_lines_test, codes_by_counter_and_by_random_digits)
{
    const int call = new_call("attendant");
    tbl_domains.set(domain, col::domains::last_cmc, str("41"), save::later);
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("A4"))), "0042");
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::last_cmc), "0042");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::cmc), "0042");
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("A4"))), "0043");
    // A counter that has outgrown its width keeps all its digits; one that
    // is no number starts again.
    tbl_domains.set(domain, col::domains::last_cmc, str("99"), save::later);
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("A1"))), "100");
    tbl_domains.set(domain, col::domains::last_cmc, str("x"), save::later);
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("A3"))), "001");

    // A code in use by an address-book entry of the domain is drawn again.
    const int in_use = tbl_adrbook.new_row(false);
    tbl_adrbook.set(in_use, col::adrbook::domain, str(domain, 0), save::later);
    tbl_adrbook.set(in_use, col::adrbook::cmc, str("000000"), save::later);
    fills = 0;
    set_random_source(six_digit_runs);
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("R6"))), "111111");
    // When every draw is in use, the last one is taken after twenty.
    for (int i = 1; i < 20; i++) {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::cmc, str(std::string(6, char('0' + i % 10)).c_str()), save::later);
    }
    fills = 0;
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("R6"))), "999999");
    EXPECT_EQ(fills.load(), 20u * 6u);
    set_random_source(nullptr);

    const str drawn = assign_call_cmc(call, domain, str("R6"));
    EXPECT_EQ(drawn.length(), 6);
    EXPECT_TRUE(drawn.is_digits());

    // Any other mode sets an empty code; an empty mode does nothing.
    EXPECT_EQ(text(assign_call_cmc(call, domain, str("X9"))), "");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::cmc), "");
    tbl_cobjs.set(call, col::cobjs::cmc, str("kept"), save::later);
    EXPECT_EQ(text(assign_call_cmc(call, domain, str())), "");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::cmc), "kept");
}

TEST_F(co_lines_test, setting_the_code_renames_the_running_recordings_that_wait_for_it)
{
    const int call = new_call("attendant");
    const int first = new_leg(call, true, "11", alice);
    const int second = new_leg(call, false, "12", bob);
    const int third = new_leg(call, false, "13");
    tbl_legs.set(first, col::legs::reci,
                 str("[{\"id\":\"tape\",\"filename\":\"recordings/20/%cmc%-a-%cmc%.wav\",\"duration\":\"\"},"
                     "{\"id\":\"tape\",\"filename\":\"recordings/20/plain.wav\"}]"), save::later);
    tbl_legs.set(second, col::legs::reci, str("[{\"id\":\"tape\",\"filename\":\"recordings/21/%cmc%.wav\"}]"),
                 save::later);
    tbl_legs.set(third, col::legs::reci, str("not json"), save::later);
    take_posted_commands();

    set_call_cmc(call, str("../77 x"));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::cmc), "../77 x");
    const json_value list(tbl_legs.get(first, col::legs::reci));
    ASSERT_EQ(list.items.size(), 2u);
    // Only letters and digits of a supplied code reach a file name; only
    // the first placeholder is replaced.
    EXPECT_EQ(text(json_get_string(list.items[0], str("filename"))), "recordings/20/77x-a-%cmc%.wav");
    EXPECT_EQ(text(json_get_string(list.items[1], str("filename"))), "recordings/20/plain.wav");
    EXPECT_EQ(cell(tbl_legs, third, col::legs::reci), "not json");

    std::vector<std::string> renames;
    for (const recorded_message& m : take_posted_commands()) {
        ASSERT_EQ(m.tag, cmd_change_record_filename);
        renames.push_back(text(tlv_element(m.value, 19)) + " " + text(tlv_element(m.value, 64)) + " " +
                          text(tlv_element(m.value, 109)));
    }
    EXPECT_EQ(renames, (std::vector<std::string>{"11 tape recordings/20/77x-a-%cmc%.wav",
                                                 "12 tape recordings/21/77x.wav"}));

    // An empty code removes the placeholder.
    set_call_cmc(call, str());
    EXPECT_EQ(text(json_get_string(json_value(tbl_legs.get(first, col::legs::reci)).items[0], str("filename"))),
              "recordings/20/77x-a-.wav");
    EXPECT_EQ(take_posted_commands().size(), 1u);

    // A call that is gone gets no row.
    set_call_cmc(call + 50, str("1"));
    EXPECT_FALSE(tbl_cobjs.row_exists(call + 50));
}

}  // namespace

namespace {

// Trunks "carrier" (1) and "backup" (2) of the test domain; each line an
// account of type "colines" named as given, from account row 60 on.
class co_line_choice_test : public call_test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("co_line_choice");
        call_test::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        call_test::SetUp();
        for (int trunk : {carrier, backup}) {
            tbl_trunks.set(trunk, col::trunks::name, str(trunk == carrier ? "carrier" : "backup"), save::later);
            tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
        }
        ctrl_write_registry(setting::seize_timeout, str("60"), false);
        next_account = 60;
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::seize_timeout, str("60"), false);
        call_test::TearDown();
    }

    static constexpr int carrier = 1;
    static constexpr int backup = 2;

    int line(int trunk, const char* name, const char* type = "")
    {
        const int row = tbl_colines.new_row(false);
        tbl_colines.set(row, col::colines::trunk, str(trunk, 0), save::later);
        tbl_colines.set(row, col::colines::type, str(type), save::later);
        const int owner = next_account++;
        account(owner, "colines", name);
        tbl_users.set(owner, col::users::id, str(row, 0), save::later);
        return row;
    }
    // Seized by the account the given number of seconds ago.
    static void seize(int row, int account, int seconds_ago)
    {
        time_ns at = time_ns::now();
        at += -seconds_to_ns(seconds_ago);
        tbl_colines.set(row, col::colines::user, str(account, 0), save::later);
        tbl_colines.set(row, col::colines::ts, time_to_hex(at), save::later);
    }
    static int outbound(int trunk, int account, bool& granted)
    {
        int row = -1;
        granted = allocate_co_line(trunk, str("i"), row, account, str(), name_addr(), name_addr());
        return row;
    }
    static int inbound(int trunk, bool& granted, const char* request_uri = "sip:40@calls.example.com",
                       const char* to = "<sip:40@calls.example.com>", const char* contact = "<sip:pbx@10.0.0.1>")
    {
        int row = -1;
        granted = allocate_co_line(trunk, str("o"), row, 0, str(request_uri), name_addr(str(to)),
                                   name_addr(str(contact)));
        return row;
    }
    static web_session admin_session(int domain_row)
    {
        web_session session;
        session.level = web_level_administrator;
        session.value(str("domain")) = str(domain_row, 0);
        return session;
    }
    int next_account = 60;
};

}  // namespace

TEST_F(co_line_choice_test, a_trunk_without_lines_grants_the_call_no_line)
{
    line(backup, "b1");
    bool granted = false;
    EXPECT_EQ(outbound(carrier, alice, granted), 0);
    EXPECT_TRUE(granted);
    EXPECT_EQ(inbound(carrier, granted), 0);
    EXPECT_TRUE(granted);
}

// Line A ("i", never outbound) comes before line B (either way); B is
// recognised on incoming requests by "line=b" where its "ih" says.
TEST_F(co_line_choice_test, the_direction_and_the_inbound_parameter_choose_the_line)
{
    const int a = line(carrier, "a", "i");
    const int b = line(carrier, "b");
    tbl_colines.set(b, col::colines::in, str("line"), save::later);
    tbl_colines.set(b, col::colines::iv, str("b"), save::later);

    bool granted = false;
    EXPECT_EQ(outbound(carrier, alice, granted), b);
    EXPECT_TRUE(granted);

    const struct {
        const char* ih;
        const char* request_uri;
        const char* to;
        const char* contact;
        bool gets_b;
    } cases[] = {
        {"", "sip:40@calls.example.com", "<sip:40@calls.example.com>", "<sip:c@10.0.0.1>", false},
        {"", "sip:40@calls.example.com;line=b", "<sip:40@calls.example.com>", "<sip:c@10.0.0.1>", true},
        {"", "sip:40@calls.example.com;line=a", "<sip:40@calls.example.com>", "<sip:c@10.0.0.1>", false},
        {"", "sip:40@calls.example.com", "<sip:40@calls.example.com;line=b>", "<sip:c@10.0.0.1>", false},
        {"to", "sip:40@calls.example.com;line=b", "<sip:40@calls.example.com>", "<sip:c@10.0.0.1>", false},
        {"to", "sip:40@calls.example.com", "<sip:40@calls.example.com;line=b>", "<sip:c@10.0.0.1>", true},
        // A header parameter of To is not the URI's.
        {"to", "sip:40@calls.example.com", "<sip:40@calls.example.com>;line=b", "<sip:c@10.0.0.1>", false},
        {"contact", "sip:40@calls.example.com", "<sip:40@calls.example.com>", "<sip:c@10.0.0.1;line=b>", true},
        {"contact", "sip:40@calls.example.com;line=b", "<sip:40@calls.example.com;line=b>", "<sip:c@10.0.0.1>",
         false},
        {"other", "sip:40@calls.example.com;line=b", "<sip:40@calls.example.com>", "<sip:c@10.0.0.1>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ih) + " " + c.request_uri + " " + c.to + " " + c.contact);
        tbl_colines.set(b, col::colines::ih, str(c.ih), save::later);
        EXPECT_EQ(inbound(carrier, granted, c.request_uri, c.to, c.contact), c.gets_b ? b : a);
        EXPECT_TRUE(granted);
    }

    // An empty "iv" still wants the parameter to be there.
    tbl_colines.set(b, col::colines::ih, str(), save::later);
    tbl_colines.set(b, col::colines::iv, str(), save::later);
    EXPECT_EQ(inbound(carrier, granted), a);
    EXPECT_EQ(inbound(carrier, granted, "sip:40@calls.example.com;line"), b);

    // Lines in use ("leg" other than empty or 0) are passed over; an
    // inbound-only line is never given to an outbound call.
    tbl_colines.set(b, col::colines::leg, str("0"), save::later);
    EXPECT_EQ(outbound(carrier, alice, granted), b);
    tbl_colines.set(b, col::colines::leg, str("7"), save::later);
    EXPECT_EQ(outbound(carrier, alice, granted), 0);
    EXPECT_FALSE(granted);
    EXPECT_EQ(inbound(carrier, granted), a);
    tbl_colines.set(a, col::colines::type, str("o"), save::later);
    EXPECT_EQ(inbound(carrier, granted), 0);
    EXPECT_FALSE(granted);
}

TEST_F(co_line_choice_test, a_seized_line_is_kept_for_its_account_even_through_another_trunk)
{
    const int mine = line(backup, "m");
    const int first = line(carrier, "c1");
    const int second = line(carrier, "c2");
    seize(mine, alice, 10);
    seize(first, bob, 59);

    bool granted = false;
    EXPECT_EQ(outbound(carrier, alice, granted), mine);
    EXPECT_TRUE(granted);
    // Bob's seize keeps c1 from others and from inbound calls.
    EXPECT_EQ(outbound(carrier, sales, granted), second);
    EXPECT_EQ(inbound(carrier, granted), second);
    EXPECT_EQ(outbound(carrier, bob, granted), first);
    EXPECT_EQ(cell(tbl_colines, first, col::colines::user), std::to_string(bob));

    // An expired seize is cleared on the way: its own account no longer
    // gets it first, and the line becomes free for anyone.
    seize(mine, alice, 61);
    seize(first, bob, 61);
    tbl_colines.set(second, col::colines::leg, str("7"), save::later);
    dialog_state_calls = dialog_state_record();
    EXPECT_EQ(outbound(carrier, alice, granted), first);
    EXPECT_TRUE(granted);
    for (int row : {mine, first}) {
        EXPECT_EQ(cell(tbl_colines, row, col::colines::user), "") << row;
        EXPECT_EQ(cell(tbl_colines, row, col::colines::ts), "") << row;
    }
    EXPECT_EQ(dialog_state_calls.accounts, (std::vector<int>{60, 61}));
}

TEST_F(co_line_choice_test, the_keep_alive_step_clears_seizes_older_than_the_timeout)
{
    const int held = line(carrier, "held");
    const int stale = line(carrier, "stale");
    const int blank = line(carrier, "blank");
    const int damaged = line(backup, "damaged");
    const int in_use = line(backup, "in_use");
    seize(held, alice, 60);
    seize(stale, bob, 61);
    tbl_colines.set(blank, col::colines::user, str(alice, 0), save::later);
    tbl_colines.set(damaged, col::colines::user, str(bob, 0), save::later);
    tbl_colines.set(damaged, col::colines::ts, str("1700000000.000"), save::later);
    tbl_colines.set(in_use, col::colines::leg, str("9"), save::later);
    tbl_colines.save_row(held, false);
    dialog_state_calls = dialog_state_record();

    process_co_lines();
    EXPECT_EQ(cell(tbl_colines, held, col::colines::user), std::to_string(alice));
    EXPECT_FALSE(cell(tbl_colines, held, col::colines::ts).empty());
    for (int row : {stale, blank, damaged}) {
        EXPECT_EQ(cell(tbl_colines, row, col::colines::user), "") << row;
        EXPECT_EQ(cell(tbl_colines, row, col::colines::ts), "") << row;
    }
    EXPECT_EQ(cell(tbl_colines, in_use, col::colines::leg), "9");
    // Only the lines whose seize ended relight their keys, in row order;
    // the change stays in memory.
    EXPECT_EQ(dialog_state_calls.accounts, (std::vector<int>{61, 62, 63}));
    EXPECT_TRUE(tbl_colines.is_dirty(stale));

    // A longer timeout keeps a seize that the default would end.
    ctrl_write_registry(setting::seize_timeout, str("120"), false);
    seize(stale, bob, 100);
    EXPECT_FALSE(check_co_line_seize(stale));
    ctrl_write_registry(setting::seize_timeout, str("60"), false);
    EXPECT_TRUE(check_co_line_seize(stale));

    // Clearing a seize leaves the leg alone and creates no row.
    tbl_colines.set(in_use, col::colines::user, str(alice, 0), save::later);
    clear_co_line_seize(in_use);
    EXPECT_EQ(cell(tbl_colines, in_use, col::colines::user), "");
    EXPECT_EQ(cell(tbl_colines, in_use, col::colines::leg), "9");
    clear_co_line_seize(in_use + 10);
    EXPECT_FALSE(tbl_colines.row_exists(in_use + 10));
}

TEST_F(co_line_choice_test, all_lines_busy_refuses_and_sends_the_trunks_busy_notice)
{
    const int a = line(carrier, "a");
    line(carrier, "b", "i");
    tbl_colines.set(a, col::colines::leg, str("7"), save::later);

    // Without "send_email" "true" the refusal is silent.
    bool granted = true;
    tbl_trunks.set(carrier, col::trunks::send_email, str("TRUE"), save::later);
    EXPECT_EQ(outbound(carrier, alice, granted), 0);
    EXPECT_FALSE(granted);
    EXPECT_EQ(event_mail_count("CO-line allocation failed on trunk carrier"), 0);

    tbl_trunks.set(carrier, col::trunks::send_email, str("true"), save::later);
    clear_log();
    EXPECT_EQ(outbound(carrier, alice, granted), 0);
    EXPECT_FALSE(granted);
    EXPECT_EQ(event_mails(), std::vector<std::string>{"\"CO-line allocation failed on trunk carrier\": "
                                                      "All lines a b:i are busy. This is a notification email. Do "
                                                      "not reply.\r\n"});

    // A long list is wrapped at 72 columns.
    for (const char* name : {"line_three", "line_four", "line_five", "line_six", "line_seven"})
        tbl_colines.set(line(carrier, name, "o"), col::colines::leg, str("8"), save::later);
    hold_queued_mails();
    EXPECT_EQ(outbound(carrier, alice, granted), 0);
    EXPECT_FALSE(granted);
    EXPECT_EQ(event_mails(), std::vector<std::string>{"\"CO-line allocation failed on trunk carrier\": "
                                                      "All lines a b:i line_three:o line_four:o line_five:o line_six:o\r\n"
                                                      "line_seven:o are busy. This is a notification email. Do not "
                                                      "reply.\r\n"});
}

// The trunk has a (type "o") and c; the list "a:i b" keeps a as an inbound
// line, deletes c with its account and makes b.
TEST_F(co_line_choice_test, a_list_keeps_deletes_and_creates_the_trunks_lines)
{
    const int a = line(carrier, "a", "o");
    const int c = line(carrier, "c");
    const int other = line(backup, "c2");
    const int orphan = tbl_colines.new_row(false);
    tbl_colines.set(orphan, col::colines::trunk, str(carrier, 0), save::later);
    tbl_colines.set(orphan, col::colines::type, str("x"), save::later);
    web_session session = admin_session(domain);
    session.value(str("id")) = str(alice, 0);

    set_trunk_co_lines(carrier, str("a:i  b a:i"), session);

    EXPECT_EQ(cell(tbl_colines, a, col::colines::type), "i");
    EXPECT_FALSE(tbl_colines.row_exists(c));
    EXPECT_FALSE(tbl_users.row_exists(61));
    EXPECT_TRUE(tbl_colines.row_exists(other));
    // A line without an account is left as it is.
    EXPECT_EQ(cell(tbl_colines, orphan, col::colines::type), "x");
    EXPECT_EQ(text(colines_of(carrier)), "a:i b");
    const int b = tbl_colines.last();
    EXPECT_EQ(cell(tbl_colines, b, col::colines::trunk), "1");
    EXPECT_EQ(cell(tbl_colines, b, col::colines::type), "");
    EXPECT_FALSE(tbl_colines.is_dirty(b));
    EXPECT_FALSE(tbl_colines.is_dirty(a));
    // The session's account is not renamed into the new line's.
    EXPECT_EQ(text(get_account_name(alice)), "40");
    EXPECT_EQ(text(session.value(str("id"))), std::to_string(alice));
    for (const char* entry : {"CO-line a already exists", "Erasing CO-line a from the list",
                              "Deleting CO-line c (user = 61) from the system", "coline b is being created, size = 1"})
        EXPECT_TRUE(log_has(entry)) << entry;

    // A name that cannot be created stops the rest; an empty list deletes
    // every line of the trunk that has an account.
    set_trunk_co_lines(carrier, str("zz 41 a:i b"), session);
    EXPECT_TRUE(log_has("Could not create CO line 41"));
    EXPECT_EQ(text(colines_of(carrier)), "a:i b");
    set_trunk_co_lines(carrier, str(), session);
    EXPECT_EQ(text(colines_of(carrier)), "");
    EXPECT_FALSE(tbl_colines.row_exists(a));
    EXPECT_FALSE(tbl_colines.row_exists(b));
    EXPECT_TRUE(tbl_colines.row_exists(orphan));
    EXPECT_EQ(text(colines_of(backup)), "c2");
}
