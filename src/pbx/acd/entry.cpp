// Queue entry: the admission of a call (spam, queue limit, night service,
// address book and client matter code, timers, greeting), requeueing,
// redirects out of the queue, failed attempts of placed calls, and where
// the queue's announcements are found.
#include "core/codec.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/billing/client_matter_codes.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/registrar/temporary_contacts.h"
#include "net/sip/name_addr.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

bool is_srvflag_account(int account)
{
    return account > 0 && tbl_users.get(account, col::users::type) == "srvflags";
}

}  // namespace

str acd_announcement_path(int acd, const str& index)
{
    return format("recordings/acd%s_%d.wav", format_arg_str(index), format_arg_int(acd));
}

str acd_announcement_path_for_field(int acd, const str& field)
{
    if (field.left(7) != "wavfile")
        return str();
    const str rest = field.substr_from(7);
    if (!rest.is_integer())
        return str();
    return acd_announcement_path(acd, rest);
}

namespace {

bool is_bare_prompt(const str& name)
{
    if (name.is_empty() || name.at(0) == '.' || name.find(str("..")) >= 0)
        return false;
    for (int i = 0; i < name.length(); i++) {
        const char c = char(name.at(i));
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.';
        if (!fits)
            return false;
    }
    return true;
}

// An announcement cell as a play-list word: the queue's own recordings and
// the domain's audio files as they stand, a bare prompt name from the
// call's language folder. Anything else could name any file the process
// can read, and is refused.
str announcement_word(int domain, int row, const str& index, const str& file)
{
    const int acd = tbl_users.find_first_2col(col::users::type, str("acds"), col::users::id, decimal_key(row));
    for (int n = 0; n <= 9 && acd > 0; n++)
        if (file == acd_announcement_path(acd, str(n, 0)))
            return file;
    for (const int audio : tbl_audiofiles.find_all(col::audiofiles::domain, decimal_key(domain)))
        if (tbl_audiofiles.get(audio, col::audiofiles::name) == file)
            return file;
    if (is_bare_prompt(file))
        return file.right(4) == ".wav" ? "$a/" + file : "$a/" + file + ".wav";
    PBX_LOG_DOMAIN(fac_app, 4, domain, "[ACD %s] wavfile%s \"%s\" is neither its own recording nor a prompt name",
                   format_arg_str(get_account_name(acd)), format_arg_str(index), format_arg_str(file));
    return str();
}

}  // namespace

str acd_announcement_file(int domain, int row, const str& index)
{
    const str cell = tbl_acds.get(row, str("wavfile") + index);
    if (cell.is_empty())
        return str();
    const str file = announcement_word(domain, row, index, cell);
    if (file.is_empty())
        return str();
    const str flag = tbl_acds.get(row, str("flag") + index);
    if (flag.is_empty())
        return file;
    const int account = find_account(domain, flag);
    if (account <= 0)
        return file;
    return service_flag_state(account) == "true" ? str() : file;
}

void acd_call::acd_enqueue_call(int entry)
{
    const int row = acd_row();
    // 1. A fresh start in the queue.
    set_call_phase(call_id, str());
    disconnect_other_legs(call_id, leg_id, 486, str("Busy Here"));
    cancel_call_callbacks(call_id, false);
    set_call_state(call_id, str("idle"));
    acd_clear_cache(domain_id);
    outbound_entry = entry;
    color = str();

    // 2. Spam, judged only for callers that are not extensions.
    if (decimal_of(tbl_legs.get(leg_id, col::legs::ext)) == 0 && is_spam_call(call_id, acd_id, domain_id)) {
        const str destination = normalize_dialed_number(domain_id, tbl_acds.get(row, col::acds::acd_anonymous_dest));
        if (destination.is_empty()) {
            const name_addr from(tbl_cobjs.get(call_id, col::cobjs::from));
            const str number = to_global_number(domain_id, from.get_uri().get_user_or_number());
            ACD_CALL_LOG(5, "Caller %s is on black list, dropping the call", format_arg_str(number));
            send_blacklist_call_email(call_id, number, domain_id);
            hangup_call(call_id, 486, str("Number Blacklisted"), false);
            return;
        }
        ACD_CALL_LOG(7, "Call being redirected to %s because of SPAM detection", format_arg_str(destination));
        acd_push_event(acd_id, call_id, state, str("ra"));
        redirect(destination, str("ra"));
        return;
    }

    // 3.
    tbl_cobjs.set(call_id, col::cobjs::dialplan, str(get_account_dial_plan(acd_id), 0), save::later);
    tbl_cobjs.set(call_id, col::cobjs::ia, str(), save::later);
    tbl_cobjs.set(call_id, col::cobjs::sc, str("487"), save::now_and_notify);

    // 4. The queue limit at entry.
    const str action = tbl_acds.get(row, col::acds::max_call_action);
    const str maxcall = tbl_acds.get(row, col::acds::maxcall);
    if (!action.is_empty() && !maxcall.is_empty()) {
        const int64_t calls = tbl_cobjs.count(col::cobjs::iu, decimal_key(acd_id));
        const int64_t limit = maxcall.to_int64();
        if (calls > limit) {
            ACD_CALL_LOG(7, "Maximum calls %s reached, rejecting call", format_arg_str(str(limit, 0)));
            if (action == "reject") {
                tbl_cobjs.set(call_id, col::cobjs::tr, str("max"), save::now_and_notify);
                hangup_leg(call_id, leg_id, 486, str("Busy Here"));
            } else if (action == "play_audio") {
                tbl_cobjs.set(call_id, col::cobjs::tr, str("max"), save::now_and_notify);
                play(str("$a/pb_busy_callback.wav"), false);
                set_state(str("rejecting"));
            } else if (action == "redirect") {
                ACD_CALL_LOG(8, "Queue overflow redirect");
                const str destination = normalize_dialed_number(domain_id, tbl_acds.get(row, col::acds::max_call_dest));
                set_caller_id();
                acd_push_event(acd_id, call_id, state, str("max"));
                hand_on(destination);
            }
            return;
        }
    }

    // 5.
    const str contyp = tbl_acds.get(row, col::acds::contyp);
    if (contyp == "always" || contyp.is_empty())
        set_call_state(call_id, str("connected"));
    // 6.
    announce_progress = str();
    next_prompt = str();
    // 7.
    int priority = decimal_of(tbl_acds.get(row, col::acds::prio));
    if (priority < 1)
        priority = 1;
    tbl_cobjs.set(call_id, col::cobjs::priority, str(priority, 0), save::now_and_notify);
    ACD_CALL_LOG(6, "Set priority to %d", format_arg_int(priority));

    // 8. Night service.
    const std::vector<str> words = acd_split_blanks(tbl_acds.get(row, col::acds::flag));
    const std::vector<str> targets = acd_split_blanks(tbl_acds.get(row, col::acds::night));
    str night;
    for (size_t i = 0; i < words.size() && i < targets.size() && night.is_empty(); i++) {
        const str condition = words[i].to_lower();
        const str target = normalize_dialed_number(domain_id, targets[i]);
        if (condition.is_empty() || target.is_empty())
            continue;
        const char* line = nullptr;
        if (condition == "#l") {
            if (primary_agents_logged_out())
                line = "Primary agents are logged out. Send calls to %s";
        } else if (condition == "#r") {
            if (all_agents_unregistered())
                line = "All agents are unregistered. Send calls to %s";
        } else if (condition == "#b") {
            if (all_agents_busy())
                line = "All agents are busy. Send calls to %s";
        } else if (condition == "#t") {
            line = "Night service always is set. Send calls to %s";
        } else if (condition.left(2) == "#a" || condition.left(2) == "#o") {
            const str category = url_decode_form(condition.substr_from(2));
            const name_addr from(tbl_cobjs.get(call_id, col::cobjs::from));
            const str number = to_global_number(domain_id, from.get_uri().get_user_or_number());
            const int found = find_adrbook_entry(domain_id, 0, number);
            const bool holds =
                condition.left(2) == "#a"
                    ? found > 0 && (category.is_empty() || tbl_adrbook.get(found, col::adrbook::category).to_lower() == category)
                    : found <= 0 && category.is_empty();
            if (holds)
                line = "Caller in domain address book. Send calls to %s";
        } else if (condition.left(2) == "#n") {
            const str name = words[i].substr_from(2);
            const int flag = find_account(domain_id, name);
            if (is_srvflag_account(flag)) {
                if (service_flag_state(flag) != "true")
                    line = "Night service is active. Send calls to %s";
            } else {
                PBX_LOG_DOMAIN(fac_app, 3, domain_id, "Attendant: Account %s is not a Service Flag",
                               format_arg_str(condition));
            }
        } else {
            const int flag = find_account(domain_id, words[i]);
            if (is_srvflag_account(flag)) {
                if (service_flag_state(flag) == "true")
                    line = "Night service is active. Send calls to %s";
            } else {
                ACD_CALL_LOG(3, "Account %s is not a Service Flag", format_arg_str(condition));
            }
        }
        if (line) {
            ACD_CALL_LOG(8, line, format_arg_str(target));
            night = target;
        }
    }
    if (!night.is_empty()) {
        ACD_CALL_LOG(8, "Night service");
        acd_push_event(acd_id, call_id, state, str("redirected"));
        hand_on(normalize_dialed_number(domain_id, night));
        return;
    }

    // 9. Address book and client matter code.
    str code;
    int contact = 0;
    const str add_adr = tbl_acds.get(row, col::acds::add_adr);
    if (add_adr.is_integer()) {
        tbl_acds.set(row, col::acds::last_adr, delete_expired_adrbook_entries(acd_id, domain_id), save::now_and_notify);
        contact = add_expiring_adrbook_entry(call_id, acd_id, domain_id, add_adr.to_int());
        if (contact > 0)
            code = tbl_adrbook.get(contact, col::adrbook::cmc);
    }
    caller_contact = contact;
    const str add_cmc = tbl_acds.get(row, col::acds::add_cmc);
    if (code.is_empty() && !add_cmc.is_empty()) {
        const str assigned = assign_call_cmc(call_id, domain_id, add_cmc);
        if (!assigned.is_empty() && contact > 0)
            tbl_adrbook.set(contact, col::adrbook::cmc, assigned, save::now_and_notify);
    }
    if (!code.is_empty())
        set_call_cmc(call_id, code);

    // 10.
    queued_at = time_ms::now();
    update_color();
    // 11.
    const str wait_time = tbl_acds.get(row, col::acds::wait_time);
    if (!wait_time.is_empty() && !tbl_acds.get(row, col::acds::wait_dest).is_empty()) {
        int64_t seconds = wait_time.to_int64();
        if (seconds < 1)
            seconds = 1;
        schedule_call_callback(call_id, seconds > 2000000 ? 2000000000 : int(seconds * 1000), str("waittimeout"),
                               str(), false);
    }
    // 12.
    if (entry != 0) {
        const int64_t confirm = tbl_acds.get(row, col::acds::cuto).to_int64();
        if (confirm > 0)
            schedule_call_callback(call_id, confirm > 2000000 ? 2000000000 : int(confirm * 1000),
                                   str("hangout_timeout"), str(), false);
        const str position = tbl_outbounds.get(entry, str("pos"));
        if (!position.is_empty())
            queued_at = parse_seconds_ms(position);
    }
    // 13. Other calls compute their position from "i7" before this event ends.
    if (tbl_cobjs.row_exists(call_id))
        tbl_cobjs.set(call_id, col::cobjs::i7, format_seconds_ms(queued_at), save::now_and_notify);
    // 14., 15.
    const str welcome = acd_announcement_file(domain_id, row, str("0"));
    if (!welcome.is_empty() && !tbl_acds.get(row, col::acds::cuco).is_empty() &&
        tbl_legs.get(leg_id, col::legs::inbound) == "false") {
        play(welcome, false);
        set_state(str("wc"));
        return;
    }
    start_waiting(welcome);
}

void acd_call::requeue()
{
    acd_enqueue_call(0);
}

void acd_call::redirect(const str& destination, const str& reason)
{
    if (destination.is_empty())
        return;
    const str number = normalize_dialed_number(domain_id, destination);
    tbl_cobjs.set(call_id, col::cobjs::tr, reason, save::now_and_notify);
    set_caller_id();
    hand_on(number);
}

void acd_call::hand_on(const str& number)
{
    // What the next application does follows the music this event started.
    send_held_music();
    const int call = call_id;
    cancel_call_callbacks(call, false);
    call_id = 0;
    dial_number(acd_id, get_account_dial_plan(acd_id), call, number);
}

void acd_call::outbound_attempt_failed(const str& status)
{
    if (status != "P" || outbound_entry <= 0 || !tbl_outbounds.row_exists(outbound_entry))
        return;
    // A served callback is not called again: its "Ok" stays.
    if (tbl_outbounds.get(outbound_entry, str("status")) == "Ok")
        return;
    const int64_t attempts = tbl_outbounds.get(outbound_entry, str("atts")).to_int64();
    const int64_t limit = acd_column(col::acds::cumt).to_int64();
    tbl_outbounds.set(outbound_entry, str("status"), attempts < limit ? str() : str("Error"), true);
}
