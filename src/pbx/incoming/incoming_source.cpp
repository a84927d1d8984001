#include "pbx/incoming/incoming_source.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/number/number_formats.h"
#include "pbx/number/number_styles.h"
#include "server/leg_incoming.h"
#include "sip/pattern.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

const str rule_of_empty_list("!(.*)!\\1!u!");

// The user part of a URI, the number of a "tel" URI.
str user_of(const name_addr& address)
{
    return address.get_uri().get_user_or_number();
}

// The account with its primary alias row.
account_alias with_primary_alias(int account)
{
    account_alias found;
    if (account > 0) {
        found.account = account;
        found.alias = tbl_users.cell(account, col::users::alias).to_int();
    }
    return found;
}

// The enabled account of the type in the domain with the lowest row.
int first_enabled(int domain, const char* type)
{
    const resultset rows =
        find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, str(type));
    for (int row : rows)
        return row;
    return 0;
}

// One word of the destination rules, cut at runs of its first byte.
struct trunk_rule {
    str pattern, replacement, flags, fallback;
    bool is_rule = false;

    explicit trunk_rule(const str& word)
    {
        const unsigned char delimiter = word.at(0);
        str parts[4];
        const int n = word.length();
        int i = 0;
        for (int part = 0; part < 4; part++) {
            while (i < n && word.at(i) == delimiter)
                i++;
            const int start = i;
            while (i < n && word.at(i) != delimiter)
                i++;
            if (i == start)
                break;
            parts[part] = word.substr(start, i - start);
        }
        pattern = parts[0];
        replacement = parts[1];
        flags = parts[2].to_lower();
        fallback = parts[3];
        const bool plus_digits = word.at(0) == '+' && word.length() > 1 && word.substr_from(1).is_digits();
        is_rule = !plus_digits && word.length() > 3 && !pattern.is_empty() && !replacement.is_empty();
    }
    bool has(char flag) const { return flags.contains_char(flag); }
    // The rule as the matcher reads it, without the fallback name, which
    // would otherwise be read as flags.
    str text(const str& with_pattern, char delimiter) const
    {
        str out;
        out.append_char(delimiter);
        out.append(with_pattern);
        out.append_char(delimiter);
        out.append(replacement);
        out.append_char(delimiter);
        out.append(flags);
        return out;
    }
};

// The next blank-separated word from position at; empty at the end.
str next_word(const str& list, int& at)
{
    const int n = list.length();
    while (at < n && list.at(at) == ' ')
        at++;
    const int start = at;
    while (at < n && list.at(at) != ' ' && list.at(at) != '\r' && list.at(at) != '\n')
        at++;
    str word = list.substr(start, at - start);
    if (at < n && (list.at(at) == '\r' || list.at(at) == '\n'))
        at = n;
    return word;
}

void set_destination(trunk_destination& out, const str& number, const account_alias& found)
{
    out.number = number;
    out.account = found.account;
    out.alias = found.alias;
    out.domain = get_account_domain(found.account);
}

trunk_destination default_destination(int trunk, int domain, bool global, const name_addr& request_uri)
{
    trunk_destination out;
    const str dname = get_domain_name(domain);
    const str number = trunk_global_number(trunk, user_of(request_uri));
    PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Trying to find default destination for number %s",
                   format_arg_str(to_dialable_number(domain, number)));
    account_alias found = find_account_by_number(domain, number, false);
    if (found.account == 0 && global && number.at(0) == '+')
        found = find_account_any_domain(number, false);
    if (found.account == 0)
        found = with_primary_alias(find_account(domain, tbl_domains.get(domain, col::domains::defaa)));
    for (const char* type : {"hunts", "attendants", "extensions"}) {
        if (found.account == 0)
            found = with_primary_alias(first_enabled(domain, type));
    }
    if (found.account > 0) {
        PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Using default destination %s", format_arg_str(number));
        set_destination(out, number, found);
    } else if (tbl_trunks.cell(trunk, col::trunks::interoffice) == "true" && !number.is_empty()) {
        PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Using default interoffice destination %s", format_arg_str(number));
        out.number = number;
        out.domain = domain;
    } else {
        PBX_LOG_DOMAIN(fac_trunk, 8, domain, "User %s not found in the domain %s", format_arg_str(number),
                       format_arg_str(dname));
    }
    return out;
}

// The number a rule is matched against: the caller's or called number in
// global and then in the domain's dialable form.
str dialable_subject(int trunk, int domain, const str& number)
{
    return to_dialable_number(domain, trunk_global_number(trunk, number));
}

// A rule's result for a subject in the domain's dialable form, in global
// form again. It is read with the domain's codes, the ones that wrote the
// subject: a trunk of another country or area has codes of its own, and
// by them the domain's local or international dialling reads as another
// number (0012125550100 is no number in the USA, 123456 of Berlin is not
// one of Munich).
str from_dialable(int domain, const str& number)
{
    return to_global_number(domain, number);
}

void log_match(int domain, const str& subject, const str& pattern)
{
    PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Trying to match number %s with ERE %s", format_arg_str(subject),
                   format_arg_str(pattern));
}

// The longest subject the rule that keeps the whole number ("(.*)" to
// "\1", the list of an empty rule setting among them) is known to give
// back unchanged, far below the matcher's work limit.
constexpr int kept_whole_limit = 1024;

// The rule's result for the subject. The rule that keeps the whole number,
// most trunks' only one, gives back any subject that is not empty without
// the matcher; every other rule and subject go through it.
str substitute(const str& subject, const str& pattern, const trunk_rule& rule, char delimiter)
{
    if (pattern == "(.*)" && rule.replacement == "\\1" && !subject.is_empty() &&
        subject.length() <= kept_whole_limit)
        return subject;
    return pattern_substitute(subject, rule.text(pattern, delimiter));
}

}  // namespace

name_addr get_user_caller(const incoming_call_event& call)
{
    if (ctrl_registry_cell(setting::ext_field) == "from" || call.preferred_identity.is_empty())
        return call.from;
    return name_addr(call.preferred_identity);
}

name_addr get_trunk_caller(int trunk, const incoming_call_event& call, str& source)
{
    // Asked at the authentication and again for the call: the address is
    // made once, from the header the trunk names, and the source is one of
    // the constant words.
    const str& from_source = tbl_trunks.cell(trunk, col::trunks::from_source);
    // One copy of the address given back, and none made to change it.
    const auto shown = [&](const name_addr& caller) {
        name_addr out = caller;
        if (!call.display.is_empty())
            out.set_display_name(call.display);
        return out;
    };
    if (from_source == "pai" && !call.asserted_identity.is_empty()) {
        source = str_constant<"pai">();
        return shown(name_addr(call.asserted_identity));
    }
    if (from_source == "ppi" && !call.preferred_identity.is_empty()) {
        source = str_constant<"ppi">();
        return shown(name_addr(call.preferred_identity));
    }
    if (from_source == "rpi" && !call.remote_party_id.is_empty()) {
        // Remote-Party-ID carries its screening and privacy as header
        // parameters (party, privacy, screen); the caller is the address.
        const name_addr rpi(call.remote_party_id);
        name_addr caller;
        caller.set_display_name(rpi.get_display_name());
        caller.set_uri(rpi.get_uri());
        source = str_constant<"rpi">();
        return shown(std::move(caller));
    }
    source = str_constant<"from">();
    return shown(call.from);
}

int find_trunk_caller_account(int domain, const str& caller_user, int trunk, bool* by_cell_phone)
{
    if (by_cell_phone)
        *by_cell_phone = false;
    // The carrier writes its callers as its own country and area dial them:
    // a trunk with codes of its own reads them by those.
    const str global = to_global_number_trunk(domain, trunk, caller_user);
    if (global.at(0) == '+') {
        const bool trusted = tbl_domains.cell(domain, col::domains::trust_callerid) == "true";
        for (int row : tbl_cells.find_all(col::cells::number, global)) {
            const int account = tbl_cells.cell(row, col::cells::user).to_int();
            if (account > 0 && get_account_domain(account) == domain && trusted) {
                if (by_cell_phone)
                    *by_cell_phone = true;
                return account;
            }
        }
    }
    const str name = caller_user.at(0) == '+' ? caller_user.substr_from(1) : caller_user;
    const int account = find_account(domain, name);
    if (is_extension(account) && account_setting_view(account, "euse") == "teams" &&
        tbl_trunks.cell(trunk, col::trunks::teams).equals_nocase("true"))
        return account;
    return 0;
}

incoming_identity identify_trunk_call(int trunk, const incoming_call_event& call)
{
    incoming_identity id;
    id.trunk = trunk;
    if (tbl_trunks.cell(trunk, col::trunks::global).equals_nocase("true")) {
        id.domain = find_trunk_destination(trunk, name_addr(call.called_uri), call.to, call.from, call.diversion).domain;
        PBX_LOG_DOMAIN(fac_trunk, 8, id.domain, "Global trunk sends call into domain %s",
                       format_arg_str(get_domain_name(id.domain)));
    } else {
        id.domain = tbl_trunks.cell(trunk, col::trunks::domain).to_int();
    }
    id.caller = get_trunk_caller(trunk, call, id.source);
    id.user = find_trunk_caller_account(id.domain, user_of(id.caller), trunk, &id.caller_id_only);
    return id;
}

namespace {

incoming_identity identify_fields(const incoming_call_event& call)
{
    incoming_identity id;
    if (call.trunk == "lo") {
        const str to_user = user_of(call.to);
        int domain = 0;
        if (to_user.at(0) == '+')
            domain = get_account_domain(find_account_any_domain(to_user, false).account);
        else if ((domain = find_domain(call.called_uri.get_host())) == 0)
            return id;
        id.domain = domain;
        id.loopback = true;
        id.caller = call.from;
        id.source = "from";
        return id;
    }
    const int trunk = call.trunk.is_empty() ? 0 : call.trunk.to_int();
    const bool named_trunk = trunk > 0 && tbl_trunks.row_exists(trunk);
    if (named_trunk && !tbl_trunks.cell(trunk, col::trunks::aadr).is_empty())
        return identify_trunk_call(trunk, call);
    const name_addr caller = get_user_caller(call);
    const int domain = find_domain(caller.get_uri().get_host());
    const int account = domain > 0 ? find_account(domain, caller.get_uri().get_user()) : 0;
    if (account > 0 && is_extension(account)) {
        id.domain = domain;
        id.user = account;
        id.caller = caller;
        id.source = "extension";
        return id;
    }
    if (named_trunk)
        return identify_trunk_call(trunk, call);
    return id;
}

// The identity decided from the record as reported, with the caller shown
// taken from the record as it is now.
incoming_identity identify_as_reported(const incoming_call_event& reported, const incoming_call_event& call)
{
    incoming_identity id = identify_fields(reported);
    if (id.loopback) {
        id.caller = call.from;
    } else if (id.source == "extension") {
        id.caller = get_user_caller(call);
    } else if (id.trunk > 0) {
        str source;
        id.caller = get_trunk_caller(id.trunk, call, source);
    }
    return id;
}

}  // namespace

incoming_identity identify_incoming_call(const incoming_call_event& call)
{
    if (call.event.is_empty())
        return identify_fields(call);
    // Who calls is decided by the identities as the server half reported
    // them; a caller-ID lookup or the intake may since have rewritten the
    // record, and that changes only the caller that is shown. So a trunk
    // call never becomes an extension's call by a rewritten From.
    incoming_call_event reported;
    read_incoming_call_fields(call.event, reported);
    reported.display = call.display;
    return identify_as_reported(reported, call);
}

namespace {

// The check of a new INVITE and its intake a moment later identify the same
// caller from the same fields of the same port: the check's identity is
// kept with the fields it read and the change counts of the tables and
// settings behind them, and the intake takes it over while all of them are
// the same. A loopback call and a global trunk's call read more (the
// destination rules, the legs) and log: theirs is always worked out.
// Control half only, under ctrl_run_mutex.
struct kept_identity {
    bool usable = false;
    str port, trunk, from, preferred, asserted, rpi, display;
    uint64_t stamps[8] = {};
    // Handed over whole: the caller's address is neither copied nor moved.
    std::unique_ptr<incoming_identity> id;
};

kept_identity& last_identity()
{
    static kept_identity* const kept = new kept_identity;
    return *kept;
}

void take_stamps(uint64_t (&stamps)[8])
{
    stamps[0] = tbl_trunks.generation();
    stamps[1] = tbl_domains.generation();
    stamps[2] = tbl_domain_alias.generation();
    stamps[3] = tbl_users.generation();
    stamps[4] = tbl_user_alias.generation();
    stamps[5] = tbl_extensions.generation();
    stamps[6] = tbl_cells.generation();
    stamps[7] = registry_generation();
}

bool is_kept_for(const kept_identity& kept, const incoming_call_event& call)
{
    if (!kept.usable || kept.port != call.port || kept.trunk != call.trunk || kept.preferred != call.preferred_identity ||
        kept.asserted != call.asserted_identity || kept.rpi != call.remote_party_id || kept.display != call.display ||
        kept.from != call.from.get_text())
        return false;
    uint64_t now[8];
    take_stamps(now);
    for (int i = 0; i < 8; i++)
        if (kept.stamps[i] != now[i])
            return false;
    return true;
}

}  // namespace

std::unique_ptr<incoming_identity> take_checked_identity(const incoming_call_event& call)
{
    kept_identity& kept = last_identity();
    if (!is_kept_for(kept, call))
        return nullptr;
    kept.usable = false;
    return std::move(kept.id);
}

incoming_identity identify_reported_call(const incoming_call_event& call)
{
    // The record is the one reported: the caller shown is the one its
    // fields give, which identify_fields takes already.
    return identify_fields(call);
}

const incoming_identity& identify_checked_call(const incoming_call_event& call)
{
    kept_identity& kept = last_identity();
    // Made in its place: the identity is not moved into the slot.
    kept.usable = false;
    kept.id.reset(new incoming_identity(identify_fields(call)));
    const incoming_identity& id = *kept.id;
    // The loopback trunk's call is identified by its To and request URI,
    // which the kept fields do not hold, even where no domain is found.
    if (id.loopback || call.trunk == "lo" ||
        (id.trunk > 0 && tbl_trunks.cell(id.trunk, col::trunks::global).equals_nocase("true")))
        return id;
    kept.usable = true;
    kept.port = call.port;
    kept.trunk = call.trunk;
    kept.from = call.from.get_text();
    kept.preferred = call.preferred_identity;
    kept.asserted = call.asserted_identity;
    kept.rpi = call.remote_party_id;
    kept.display = call.display;
    take_stamps(kept.stamps);
    return id;
}

trunk_destination find_trunk_destination(int trunk, const name_addr& request_uri, const name_addr& to,
                                         const name_addr& from, const name_addr& diversion, const str* request_user)
{
    const int domain = tbl_trunks.cell(trunk, col::trunks::domain).to_int();
    const bool global = tbl_trunks.cell(trunk, col::trunks::global) == "true";
    const bool use_epid = tbl_trunks.cell(trunk, col::trunks::use_epid) == "true";
    const bool interoffice = tbl_trunks.cell(trunk, col::trunks::interoffice) == "true";
    str rules = tbl_trunks.get(trunk, col::trunks::dial_extension);
    if (rules == "!")
        return default_destination(trunk, domain, global, request_uri);
    // Most trunks have no rules of their own: the rule of the empty list is
    // taken apart once (control half only).
    const bool empty_list = rules.is_empty();
    if (empty_list)
        rules = rule_of_empty_list;
    static const trunk_rule* const empty_list_rule = new trunk_rule(rule_of_empty_list);
    trunk_destination out;
    int at = 0;
    for (;;) {
        const str word = next_word(rules, at);
        if (word.is_empty())
            return out;
        std::optional<trunk_rule> own_rule;
        const trunk_rule& rule = empty_list ? *empty_list_rule : own_rule.emplace(word);
        const char delimiter = char(word.at(0));
        str number, result;
        if (!rule.is_rule) {
            number = word;
            result = word;
        } else if (rule.has('t') || rule.has('f') || rule.has('i')) {
            const name_addr& header = rule.has('i') ? diversion : rule.has('t') ? to : from;
            str subject, pattern = rule.pattern;
            bool dialable = false;
            if (rule.has('n')) {
                subject = header.get_display_name();
                pattern = url_decode_form(rule.pattern);
            } else if (rule.has('d')) {
                subject = header.get_uri().get_host();
            } else {
                number = user_of(header);
                subject = dialable_subject(trunk, domain, number);
                dialable = true;
            }
            log_match(domain, subject, pattern);
            const str matched = substitute(subject, pattern, rule, delimiter);
            result = dialable ? from_dialable(domain, matched) : to_global_number_trunk(domain, trunk, matched);
        } else if (rule.has('c')) {
            const str legs(tbl_legs.count(col::legs::trunk, str(trunk, 0)), 0);
            result = pattern_substitute(legs, rule.text(rule.pattern, delimiter));
        } else {
            number = request_user != nullptr ? *request_user : user_of(request_uri);
            const str subject = dialable_subject(trunk, domain, number);
            log_match(domain, subject, rule.pattern);
            result = from_dialable(domain, substitute(subject, rule.pattern, rule, delimiter));
        }
        account_alias found;
        if (!result.is_empty()) {
            PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Send call to extension ERE returned %s", format_arg_str(result));
            if (use_epid) {
                PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Looking for EPID %s", format_arg_str(number));
                // An empty number names no endpoint (every account without
                // one would match), and a trunk of one domain reaches only
                // its own accounts unless it serves several.
                if (!number.is_empty()) {
                    for (int row : tbl_users.find_all(col::users::epid, number)) {
                        if (global || get_account_domain(row) == domain) {
                            found = with_primary_alias(row);
                            break;
                        }
                    }
                }
            }
            if (found.account == 0)
                found = find_account_by_number(domain, result, false);
            if (found.account == 0 && global)
                found = find_account_any_domain(to_global_number_trunk(domain, trunk, result), false);
        }
        if (found.account == 0 && !rule.fallback.is_empty()) {
            found = find_account_by_number(domain, rule.fallback, false);
            if (found.account == 0 && global)
                found = find_account_any_domain(to_global_number_trunk(domain, trunk, rule.fallback), false);
            if (found.account > 0)
                result = tbl_user_alias.get(found.alias, col::user_alias::name);
        }
        if (found.account > 0) {
            set_destination(out, result, found);
            return out;
        }
        if (interoffice && !result.is_empty()) {
            out.number = result;
            out.domain = domain;
            return out;
        }
        PBX_LOG_DOMAIN(fac_trunk, 8, domain, "User %s not found in domain %s", format_arg_str(result),
                       format_arg_str(get_domain_name(domain)));
    }
}
