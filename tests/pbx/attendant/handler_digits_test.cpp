// What the digits typed on an auto attendant's menu mean, and dial by name.
#include "keys_fixture.h"

#include "pbx/attendant/name_search.h"
#include "pbx/leg/leg_helpers.h"

namespace {

class handler_digits : public keys_test {
protected:
    struct verdict {
        std::string letter;
        std::string number;
        int account = 0;
    };
    // The extension-digit verdict for the typed number and the key.
    verdict extension_verdict(const char* typed, char key)
    {
        const int call = menu_call("wait_digits");
        call_handler h(call, 0);
        h.number = str(typed);
        verdict v;
        v.letter = text(h.evaluate_extension_digits(key));
        v.number = text(h.number);
        v.account = h.account;
        return v;
    }
    std::string normalized(const char* number) { return text(normalize_dialed_number(domain, str(number))); }
};

TEST_F(handler_digits, letters_map_to_their_keys_and_everything_else_to_one)
{
    const struct {
        const char* text;
        const char* digits;
    } rows[] = {
        {"Smith", "76484"},   {"O'Neil", "616345"}, {"abc xyz", "2221999"}, {"0189", "0189"},
        {"PQRS tuv", "77771888"}, {"\xC3\xA9", "11"},  {"", ""},              {"g-h.i", "41414"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(text(name_to_keypad_digits(str(r.text))), r.digits) << r.text;
}

TEST_F(handler_digits, match_ids_are_joined_in_ascending_order)
{
    str out("left over");
    join_match_ids(out, {});
    EXPECT_EQ(text(out), "");
    join_match_ids(out, {{31, str("7")}, {4, str("7")}, {12, str("76")}});
    EXPECT_EQ(text(out), "4 12 31");
}

TEST_F(handler_digits, name_search_finds_callable_listed_extensions_by_any_word)
{
    const int carol = extension(30, "42", "Sam", "Smithers");
    const int dave = extension(31, "43", "Dave", "Smith");
    const int erin = extension(32, "44", "Erin", "Smith");
    const int fred = extension(33, "45", "Fred", "Smith");
    const int gina = extension(34, "46", "Gina", "Smith");
    tbl_users.set(dave, col::users::visible, str("false"), save::later);
    tbl_users.set(erin, col::users::disabled, str("true"), save::later);
    grant(fred, "nolist", "public");
    grant(gina, "call", "specific");

    name_matches_map matches;
    find_name_matches(reception, domain, matches, str("7648"));
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(text(matches[alice]), "76484");
    EXPECT_EQ(text(matches[bob]), "76484");
    EXPECT_EQ(text(matches[carol]), "76484377");

    // "Sam" fits too, but the later word of the name stands.
    matches.clear();
    find_name_matches(reception, domain, matches, str("7"));
    EXPECT_EQ(text(matches[carol]), "76484377");

    matches.clear();
    find_name_matches(reception, domain, matches, str("266"));  // Anna
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches.begin()->first, alice);
}

// An account's names are those of the "extensions" row that its users "id"
// names, which need not be the account's own row number; every word of the
// name counts, however many blanks lie between.
TEST_F(handler_digits, name_search_reads_the_extension_row_the_account_names)
{
    const int hugo = extension(35, "47", "Zed", "Other");
    tbl_users.set(hugo, col::users::id, str(50, 0), save::later);
    name(50, "Hugo", "Smith");
    const int ivy = extension(36, "48", "Ivy  Joan", "Quinn");

    name_matches_map matches;
    find_name_matches(reception, domain, matches, str("76484"));
    EXPECT_EQ(text(matches[hugo]), "76484");
    matches.clear();
    find_name_matches(reception, domain, matches, str("933"));  // Zed: not this account's name
    EXPECT_TRUE(matches.empty());
    for (const char* digits : {"5626", "78466"}) {  // Joan, Quinn
        matches.clear();
        find_name_matches(reception, domain, matches, str(digits));
        ASSERT_EQ(matches.size(), 1u) << digits;
        EXPECT_EQ(matches.begin()->first, ivy) << digits;
    }
}

TEST_F(handler_digits, name_digit_verdicts)
{
    const struct {
        const char* typed;
        const char* confirm;
        const char* min_digits;
        const char* letter;
        int account;
        const char* matches;
    } rows[] = {
        {"76484", "", "", "s", 0, "20 21"},   // both Smith: the caller picks
        {"266", "", "", "c", alice, ""},      // one match
        {"266", "true", "", "s", 0, "20"},    // one match, confirmed by a key
        {"999", "", "", "c", 0, ""},          // nobody
        {"26", "", "3", "", 0, ""},           // not enough digits yet
        {"764", "", "", "", 0, ""},           // Smith and Smit differ
        {"7648", "", "", "", 0, ""},          // ... and still do
    };
    extension(30, "42", "Sue", "Smit");
    for (const auto& r : rows) {
        set_attendant("name_confirm", r.confirm);
        set_attendant("min_digits", r.min_digits);
        const int call = menu_call("search_name");
        call_handler h(call, 0);
        h.name_digits = str(r.typed);
        h.account = 77;
        EXPECT_EQ(text(h.evaluate_name_digits(r.typed[0])), r.letter) << r.typed;
        if (*r.letter == 'c') {
            EXPECT_EQ(h.account, r.account) << r.typed;
        }
        EXPECT_EQ(text(h.name_matches), r.matches) << r.typed;
    }
}

TEST_F(handler_digits, name_search_first_tries_the_menu_options)
{
    set_attendant("name_trigger", "Start");
    set_attendant("input_1", "1");
    set_attendant("code_1", "200");
    const int call = menu_call("search_name");
    call_handler h(call, 0);
    h.number = str("kept");
    h.name_digits = str("1");
    EXPECT_EQ(text(h.evaluate_name_digits('1')), "r");
    EXPECT_EQ(text(h.number), normalized("200"));

    h.number = str("kept");
    h.name_digits = str("266");
    EXPECT_EQ(text(h.evaluate_name_digits('6')), "c");
    EXPECT_EQ(text(h.number), "kept");
    EXPECT_EQ(h.account, alice);
}

TEST_F(handler_digits, extension_digit_verdicts)
{
    extension(30, "1234", "Carl", "Crane");
    struct cell {
        const char* column;
        const char* value;
    };
    const struct {
        std::vector<cell> attendant;
        std::vector<cell> domain;
        const char* typed;
        char key;
        const char* letter;
        const char* number;  // nullptr: as typed; "=...": exactly this, else in dialable form
        int account;
    } rows[] = {
        {{}, {}, "", '#', "", nullptr, 0},
        {{{"name_trigger", "9"}}, {}, "9", '9', "n", nullptr, 0},
        {{{"name_trigger", "99"}}, {}, "9", '9', "", nullptr, 0},
        {{{"input_1", "1"}, {"code_1", "200"}}, {}, "1", '1', "r", "200", 0},
        {{{"input_1", "12#"}, {"code_1", "200"}}, {}, "1", '1', "", nullptr, 0},
        {{{"input_1", "12#"}, {"code_1", "200"}}, {}, "12", '2', "", nullptr, 0},
        {{{"input_1", "12#"}, {"code_1", "200"}}, {}, "12", '#', "r", "=200", 0},
        // A star is part of the menu input only when it is no service key.
        {{{"special_key", "false"}, {"input_4", "*9"}, {"code_4", "300"}}, {}, "*", '*', "", nullptr, 0},
        {{{"special_key", "false"}, {"input_4", "*9"}, {"code_4", "300"}}, {}, "*9", '9', "r", "300", 0},
        // Completion by length counts the mailbox prefix.
        {{{"completion", "3"}}, {{"mb_prefix", "8"}}, "812", '2', "", nullptr, 0},
        {{{"completion", "3"}}, {{"mb_prefix", "8"}}, "8123", '3', "c", nullptr, 0},
        {{{"completion", "3"}, {"action", "mailbox"}}, {{"mb_prefix", "8"}}, "8123", '3', "", nullptr, 0},
        {{{"completion", "2"}}, {}, "40", '0', "c", nullptr, alice},
        {{{"completion", "2"}, {"name_trigger", "400"}}, {}, "40", '0', "", nullptr, alice},
        {{}, {{"mb_prefix", "8"}}, "840", '0', "m", nullptr, alice},
        {{}, {{"mb_prefix", "8"}, {"voicemail", "external"}}, "840", '0', "", nullptr, 0},
        {{{"completion", "pound"}}, {}, "40", '0', "", nullptr, 0},
        {{{"completion", "pound"}}, {}, "40", '#', "c", nullptr, alice},
        {{{"completion", "pound"}}, {}, "49", '#', "c", nullptr, 0},
        // Automatic completion.
        {{}, {}, "41", '1', "c", nullptr, bob},
        {{}, {}, "4", '4', "", nullptr, 0},
        {{}, {}, "12", '2', "", nullptr, 0},
        {{}, {}, "19", '9', "c", nullptr, 0},
    };
    for (const auto& r : rows) {
        tbl_attendants.clear();
        for (const char* column : {"mb_prefix", "voicemail"})
            tbl_domains.set(domain, str(column), str(), save::later);
        for (const cell& c : r.attendant)
            set_attendant(c.column, c.value);
        for (const cell& c : r.domain)
            tbl_domains.set(domain, str(c.column), str(c.value), save::later);
        const verdict v = extension_verdict(r.typed, r.key);
        const std::string what = std::string(r.typed) + " " + r.key;
        EXPECT_EQ(v.letter, r.letter) << what;
        const std::string number = !r.number ? std::string(r.typed)
                                   : *r.number == '=' ? std::string(r.number + 1)
                                                      : normalized(r.number);
        EXPECT_EQ(v.number, number) << what;
        EXPECT_EQ(v.account, r.account) << what;
    }
}

TEST_F(handler_digits, external_voicemail_ignores_the_mailbox_prefix_with_a_log_line)
{
    tbl_domains.set(domain, col::domains::mb_prefix, str("8"), save::later);
    tbl_domains.set(domain, col::domains::voicemail, str("external"), save::later);
    const int call = menu_call("wait_digits");
    call_handler h(call, 0);
    h.number = str("840");
    EXPECT_EQ(text(h.evaluate_extension_digits('0')), "");
    EXPECT_EQ(log_count("Call " + std::to_string(call) +
                        ": [Attendant 60] Mailbox prefix ignored because external voicemail in use"),
              1);
}

TEST_F(handler_digits, a_code_that_is_not_written_as_typed_keeps_the_pound_form_unchanged)
{
    set_attendant("input_1", "12#");
    set_attendant("code_1", "(212) 555-0100");
    EXPECT_EQ(extension_verdict("12", '#').number, "(212) 555-0100");
    set_attendant("input_1", "12");
    EXPECT_EQ(extension_verdict("12", '2').number, normalized("(212) 555-0100"));
}

TEST_F(handler_digits, an_extension_the_attendant_may_not_call_is_not_dialled)
{
    grant(bob, "call", "specific");
    set_attendant("completion", "2");
    const verdict v = extension_verdict("41", '1');
    EXPECT_EQ(v.letter, "c");
    EXPECT_EQ(v.account, 0);
    const verdict a = extension_verdict("40", '0');
    EXPECT_EQ(a.account, alice);
}

TEST_F(handler_digits, a_language_option_toggles_the_call_language)
{
    set_attendant("input_3", "3");
    set_attendant("prompt_3", "lang");
    set_attendant("first_lang", "en");
    set_attendant("second_lang", "de");
    const int call = menu_call("ask_extension");
    for (const char* expected : {"de", "en", "de"}) {
        call_handler h(call, 0);
        h.number = str("3");
        EXPECT_EQ(text(h.evaluate_extension_digits('3')), "l");
        EXPECT_EQ(text(h.number), "");
        EXPECT_EQ(cobj(call, col::cobjs::lang), expected);
    }
}

}  // namespace
