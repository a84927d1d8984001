// The intake of an incoming call: may the caller call at all, who is an
// unknown caller, and how a trunk caller is classified (address book, spam
// screening) before the routing takes the call over.
#include "pbx/incoming/incoming_calls.h"

#include <cstdint>
#include <memory>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/address_book.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/incoming/incoming_routing.h"
#include "pbx/incoming/incoming_source.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registration_seams.h"
#include "system/registry.h"

incoming_calls_record incoming_calls_seen;

namespace {

// Numbers the rewritten unknown callers; never saved. Touched only under
// ctrl_run_mutex.
int64_t anonymous_counter = 1;

str user_of(const str& name_addr_text)
{
    if (name_addr_text.is_empty())
        return str();
    return name_addr(name_addr_text).get_uri().get_user_or_number();
}

// The account a trunk call is for, as the trunk's destination rules find
// it from the normalized parties.
int called_account_of_trunk_call(const incoming_call_event& call, const incoming_identity& id)
{
    const name_addr caller = normalize_caller_name_addr(id.domain, id.trunk, id.caller);
    const name_addr to = normalize_caller_name_addr(id.domain, id.trunk, call.to);
    const name_addr diversion = normalize_caller_name_addr(id.domain, id.trunk, call.diversion);
    const name_addr request = normalize_caller_name_addr(id.domain, id.trunk, name_addr(call.called_uri));
    const trunk_destination destination = find_trunk_destination(id.trunk, request, to, caller, diversion);
    return find_account_by_number(id.domain, destination.number, false).account;
}

// Whether any address book entry of the domain, whoever owns it, lists the
// number: without one no owner's entry is found either.
bool adrbook_may_list(int domain, const str& number)
{
    if (number.is_empty())
        return false;
    const str d(domain, 0);
    // By the constants themselves, not copies: each finds its column by its
    // place in the schema.
    for (const str* column : {&col::adrbook::number, &col::adrbook::mobile, &col::adrbook::fax})
        if (tbl_adrbook.find_first_2col(col::adrbook::domain, d, *column, number) > 0)
            return true;
    return false;
}

// Whether the destination rules' and number conversions' log lines would be
// written for this call, globally or in the call's or the trunk's domain.
bool trunk_destination_logged(const incoming_identity& id)
{
    if (is_log_enabled(fac_trunk, 8) || is_log_enabled(fac_general, 7))
        return true;
    const int trunk_domain = tbl_trunks.cell(id.trunk, col::trunks::domain).to_int();
    for (const int d : {id.domain, trunk_domain})
        if (d > 0 && (is_domain_log_enabled(fac_trunk, 8, d) || is_domain_log_enabled(fac_general, 7, d)))
            return true;
    return false;
}

bool may_place_calls(int user, const str& connection)
{
    const str& euse = account_setting_view(user, col::extensions::euse);
    if (euse == val::euse_mailbox || euse == val::euse_noreg)
        return false;
    if (euse == val::euse_app && !is_websocket_socket(connection))
        return false;
    return true;
}

// The header that identified the caller gets the new user part; the
// routing identifies the caller again from the record and sees it.
void write_caller_user(incoming_call_event& call, const str& source, const str& user)
{
    str* header = nullptr;
    if (source == "pai")
        header = &call.asserted_identity;
    else if (source == "ppi")
        header = &call.preferred_identity;
    else if (source == "rpi")
        header = &call.remote_party_id;
    if (header == nullptr) {
        sip_uri uri = call.from.get_uri();
        uri.set_user(user);
        call.from.set_uri(uri);
        return;
    }
    name_addr parsed(*header);
    sip_uri uri = parsed.get_uri();
    uri.set_user(user);
    parsed.set_uri(uri);
    *header = parsed.to_text();
}

str score_setting(int called, int domain, const str& column)
{
    str score;
    if (is_extension(called))
        score = get_account_setting(called, column);
    if (score.is_empty())
        score = tbl_domains.get(domain, column);
    return score;
}

void take_in(incoming_call_event& call, incoming_identity& id, bool identity_is_fresh);

}  // namespace

str rewrite_anonymous_user(const str& pattern, int64_t counter)
{
    const int n = pattern.length();
    const str value(counter, 0);
    str digits = str('0', n) + value;
    digits = digits.right(n);
    str out;
    for (int i = 0; i < n; i++) {
        const char c = char(pattern.at(i));
        out += (c == 'X' || c == 'x') ? char(digits.at(i)) : c;
    }
    return out;
}

int64_t next_anonymous_counter()
{
    return anonymous_counter;
}

void set_anonymous_counter(int64_t value)
{
    anonymous_counter = value;
}

void handle_incoming_call(const incoming_call_event& received)
{
    incoming_calls_seen.calls++;
    incoming_calls_seen.last_call_port = received.port;
    incoming_calls_seen.last_call_id = received.call_id;
    // The unknown caller's rewrite changes the record itself.
    incoming_call_event call = received;
    take_in_incoming_call(call, identify_incoming_call(call), true);
}

void handle_incoming_call(incoming_call_event&& received)
{
    incoming_calls_seen.calls++;
    incoming_calls_seen.last_call_port = received.port;
    incoming_calls_seen.last_call_id = received.call_id;
    // The record is given up by the caller: the unknown caller's rewrite
    // changes it in place, without a copy of its own. The check of the
    // INVITE has mostly identified its caller already.
    if (std::unique_ptr<incoming_identity> checked = take_checked_identity(received)) {
        take_in(received, *checked, true);
        return;
    }
    take_in_incoming_call(received, identify_reported_call(received), true);
}

void take_in_incoming_call(incoming_call_event& call, incoming_identity identity, bool identity_is_fresh)
{
    take_in(call, identity, identity_is_fresh);
}

namespace {

// The intake itself. The identity is the intake's to change (the unknown
// caller's rewrite): it is handed in, neither copied nor moved.
void take_in(incoming_call_event& call, incoming_identity& id, bool identity_is_fresh)
{
    // Every way on but the unknown caller's rewrite leaves the record and
    // the identity as they are.
    const auto route = identity_is_fresh ? route_identified_call : process_identified_call;
    if (id.domain == 0) {
        PBX_LOG(fac_general, 5,
                "Port %s: Received incoming call without trunk information and user has not been found",
                format_arg_str(call.port));
        answer_incoming_port(call.port, 404, str_constant<"Not Found">());
        return;
    }
    if (id.trunk == 0 && id.user != 0 && !may_place_calls(id.user, call.connection)) {
        PBX_LOG_DOMAIN(fac_app, 5, id.domain, "User %s is not allowed to place an outbound call",
                       format_arg_str(get_account_name(id.user)));
        answer_incoming_port(call.port, 403, str_constant<"Forbidden">());
        return;
    }

    // The script's numbers count only as a pair. The dialled number is
    // read only by the spam look-up: it is worked out there.
    str did, ani;
    bool numbers_from_script = false;
    if (id.trunk != 0 && !tbl_trunks.cell(id.trunk, col::trunks::code).is_empty()) {
        const std::vector<str> users = {
            call.called_uri.get_user_or_number(), call.to.get_uri().get_user_or_number(),
            call.from.get_uri().get_user_or_number(), user_of(call.asserted_identity),
            user_of(call.preferred_identity), user_of(call.remote_party_id),
        };
        str script_did, script_ani;
        if (hooks::script_trunk_number(id.trunk, users, script_did, script_ani) && !script_did.is_empty() &&
            !script_ani.is_empty()) {
            did = script_did;
            ani = script_ani;
            numbers_from_script = true;
        }
    }
    if (id.trunk != 0 && !numbers_from_script)
        ani = to_global_number_trunk(id.domain, id.trunk, id.caller.get_uri().get_user_or_number());
    const auto dialled = [&] {
        return id.trunk != 0 && !numbers_from_script
                   ? to_global_number_trunk(id.domain, id.trunk, call.to.get_uri().get_user_or_number())
                   : did;
    };

    if (is_unknown_destination(id.domain, id.caller)) {
        const str pattern = ctrl_read_registry(setting::rewrite_anonymous);
        if (!pattern.is_empty()) {
            const str user = rewrite_anonymous_user(pattern, anonymous_counter);
            anonymous_counter++;
            PBX_LOG(fac_general, 5, "Port %s: Reformat anonymous from %j to %j", format_arg_str(call.port),
                    format_arg_str(id.caller.get_uri().get_user_or_number()), format_arg_str(user));
            write_caller_user(call, id.source, user);
            sip_uri uri = id.caller.get_uri();
            uri.set_user(user);
            id.caller.set_uri(uri);
        }
        process_identified_call(call, id, str_constant<"anonymous">(), str());
        return;
    }

    if (id.trunk != 0) {
        // The called account only chooses among address book entries of the
        // caller's number, or the score of an unlisted caller below: the
        // routing works the destination out again, so this one is worked out
        // only when it can count, or when the lines it logs are wanted.
        int called = 0;
        bool called_known = false;
        auto called_account = [&] {
            if (!called_known) {
                called = called_account_of_trunk_call(call, id);
                called_known = true;
            }
            return called;
        };
        const int entry = adrbook_may_list(id.domain, ani) || trunk_destination_logged(id)
                              ? find_adrbook_entry(id.domain, called_account(), ani)
                              : 0;
        if (entry != 0) {
            str score = tbl_adrbook.get(entry, col::adrbook::type);
            if (score != "black" && score != "white") {
                score = score_setting(called_account(), id.domain, col::domains::score_found);
                if (score.is_empty())
                    score = str_constant<"adrbook">();
            }
            route(call, id, score, tbl_adrbook.get(entry, col::adrbook::melody));
            return;
        }
        if (tbl_domains.cell(id.domain, col::domains::spamreject) == "true") {
            const str provider = ctrl_read_registry(setting::spam_provider);
            if (provider == "adrbook") {
                route(call, id, score_setting(called_account(), id.domain, col::domains::score_not_found), str());
                return;
            }
            if (!provider.is_empty() && tbl_trunks.cell(id.trunk, col::trunks::spam) != "false" &&
                hooks::script_caller_id_lookup(id.domain, call.event, provider, call.called_uri.to_text(),
                                    call.from.get_display_name(), ani, call.to.get_display_name(), dialled()))
                return;
        }
    }
    route(call, id, str_constant<"0">(), str());
}

}  // namespace
