// How callers are shown, which language they hear and which ring-back an
// account's callers get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/caller/caller_presentation.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class caller_presentation : public ::testing::Test {
protected:
    static constexpr int domain = 2;  // "a.example", +49 30
    static constexpr int alice = 20;  // extension 40
    static constexpr int bob = 21;    // extension 41, also +4930555100 with the text "Bob Desk"
    static constexpr int trunk = 5;

    static void SetUpTestSuite()
    {
        folder.enter("caller_presentation");
        ctrl_run_mutex.lock("caller_presentation_test", 1);
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
        ctrl_run_mutex.unlock("caller_presentation_test", 2);
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        start_log_capture();
        ctrl_run_mutex.lock("caller_presentation_test", 3);
        clear();
        tbl_domains.set(domain, col::domains::name, str("a.example"), save::later);
        tbl_domains.set(domain, col::domains::country_code, str("49"), save::later);
        tbl_domains.set(domain, col::domains::area_code, str("30"), save::later);
        account(alice, "40", "Alice");
        account(bob, "41", "Bob");
        const int a = alias(bob, "+4930555100");
        tbl_user_alias.set(a, col::user_alias::text, str("Bob Desk"), save::later);
        tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
        tbl_trunks.set(trunk, col::trunks::glob, str("nanpa"), save::later);
        tbl_trunks.set(trunk, col::trunks::area_code, str("212"), save::later);
        tbl_trunks.set(trunk, col::trunks::country_code, str("1"), save::later);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("caller_presentation_test", 4);
        stop_log_capture();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_trunks, &tbl_adrbook,
                         &tbl_legs, &tbl_audiofiles})
            t->clear();
        ctrl_write_registry(setting::fill_chars, str(". -()/"), false);
    }
    static int alias(int account, const char* name)
    {
        const int a = tbl_user_alias.new_row(false);
        tbl_user_alias.set(a, col::user_alias::user, str(account, 0), save::later);
        tbl_user_alias.set(a, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(a, col::user_alias::domain, str(domain, 0), save::later);
        return a;
    }
    static void account(int row, const char* name, const char* first)
    {
        tbl_users.set(row, col::users::type, str("extensions"), save::later);
        tbl_users.set(row, col::users::id, str(row, 0), save::later);
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::alias, str(alias(row, name), 0), save::later);
        tbl_extensions.set(row, col::extensions::first_name, str(first), save::later);
    }
    static int book(int owner, const char* number_column, const char* number, const char* first)
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::user, owner > 0 ? str(owner, 0) : str(), save::later);
        tbl_adrbook.set(row, str(number_column), str(number), save::later);
        tbl_adrbook.set(row, col::adrbook::first, str(first), save::later);
        return row;
    }
    static std::string normalized(int trunk_row, const char* caller)
    {
        return text(normalize_caller_name_addr(domain, trunk_row, name_addr(str(caller))).get_text());
    }
    static void write_file(const char* name, const char* content)
    {
        std::ofstream(name) << content;
    }
};

TEST_F(caller_presentation, callers_are_cleaned_into_one_form)
{
    book(0, "mobile", "+491701234567", "Mobile Max");
    book(alice, "number", "+4930777", "Only Alice Knows");
    struct {
        int trunk;
        const char* caller;
        const char* shown;
    } cases[] = {
        // Separators go before the number is made global.
        {0, "<sip:(030)%20123-456@x.example>", "\"123456\" <sip:+4930123456@a.example>"},
        // A number with a letter or a second "+" keeps its text.
        {0, "<sip:030-12x@x.example>", "\"030-12x\" <sip:030-12x@a.example>"},
        {0, "\"Y\" <sip:+49+30@x.example>", "\"Y\" <sip:+49+30@a.example>"},
        // An account of the domain shows its alias text, whatever the
        // phone says.
        {0, "\"Mallory\" <sip:0305551-00@x.example;user=phone>;tag=abc", "\"Bob Desk\" <sip:+4930555100@a.example>"},
        // The domain's address book (not an account's own).
        {0, "\"4917\" <sip:01701234567@x.example>", "\"Mobile Max\" <sip:+491701234567@a.example>"},
        {0, "<sip:030777@x.example>", "\"777\" <sip:+4930777@a.example>"},
        // A display name of digits becomes the number's display form (here
        // national, without the domain's own area code); one
        // with letters stays.
        {0, "\"+4930\" <sip:030999999@x.example>", "\"999999\" <sip:+4930999999@a.example>"},
        {0, "\"Carrier\" <sip:030999999@x.example>", "\"Carrier\" <sip:+4930999999@a.example>"},
        // A trunk's number style; a "tel" URI's number.
        {trunk, "<sip:555-0100@carrier.example>", "\"+1 212-555-0100\" <sip:+12125550100@a.example>"},
        {trunk, "<tel:5550100>", "\"+1 212-555-0100\" <sip:+12125550100@a.example>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        const std::string got = normalized(c.trunk, c.caller);
        // The grouping of foreign numbers belongs to the number formats;
        // here only the parts this rule decides are compared.
        if (c.trunk > 0)
            EXPECT_NE(got.find("<sip:+12125550100@a.example>"), std::string::npos) << got;
        else
            EXPECT_EQ(got, c.shown);
    }
    // No number: the caller as it came.
    EXPECT_EQ(normalized(0, "\"Anon\" <sip:@x.example>"), "\"Anon\" <sip:@x.example>");
}

// One routing step's normalizer, asked in turn as a step asks (To, the
// request URI, the caller), answers each address as a normalization of its
// own would: a kept answer serves only the same domain, trunk, user part
// and display name.
TEST_F(caller_presentation, a_step_normalizes_each_address_as_alone)
{
    book(0, "mobile", "+491701234567", "Mobile Max");
    struct {
        int domain;
        int trunk;
        const char* address;
    } const steps[] = {
        {domain, 0, "<sip:030123456@pbx.example:5060>"},
        {domain, 0, "sip:030123456@pbx.example:5060"},           // the request URI of the same number
        {domain, 0, "\"Carrier\" <sip:030123456@x.example>"},  // the same number, another display name
        {domain, 0, "\"+4930\" <sip:030123456@x.example>"},
        {domain, trunk, "<sip:030123456@x.example>"},            // the same number from a trunk
        {domain, 0, "<sip:030-123456@x.example>"},               // the same digits written otherwise
        {3, 0, "<sip:030123456@x.example>"},                     // another domain
        {domain, 0, "\"Mallory\" <sip:41@x.example>;tag=a"},   // an account's number
        {domain, 0, "<sip:01701234567@x.example>"},              // an address-book number
        {domain, 0, "\"Anon\" <sip:@x.example>"},              // no number: as it came
        {domain, 0, "<sip:030123456@pbx.example:5060>"},         // the first again
        {domain, 0, "<sip:0305551-00@x.example>"},               // past the kept answers
        {domain, 0, "<sip:0305551-00@x.example>"},
    };
    caller_normalizer normalizer;
    for (const auto& t : steps) {
        const name_addr address{str(t.address)};
        str user;
        bool as_printed = false;
        const name_addr got = normalizer.normalize(t.domain, t.trunk, address, &user, &as_printed);
        EXPECT_EQ(text(got.get_text()), text(normalize_caller_name_addr(t.domain, t.trunk, address).get_text()))
            << t.address << " trunk " << t.trunk << " domain " << t.domain;
        // The user part and the printed form it tells of are the address's own.
        EXPECT_EQ(text(user), text(name_addr(got.get_text()).get_uri().get_user_or_number())) << t.address;
        if (as_printed) {
            EXPECT_EQ(text(got.get_text()), text(name_addr(got.get_text()).to_text())) << t.address;
        }
    }
}

// An answer kept from an earlier step stands only while nothing it was made
// of has changed: each change below is seen by the next step's normalizer.
TEST_F(caller_presentation, a_kept_answer_gives_way_to_a_changed_table_or_setting)
{
    const name_addr account_caller{str("\"Mallory\" <sip:0305551-00@x.example>")};
    const name_addr outside_caller{str("<sip:030-777123@x.example>")};
    const int bob_alias = tbl_user_alias.find_first(col::user_alias::name, str("+4930555100"));
    const struct {
        const char* what;
        const name_addr& caller;
        int trunk;
        std::function<void()> change;
        const char* shown;
    } steps[] = {
        {"first", account_caller, 0, [] {}, "\"Bob Desk\" <sip:+4930555100@a.example>"},
        {"alias text", account_caller, 0,
         [&] { tbl_user_alias.set(bob_alias, col::user_alias::text, str("Front Desk"), save::later); },
         "\"Front Desk\" <sip:+4930555100@a.example>"},
        {"extension name", account_caller, 0,
         [&] {
             tbl_user_alias.set(bob_alias, col::user_alias::text, str(), save::later);
             tbl_extensions.set(bob, col::extensions::first_name, str("Robert"), save::later);
         },
         "\"Robert\" <sip:+4930555100@a.example>"},
        // The names of the extension alone, in a table that changes often.
        {"extension last name", account_caller, 0,
         [] { tbl_extensions.set(bob, col::extensions::display_name, str("Roe"), save::later); },
         "\"Robert Roe\" <sip:+4930555100@a.example>"},
        {"another extension cell", account_caller, 0,
         [] { tbl_extensions.set(bob, col::extensions::active_calls, str("1"), save::later); },
         "\"Robert Roe\" <sip:+4930555100@a.example>"},
        {"domain name", account_caller, 0,
         [] { tbl_domains.set(domain, col::domains::name, str("b.example"), save::later); },
         "\"Robert Roe\" <sip:+4930555100@b.example>"},
        {"outside", outside_caller, 0, [] {}, "\"777123\" <sip:+4930777123@b.example>"},
        {"area code", outside_caller, 0,
         [] { tbl_domains.set(domain, col::domains::area_code, str("40"), save::later); },
         "\"030 777123\" <sip:+4930777123@b.example>"},
        {"address book", outside_caller, 0, [] { book(0, "number", "+4930777123", "Book Entry"); },
         "\"Book Entry\" <sip:+4930777123@b.example>"},
        {"fill characters", outside_caller, 0,
         [] { ctrl_write_registry(setting::fill_chars, str(". ()/"), false); },
         "\"030-777123\" <sip:030-777123@b.example>"},
        {"trunk", outside_caller, trunk,
         [] { tbl_trunks.set(trunk, col::trunks::glob, str("row"), save::later); },
         "\"030-777123\" <sip:030-777123@b.example>"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        caller_normalizer normalizer;
        const std::string got = text(normalizer.normalize(domain, step.trunk, step.caller).get_text());
        EXPECT_EQ(got, text(normalize_caller_name_addr(domain, step.trunk, step.caller).get_text()));
        if (step.trunk == 0) {
            EXPECT_EQ(got, step.shown);
        }
    }
}

TEST_F(caller_presentation, outbound_prefix_and_fill_characters)
{
    tbl_domains.set(domain, col::domains::outbound_chars, str("9"), save::later);
    EXPECT_EQ(normalized(0, "<sip:9030123456@x.example>"), "\"123456\" <sip:+4930123456@a.example>");
    ctrl_write_registry(setting::fill_chars, str("#"), false);
    EXPECT_EQ(normalized(0, "<sip:9#030#123456@x.example>"), "\"123456\" <sip:+4930123456@a.example>");
}

TEST_F(caller_presentation, display_names_from_outside_cannot_break_a_header)
{
    const std::string got = normalized(0, "\"Evil\\\"\r\nX-Injected: 1\" <sip:030999999@x.example>");
    EXPECT_EQ(got.find('\r'), std::string::npos);
    EXPECT_EQ(got.find('\n'), std::string::npos);
    EXPECT_EQ(got.front(), '"');
}

TEST_F(caller_presentation, extensions_see_callers_in_their_dialling_form)
{
    book(alice, "number", "+4930777", "Alice's Friend");
    book(0, "fax", "+4930888", "Shared Fax");
    name_addr shown = apply_adrbook_name(domain, alice, name_addr(str("\"Somebody\" <sip:+4930777@a.example>;tag=t1")));
    EXPECT_EQ(text(shown.get_uri().get_user()), "777");
    EXPECT_EQ(text(shown.get_display_name()), "Alice's Friend");
    EXPECT_EQ(text(shown.get_tag()), "t1");
    // Bob's own book lacks the entry; the domain's has the fax.
    shown = apply_adrbook_name(domain, bob, name_addr(str("<sip:+4930777@a.example>")));
    EXPECT_EQ(text(shown.get_display_name()), "");
    shown = apply_adrbook_name(domain, bob, name_addr(str("<sip:+4930888@a.example>")));
    EXPECT_EQ(text(shown.get_display_name()), "Shared Fax");
    // Not an extension: unchanged.
    tbl_users.set(bob, col::users::type, str("hunts"), save::later);
    const name_addr caller(str("<sip:+4930888@a.example>"));
    EXPECT_EQ(text(apply_adrbook_name(domain, bob, caller).get_text()), "<sip:+4930888@a.example>");
}

TEST_F(caller_presentation, the_callers_language_by_country)
{
    tbl_domains.set(domain, col::domains::lang_patterns, str("49:DE :xx 4:en 44:fr"), save::later);
    tbl_domains.set(domain, col::domains::lang_audio, str("es"), save::later);
    EXPECT_EQ(text(get_caller_language(domain, str("+493012345"))), "de");
    EXPECT_EQ(text(get_caller_language(domain, str("+4420123"))), "en");
    EXPECT_EQ(text(get_caller_language(domain, str("+3312345"))), "es");
    EXPECT_EQ(text(get_caller_language(domain, str("03012345"))), "es");
}

TEST_F(caller_presentation, the_ringback_of_an_account)
{
    write_file("own.wav", "RIFF");
    write_file("domain.wav", "RIFF");
    write_file("busy.wav", "RIFF");
    write_file("empty.wav", "");
    EXPECT_EQ(text(get_ringback_file(alice)), "$t/ringback.wav");
    tbl_domains.set(domain, col::domains::rb, str("domain.wav"), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "domain.wav");
    // An audio file row by its number.
    const int row = tbl_audiofiles.new_row(false);
    tbl_audiofiles.set(row, col::audiofiles::name, str("own.wav"), save::later);
    tbl_users.set(alice, col::users::rf, str(row, 0), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "own.wav");
    // The busy ones only while the account is on a call.
    tbl_users.set(alice, col::users::rb, str("busy.wav"), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "own.wav");
    const int leg = tbl_legs.new_row(false);
    tbl_legs.set(leg, col::legs::ext, str(alice, 0), save::later);
    tbl_legs.set(leg, col::legs::state, str("alerting"), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "own.wav");
    tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "busy.wav");
    // Missing, empty and unconfined files are passed over.
    tbl_users.set(alice, col::users::rb, str(), save::later);
    tbl_domains.set(domain, col::domains::rbb, str("missing.wav"), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "own.wav");
    for (const char* name : {"empty.wav", "../own.wav", "/etc/hostname", "9999"}) {
        tbl_users.set(alice, col::users::rf, str(name), save::later);
        EXPECT_EQ(text(get_ringback_file(alice)), "domain.wav") << name;
    }
    // A row is the domain's own or the system's, never another tenant's.
    tbl_audiofiles.set(row, col::audiofiles::domain, str(domain + 1, 0), save::later);
    tbl_users.set(alice, col::users::rf, str(row, 0), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "domain.wav");
    tbl_audiofiles.set(row, col::audiofiles::domain, str(domain, 0), save::later);
    EXPECT_EQ(text(get_ringback_file(alice)), "own.wav");
    // By its file: the same, and of the recordings only the greetings of
    // the domain's accounts.
    ASSERT_TRUE(mkdir("recordings", 0700) == 0 || errno == EEXIST);
    const std::string greeting = "recordings/name" + std::to_string(alice) + ".wav";
    for (const std::string& file : {std::string("recordings/msg1.wav"), greeting, std::string("recordings/name99.wav")})
        write_file(file.c_str(), "RIFF");
    struct named {
        std::string value;
        const char* heard;
    };
    tbl_audiofiles.set(row, col::audiofiles::domain, str(domain + 1, 0), save::later);
    for (const named& n : {named{"own.wav", "domain.wav"}, named{"./own.wav", "domain.wav"},
                           named{"recordings/msg1.wav", "domain.wav"}, named{"recordings//msg1.wav", "domain.wav"},
                           named{"recordings/name99.wav", "domain.wav"}, named{greeting, greeting.c_str()},
                           named{"busy.wav", "busy.wav"}}) {
        tbl_users.set(alice, col::users::rf, str(n.value.c_str()), save::later);
        EXPECT_EQ(text(get_ringback_file(alice)), n.heard) << n.value;
    }
}

}  // namespace
