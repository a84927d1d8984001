// The queue of page messages, paging requests and call announcements; see
// pbx/paging/paging.h.
#include "pbx/paging/paging.h"

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/domain_files.h"
#include "pbx/call/call_rows.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/number/number_formats.h"
#include "pbx/paging/hoot_call.h"
#include "pbx/account/permissions.h"
#include "pbx/phrases/voice_phrases.h"
#include "pbx/leg/ringing_seams.h"
#include "net/sip/name_addr.h"

std::vector<str> paging_announcements;

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// The lowest call row of the account without a caller leg: its running
// playback; 0 for none.
int running_playback(int account)
{
    for (const int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(account)))
        if (tbl_cobjs.get(call, col::cobjs::leg).is_empty())
            return call;
    return 0;
}

int lowest_message(int account, const char* queue_state)
{
    for (const int message : tbl_messages.find_all_2col(col::messages::user, decimal_key(account), col::messages::type,
                                                        str("page")))
        if (tbl_messages.get(message, col::messages::new_) == queue_state)
            return message;
    return 0;
}

// What a request from outside may play: prompt words, the system's audio
// folders, the domain's audio files and the group's own recording.
bool request_prompts_allowed(int group, int domain, const str& prompts)
{
    int start = 0;
    for (int i = 0; i <= prompts.length(); i++) {
        if (i < prompts.length() && prompts.at(i) != ' ')
            continue;
        const str item = prompts.substr(start, i - start);
        start = i + 1;
        if (item.is_empty())
            continue;
        bool allowed = item.find_char('/') < 0 && item.find_char('.') < 0 && item.find_char(':') < 0;
        for (const char* prefix : {"$a/", "$m/", "$t/", "$s/", "audio_"})
            if (item.substr(0, int(str(prefix).length())) == prefix)
                allowed = true;
        // Not another tenant's stored audio file either.
        if (allowed && item.at(0) != '$' && !is_file_of_domain(item, domain))
            allowed = false;
        if (item == page_recording_path(group))
            allowed = true;
        // A recording uploaded for the group waits in its own page message.
        if (tbl_messages.find_first_3col(col::messages::user, decimal_key(group), col::messages::type, str("page"),
                                         col::messages::filename, item) > 0)
            allowed = true;
        for (const int file : tbl_audiofiles.find_all(col::audiofiles::name, item))
            if (tbl_audiofiles.get(file, col::audiofiles::domain).is_empty() ||
                decimal_of(tbl_audiofiles.get(file, col::audiofiles::domain)) == domain)
                allowed = true;
        if (item.find(str("..")) >= 0)
            allowed = false;
        if (!allowed) {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "Hoot: Refusing to play %s", format_arg_str(item));
            return false;
        }
    }
    return true;
}

}  // namespace

str page_recording_path(int account)
{
    return format("recordings/pag%d.wav", format_arg_int(account));
}

void log_hoot_request(int requester, int domain, const str& paging_name, const str& file)
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Hoot %s: Request received from %s to play %s", format_arg_str(paging_name),
                   format_arg_str(get_account_name(requester)), format_arg_str(file));
}

void handle_hoot_request(int requester, int domain, const str& paging_name, const str& file, bool urgent)
{
    log_hoot_request(requester, domain, paging_name, file);
    const int group = find_account(domain, paging_name);
    if (group <= 0 || !is_hoot(group)) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Hoot: %s Not a paging account", format_arg_str(paging_name));
        return;
    }
    // Another account pages the group only as it could by calling it.
    if (requester != group &&
        (get_account_domain(requester) != domain || !check_usage_permission(requester, group, str("page")))) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Hoot %s: %s may not page this group", format_arg_str(paging_name),
                       format_arg_str(get_account_name(requester)));
        return;
    }
    if (!urgent && !request_prompts_allowed(group, domain, file))
        return;
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, col::cobjs::id, new_call_id(), save::later);
    tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
    set_call_type(call, group, str("hoot"), 0);
    const str from = get_account_uri(requester), to = get_account_uri(group);
    tbl_cobjs.set(call, col::cobjs::ofrom, from, save::later);
    tbl_cobjs.set(call, col::cobjs::from, from, save::later);
    tbl_cobjs.set(call, col::cobjs::oto, to, save::later);
    tbl_cobjs.set(call, col::cobjs::to, to, save::now_and_notify);
    set_call_state(call, str("idle"));
    const int message = create_message(call, group, str("page"), file);
    if (urgent)
        tbl_messages.set(message, col::messages::urgent, str("true"), save::later);
    tbl_messages.set(message, col::messages::new_, str("permanent"), save::now_and_notify);
    play_next_page_message(group, call);
    hangup_call(call, 486, str("Busy Here"), false);
}

void play_next_page_message(int account, int disregarded_call)
{
    const int running = running_playback(account);
    if (running > 0 && running != disregarded_call)
        return;
    for (const int message : tbl_messages.find_all_2col(col::messages::user, decimal_key(account), col::messages::type,
                                                        str("page")))
        if (tbl_messages.get(message, col::messages::new_) == "marked_for_delete")
            delete_message(message);
    int message = lowest_message(account, "to_be_played");
    if (message <= 0)
        message = lowest_message(account, "permanent");
    if (message <= 0)
        return;
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, col::cobjs::id, new_call_id(), save::later);
    tbl_cobjs.set(call, col::cobjs::domain, str(get_account_domain(account), 0), save::later);
    const str from = tbl_messages.get(message, col::messages::from), to = tbl_messages.get(message, col::messages::to);
    tbl_cobjs.set(call, col::cobjs::ofrom, from, save::later);
    tbl_cobjs.set(call, col::cobjs::oto, to, save::later);
    tbl_cobjs.set(call, col::cobjs::from, from, save::later);
    tbl_cobjs.set(call, col::cobjs::to, to, save::now_and_notify);
    set_call_type(call, account, str("hoot"), 0);
    set_call_state(call, str("idle"));
    hoot_call(call, 0).play_message(message);
}

void stop_page_message(int account, int message)
{
    const int running = running_playback(account);
    PBX_LOG_DOMAIN(fac_app, 4, get_account_domain(account), "Web interface requested to stop this paging");
    if (running <= 0)
        return;
    tbl_messages.set(message, col::messages::new_, str("marked_for_delete"), save::now_and_notify);
    hangup_call(running, 486, str("Busy Here"), false);
}

void announce_call_by_paging(int call, const str& group_name)
{
    if (group_name.is_empty())
        return;
    paging_announcements.push_back(format("%d %s", format_arg_int(call), format_arg_str(group_name)));
    const int domain = decimal_of(tbl_cobjs.get(call, col::cobjs::domain));
    const int group = find_account(domain, group_name);
    if (!is_hoot(group))
        return;
    const str called = tbl_cobjs.get(call, col::cobjs::iu);
    const int called_account = decimal_of(called);
    if (account_setting_view(group, col::hoots::call_first) != "all" && !called.is_empty() &&
        tbl_cobjs.count(col::cobjs::iu, called) != 1) {
        PBX_LOG_DOMAIN(fac_app, 6, domain, "No annoucement for %s because there is already another call",
                       format_arg_str(get_account_name(called_account)));
        return;
    }
    str prompts("$a/aa_incoming_anonymous.wav");
    const str mode = get_account_setting(group, col::hoots::call_mode);
    if (mode == "from" || mode == "fromto") {
        const str number =
            to_global_number(domain, name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user_or_number());
        if (is_dial_string(number))
            prompts.append(format(" $a/bi_from.wav %s", format_arg_str(say_phone_number(call, domain, number))));
    }
    if (mode == "to" || mode == "fromto") {
        const str name = get_account_name(called_account);
        if (is_dial_string(name))
            prompts.append(format(" $a/bi_to.wav %s", format_arg_str(say_phone_number(call, domain, name))));
    }
    PBX_LOG_DOMAIN(fac_app, 7, domain, "Call annoucement for %s", format_arg_str(get_account_name(called_account)));
    handle_hoot_request(group, domain, group_name, prompts, true);
}
