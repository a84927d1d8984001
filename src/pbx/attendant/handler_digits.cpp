// What the keys typed on an auto attendant's menu mean so far: a menu
// option, the name-search trigger, a mailbox prefix, an extension complete
// by length, by "#" or because nothing longer can match; and dial by name.
// The answer is one letter (see evaluate_extension_digits in the header's
// section); the key input acts on it.
//
// Control half, ctrl_run_mutex held.
#include "core/format.h"
#include "core/text_util.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/attendant/name_search.h"
#include "pbx/extcall/dial_patterns.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/account/permissions.h"

namespace {

str attendant_cell(int attendant, const char* column) { return tbl_attendants.get(attendant, str(column)); }

str option_column(const char* stem, int n) { return format("%s%d", format_arg_cstr(stem), format_arg_int(n)); }

bool starts_with(const str& text, const str& prefix)
{
    return text.length() >= prefix.length() && text.left(prefix.length()) == prefix;
}

// A menu input is matched as a dial pattern when it holds a wildcard, an
// alternative or a class; a star counts only where it is no service key.
bool is_menu_pattern(const str& input, bool star_is_pattern)
{
    for (int i = 0; i < input.length(); i++) {
        const char c = char(input.at(i));
        if (c == 'x' || c == 'X' || c == '|' || c == '[' || c == ']' || (c == '*' && star_is_pattern))
            return true;
    }
    return false;
}

// Some alias of the domain begins with the digits.
bool alias_begins_with(int domain, const str& digits)
{
    return tbl_user_alias.exists_with_prefix(col::user_alias::domain, str(domain, 0), col::user_alias::name, digits);
}

const char keypad_of_letter[] = "22233344455566677778889999";

}  // namespace

str name_to_keypad_digits(const str& text)
{
    str out;
    out.reserve(text.length());
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z')
            out.append_char(keypad_of_letter[c - 'a']);
        else if (c == '0' || (c >= '2' && c <= '9'))
            out.append_char(c);
        else
            out.append_char('1');
    }
    return out;
}

void find_name_matches(int user, int domain, name_matches_map& matches, const str& digits)
{
    const str blanks(" \t\r\n");
    for (int account : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type,
                                                  str("extensions"))) {
        if (tbl_users.cell(account, col::users::visible) == "false")
            continue;
        // The names live in the account's own "extensions" row, which its
        // users "id" names: account and extension rows are numbered apart.
        const int row = tbl_users.cell(account, col::users::id).to_int();
        const str name = (tbl_extensions.get(row, col::extensions::first_name) + str(" ") +
                          tbl_extensions.get(row, col::extensions::display_name))
                             .trim(blanks);
        // The permissions are the same for every word: ask once, and only
        // when a word fits.
        int allowed = -1;
        for (const str& word : str_split(name, ' ')) {
            if (word.is_empty())
                continue;
            const str keys = name_to_keypad_digits(word.to_lower());
            if (!starts_with(keys, digits))
                continue;
            if (allowed < 0)
                allowed = check_usage_permission(account, user, str("call")) &&
                          !check_usage_permission(account, user, str("nolist"));
            if (allowed)
                matches[account] = keys;
        }
    }
}

void join_match_ids(str& out, const name_matches_map& matches)
{
    out.clear();
    for (const auto& [id, keys] : matches) {
        (void)keys;
        if (!out.is_empty())
            out.append_char(' ');
        out.append(str(id, 0));
    }
}

bool call_handler::may_dial(const str& digits)
{
    const int target = find_account(domain, digits);
    if (!is_extension(target))
        return true;
    return check_usage_permission(target, user, str("call"));
}

bool call_handler::match_menu_option(const str& input_column, const str& prompt_column, const str& code_column,
                                     char terminator, bool& partial, str& verdict)
{
    const str input = tbl_attendants.get(attendant, input_column);
    if (input.is_empty())
        return false;
    const str code = tbl_attendants.get(attendant, code_column);
    if (input == number) {
        if (!code.is_empty()) {
            number = normalize_dialed_number(domain, code);
            verdict = "r";
            return true;
        }
        if (tbl_attendants.cell(attendant, prompt_column) == "lang") {
            const str second = attendant_cell(attendant, "second_lang");
            const bool on_second = tbl_cobjs.get(call, col::cobjs::lang) == second;
            tbl_cobjs.set(call, col::cobjs::lang, on_second ? attendant_cell(attendant, "first_lang") : second,
                          save::now_and_notify);
            number.clear();
            verdict = "l";
            return true;
        }
    }
    if (is_menu_pattern(input, attendant_cell(attendant, "special_key") != "false")) {
        bool simple = false;
        str matched;
        dial_pattern_match(domain, input, number, simple, matched);
        if (!matched.is_empty()) {
            number = normalize_dialed_number(domain, dial_replacement_apply(matched, code, dial_variables()));
            verdict = "r";
            return true;
        }
    }
    if (terminator == '#' && input == number + str("#") && !code.is_empty()) {
        number = code;
        verdict = "r";
        return true;
    }
    if (starts_with(input, number))
        partial = true;
    return false;
}

str call_handler::evaluate_extension_digits(char terminator)
{
    account = 0;
    if (number.is_empty())
        return str();
    bool partial = false;
    const str trigger = attendant_cell(attendant, "name_trigger");
    if (trigger == number)
        return str("n");
    if (starts_with(trigger, number))
        partial = true;
    str verdict;
    for (int n = 0; n <= 9; n++)
        if (match_menu_option(option_column("input_", n), option_column("prompt_", n), option_column("code_", n),
                              terminator, partial, verdict))
            return verdict;

    const bool dialable = may_dial(number);
    const str prefix = tbl_domains.get(domain, col::domains::mb_prefix);
    const bool has_prefix =
        attendant_cell(attendant, "action").is_empty() && !prefix.is_empty() && starts_with(number, prefix);
    const str after_prefix = has_prefix ? number.substr_from(prefix.length()) : str();
    if (dialable && has_prefix) {
        if (!tbl_domains.cell(domain, col::domains::voicemail).is_empty()) {
            HANDLER_LOG(7, "Mailbox prefix ignored because external voicemail in use");
        } else {
            account = find_account(domain, after_prefix);
            if (is_extension(account))
                return str("m");
        }
    }

    const str completion = attendant_cell(attendant, "completion");
    if (completion.is_integer()) {
        const int needed = completion.to_int() + (has_prefix ? prefix.length() : 0);
        if (number.length() != needed)
            return str();
        if (dialable)
            account = find_account(domain, number);
        return partial ? str() : str("c");
    }
    if (completion == "pound") {
        if (terminator != '#')
            return str();
        if (dialable)
            account = find_account(domain, number);
        return str("c");
    }
    if (dialable) {
        account = find_account(domain, number);
        if (account != 0)
            return str("c");
    }
    if (has_prefix && alias_begins_with(domain, after_prefix))
        return str();
    if (!partial && !alias_begins_with(domain, number))
        return str("c");
    return str();
}

str call_handler::evaluate_name_digits(char key)
{
    if (attendant_cell(attendant, "name_trigger").to_lower() == "start") {
        const str kept = number;
        number = name_digits;
        bool partial = false;
        str verdict;
        for (int n = 0; n <= 9; n++)
            if (match_menu_option(option_column("input_", n), option_column("prompt_", n),
                                  option_column("code_", n), key, partial, verdict))
                return verdict;
        number = kept;
    }
    if (name_digits.length() < attendant_cell(attendant, "min_digits").to_int())
        return str();
    name_matches_map matches;
    find_name_matches(user, domain, matches, name_digits);
    if (matches.empty()) {
        account = 0;
        return str("c");
    }
    if (matches.size() == 1 && attendant_cell(attendant, "name_confirm") != "true") {
        account = matches.begin()->first;
        return str("c");
    }
    const str& first_keys = matches.begin()->second;
    for (const auto& [id, keys] : matches) {
        (void)id;
        if (keys != first_keys)
            return str();
    }
    join_match_ids(name_matches, matches);
    return str("s");
}
