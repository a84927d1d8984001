#include "pbx/caller/caller_presentation.h"

#include <iterator>
#include <utility>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/address_book.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/domain_files.h"
#include "pbx/number/number_formats.h"
#include "pbx/number/number_styles.h"
#include "pbx/account/phone_sessions.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

const str default_ringback("$t/ringback.wav");

str user_of(const name_addr& address)
{
    return address.get_uri().get_user_or_number();
}

void set_user_of(name_addr& address, const str& user)
{
    if (address.get_uri().get_scheme() == "tel")
        address.uri().set_host(user);
    else
        address.uri().set_user(user);
}

// Digits, with at most a leading "+".
bool is_number_text(const str& text)
{
    if (text.is_empty())
        return true;
    const str digits = text.at(0) == '+' ? text.substr_from(1) : text;
    return digits.is_digits();
}

// The number without the fill characters; the number as it came when it
// holds anything but digits and a leading "+".
str clean_number(const str& number)
{
    const str& fill = ctrl_registry_cell(setting::fill_chars);
    // Mostly digits alone: nothing to drop, nothing to copy. The fill
    // characters are mostly not set.
    const bool no_fill = fill.is_empty();
    bool plain = true;
    for (int i = 0; i < number.length() && plain; i++) {
        const char c = char(number.at(i));
        plain = ((c >= '0' && c <= '9') || (c == '+' && i == 0)) && (no_fill || !fill.contains_char(c));
    }
    if (plain)
        return number;
    str kept;
    for (int i = 0; i < number.length(); i++) {
        const char c = char(number.at(i));
        if (fill.contains_char(c))
            continue;
        if ((c >= '0' && c <= '9') || (c == '+' && kept.is_empty())) {
            kept.append_char(c);
            continue;
        }
        return number;
    }
    return kept.is_empty() ? number : kept;
}

// A name-addr whose display name, which can come from a caller, is always
// written quoted with its control bytes (CR and LF among them) dropped, so
// it can never end or split the header it is written into; plain is the
// address without a display name, printed straight behind it.
name_addr quoted_display_before(const str& display, const name_addr& plain)
{
    str text;
    if (has_printable_display_name(display)) {
        text.append(quote_display_name(display, true));
        text.append_char(' ');
    }
    plain.append_text(text);
    return name_addr(text);
}

// What quoted_display_before makes of the address of the URI "sip:"
// number "@" host, printed here at once: every incoming call normalizes its
// caller and callee, and the address is read back from this text only when
// a part of it is asked for.
name_addr quoted_address(const str& display, const str& number, const str& host)
{
    const str user = uri_escape(number, uri_user_chars);
    str text;
    text.reserve(display.length() + 8 + user.length() + host.length() + 8);
    if (has_printable_display_name(display)) {
        text.append(quote_display_name(display, true));
        text.append_char(' ');
    }
    text.append_cstr("<sip:");
    const int uri_from = text.length();
    if (!user.is_empty()) {
        text.append(user);
        text.append_char('@');
    }
    text.append(host);
    // A ">" (from a placeholder or a host cell) is escaped as the printer
    // of an address in brackets escapes it.
    if (text.substr_from(uri_from).contains_char('>')) {
        str escaped = text.left(uri_from);
        for (int i = uri_from; i < text.length(); i++) {
            if (text.at(i) == '>')
                escaped.append_cstr("%3E");
            else
                escaped.append_char(char(text.at(i)));
        }
        text = escaped;
    }
    text.append_char('>');
    return name_addr(text);
}

// The same for an address whose own display name gives way.
name_addr with_quoted_display(const name_addr& address, const str& display)
{
    name_addr plain = address;
    plain.set_display_name(str());
    return quoted_display_before(display, plain);
}

// A ring-back file name from a table cell: relative and without ".." or a
// NUL, so no cell names a file outside the working folder.
bool is_confined(const str& name)
{
    if (name.at(0) == '/' || name.contains_char('\0'))
        return false;
    for (int i = 0; i < name.length();) {
        int end = i;
        while (end < name.length() && name.at(end) != '/')
            end++;
        if (name.substr(i, end - i) == "..")
            return false;
        i = end + 1;
    }
    return true;
}

// The file a ring-back value of an account in the domain names, when it is
// there; "" otherwise. A stored audio file by its row is the domain's own or
// the system's (no domain): an administrator sees no other tenant's rows,
// and naming one by its number or its file plays nothing of it.
str ringback_candidate(const str& value, int domain)
{
    if (value.is_empty())
        return str();
    str name = value;
    if (value.is_digits()) {
        const int row = value.to_int();
        name = tbl_audiofiles.get(row, col::audiofiles::name);
        if (name.is_empty())
            return str();
        if (!is_audio_row_of_domain(row, domain)) {
            PBX_LOG(fac_app, 4, "Ring-back audio file %d refused: it belongs to another domain", format_arg_int(row));
            return str();
        }
    }
    if (!is_confined(name)) {
        PBX_LOG(fac_app, 4, "Ring-back file %s refused: not a relative name", format_arg_str(name));
        return str();
    }
    if (!is_file_of_domain(name, domain)) {
        PBX_LOG(fac_app, 4, "Ring-back file %s refused: it belongs to another domain", format_arg_str(name));
        return str();
    }
    return file_exists(name) ? name : str();
}

// Whether the address text made of the number reads back with the number as
// its user part as it stands: nothing in it is escaped or read otherwise.
bool reads_back_as_is(const str& number)
{
    for (int i = 0; i < number.length(); i++) {
        const char c = char(number.at(i));
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
                           c == '-' || c == '.' || c == '_' || c == '*';
        if (!plain)
            return false;
    }
    return true;
}

// Whether a host reads back from an address text as it stands: a name or
// an IPv4 address, nothing the URI reader takes apart or trims.
bool is_plain_host(const str& host)
{
    if (host.is_empty())
        return false;
    for (int i = 0; i < host.length(); i++) {
        const char c = char(host.at(i));
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
            return false;
    }
    return true;
}

// What normalize_caller_name_addr gives for a caller with this (not empty)
// user part and display name: nothing else of the address counts. user,
// when given, is the user part of the address made; as_printed, when given,
// tells whether its text is the one to_text would print of it.
// keepable, when given, tells whether the answer is made of the tables and
// settings that caller_normalizer watches alone, and wrote no log line that
// a repeated question would have to write again; extension, the row of
// "extensions" whose names it shows (0 for none).
name_addr normalized_caller(int domain, int trunk, str number, str display, str* user = nullptr,
                            bool* as_printed = nullptr, bool* keepable = nullptr, int* extension = nullptr)
{
    int shown_extension = 0;
    number = clean_number(number);
    const str outbound = tbl_domains.get(domain, col::domains::outbound_chars);
    if (!outbound.is_empty() && number.left(outbound.length()) == outbound)
        number = number.substr_from(outbound.length());
    bool keep = true;
    if (number.at(0) != '+') {
        // A number of up to five characters is never made global (nor
        // logged as one that could not be); a failed conversion logs.
        const bool short_number = number.length() <= 5;
        number = trunk > 0 ? trunk_global_number(trunk, number) : to_global_number(domain, number);
        keep = short_number || number.at(0) == '+';
    }

    const account_alias found = find_account_by_number(domain, number, false);
    if (found.account > 0) {
        display = tbl_user_alias.get(found.alias, col::user_alias::text);
        if (display.is_empty()) {
            // Another kind of account takes its name from a table of its own.
            if (is_extension(found.account))
                shown_extension = tbl_users.cell(found.account, col::users::id).to_int();
            else
                keep = false;
            display = format_display_name(found.account);
        }
    } else if (const int entry = find_adrbook_entry(domain, 0, number); entry > 0) {
        display = get_adrbook_display_name(entry);
    } else if (is_number_text(display)) {
        display = format_number_for_display(domain, number);
    }
    const str host = get_domain_name(domain);
    name_addr made = quoted_address(display, number, host);
    const bool plain = reads_back_as_is(number);
    if (user != nullptr)
        *user = plain ? number : user_of(made);
    // The display name is written as the printer writes a quoted one; the
    // URI reads back part for part when neither holds an escape or a blank.
    if (as_printed != nullptr)
        *as_printed = plain && is_plain_host(host);
    if (keepable != nullptr)
        *keepable = keep;
    if (extension != nullptr)
        *extension = shown_extension;
    return made;
}

// The last answers of caller_normalizer, kept while the tables and settings
// that normalized_caller reads are unchanged. "extensions" changes with
// every call (its counts): an answer that shows an extension's names stands
// while those two cells are the same. Control half only, under
// ctrl_run_mutex.
class normalized_memory {
public:
    using entry = caller_normalizer::answer;
    const entry* find(int domain, int trunk, const str& number, const str& display)
    {
        if (!current()) {
            count = 0;
            next = 0;
            return nullptr;
        }
        for (int i = 0; i < count; i++) {
            entry& e = kept[i];
            if (e.domain != domain || e.trunk != trunk || e.number != number || e.display != display)
                continue;
            if (names_stand(e))
                return &e;
            // Made anew and kept again by the caller.
            e.domain = -1;
            return nullptr;
        }
        return nullptr;
    }
    // After find, which brought the stamps up to date.
    void keep(entry&& answer)
    {
        kept[next] = std::move(answer);
        next = (next + 1) % kept_entries;
        if (count < kept_entries)
            count++;
    }

private:
    static bool names_stand(const entry& e)
    {
        return e.extension == 0 || (tbl_extensions.cell(e.extension, col::extensions::first_name) == e.first_name &&
                                    tbl_extensions.cell(e.extension, col::extensions::display_name) == e.last_name);
    }
    // Whether every stamp is as it was; if not, they are taken anew.
    bool current()
    {
        const uint64_t now[] = {tbl_domains.generation(),    tbl_trunks.generation(),  tbl_users.generation(),
                                tbl_user_alias.generation(), tbl_adrbook.generation(), registry_generation()};
        bool same = true;
        for (size_t i = 0; i < std::size(now); i++)
            if (stamps[i] != now[i]) {
                stamps[i] = now[i];
                same = false;
            }
        return same;
    }
    static constexpr int kept_entries = 4;
    uint64_t stamps[6] = {};
    entry kept[kept_entries];
    int count = 0;
    int next = 0;
};

}  // namespace

name_addr normalize_caller_name_addr(int domain, int trunk, const name_addr& caller)
{
    const str number = user_of(caller);
    if (number.is_empty())
        return caller;
    return normalized_caller(domain, trunk, number, caller.get_display_name());
}

name_addr caller_normalizer::normalize(int domain, int trunk, const name_addr& caller, str* user, bool* as_printed)
{
    const str number = user_of(caller);
    if (number.is_empty()) {
        if (user != nullptr)
            *user = str();
        if (as_printed != nullptr)
            *as_printed = false;
        return caller;
    }
    const str display = caller.get_display_name();
    static auto* const memory = new normalized_memory;
    if (const normalized_memory::entry* e = memory->find(domain, trunk, number, display)) {
        if (user != nullptr)
            *user = e->user;
        if (as_printed != nullptr)
            *as_printed = e->as_printed;
        return e->result;
    }
    for (const answer& e : step_only)
        if (e.domain == domain && e.trunk == trunk && e.number == number && e.display == display) {
            if (user != nullptr)
                *user = e.user;
            if (as_printed != nullptr)
                *as_printed = e.as_printed;
            return e.result;
        }
    str made_user;
    bool made_as_printed = false;
    bool keepable = false;
    int extension = 0;
    name_addr result =
        normalized_caller(domain, trunk, number, display, &made_user, &made_as_printed, &keepable, &extension);
    answer made{domain, trunk, number, display, result, made_user, made_as_printed, extension, str(), str()};
    if (extension != 0) {
        made.first_name = tbl_extensions.cell(extension, col::extensions::first_name);
        made.last_name = tbl_extensions.cell(extension, col::extensions::display_name);
    }
    if (keepable)
        memory->keep(std::move(made));
    else
        step_only.push_back(std::move(made));
    if (user != nullptr)
        *user = made_user;
    if (as_printed != nullptr)
        *as_printed = made_as_printed;
    return result;
}

name_addr apply_adrbook_name(int domain, int account, const name_addr& caller)
{
    // Only an extension sees its book: the caller's number is not read for
    // any other account.
    if (!is_extension(account))
        return caller;
    const str number = user_of(caller);
    if (number.is_empty())
        return caller;
    // A number that is dialable as it stands leaves the address as it came:
    // the caller of every call an extension is offered is looked up here.
    const str dialable = to_dialable_number(domain, number);
    const int entry = find_adrbook_entry(domain, account, number);
    if (dialable == number)
        return entry == 0 ? caller : with_quoted_display(caller, get_adrbook_display_name(entry));
    name_addr shown = caller;
    set_user_of(shown, dialable);
    if (entry == 0)
        return shown;
    return with_quoted_display(shown, get_adrbook_display_name(entry));
}

str get_caller_language(int domain, const str& number)
{
    if (number.at(0) == '+') {
        const str digits = number.substr_from(1);
        const str patterns = tbl_domains.get(domain, col::domains::lang_patterns);
        for (int i = 0;; i++) {
            const str entry = patterns.field(i, ' ');
            if (entry.is_empty())
                break;
            const int colon = entry.find_char(':');
            if (colon <= 0)
                continue;
            const str prefix = entry.left(colon);
            const str language = entry.substr_from(colon + 1);
            if (!language.is_empty() && digits.left(prefix.length()) == prefix)
                return language.to_lower();
        }
    }
    return tbl_domains.get(domain, col::domains::lang_audio);
}

str get_ringback_file(int account)
{
    const int domain = get_account_domain(account);
    // The busy ring-back only while the account is on another call.
    const bool on_call =
        account > 0 && !tbl_legs.find_all_2col(col::legs::ext, decimal_key(account), col::legs::state, str_constant<"connected">()).is_empty();
    if (on_call) {
        for (const str& value : {tbl_users.get(account, col::users::rb), tbl_domains.get(domain, col::domains::rbb)}) {
            const str file = ringback_candidate(value, domain);
            if (!file.is_empty())
                return file;
        }
    }
    for (const str& value : {tbl_users.get(account, col::users::rf), tbl_domains.get(domain, col::domains::rb)}) {
        const str file = ringback_candidate(value, domain);
        if (!file.is_empty())
            return file;
    }
    return default_ringback;
}
