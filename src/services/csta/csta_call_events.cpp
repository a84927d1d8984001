// Call events from an account's dialog list; see csta_dialog_notify.h.
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "pbx/account/account_names.h"
#include "pbx/number/number_formats.h"
#include "services/csta/csta.h"
#include "services/csta/csta_dialog_notify.h"
#include "services/csta/csta_events.h"
#include "net/sip/uri.h"

namespace {

// The party's number as a phone of the domain dials it.
str dialable_party(int domain, const party_identity& party)
{
    return to_dialable_number(domain, sip_uri(party.identity).get_user_or_number());
}

struct call_parties {
    str calling;
    str called;
};

call_parties parties_of(int domain, const dialog_info& dialog)
{
    return {dialable_party(domain, dialog.remote), dialable_party(domain, dialog.local)};
}

bool is_early(const dialog_info& dialog)
{
    return dialog.state == dialog_trying || dialog.state == dialog_early;
}

// The monitors of the account and its domain; empty monitors when none
// watch it (then nothing is logged, and the callIDs remembered for its
// ended calls are let go, as no ConnectionClearedEvent will name them).
// kind names the account in the log.
resultset start_notify(int account, const dialog_list& list, const char* kind, int& domain)
{
    resultset monitors = csta_monitors_of_account(account);
    if (monitors.is_empty()) {
        if (!csta_call_ids.empty())
            for (const dialog_info& dialog : list.dialogs)
                if (dialog.state == dialog_terminated)
                    csta_forget_call_id(dialog.cid);
        return monitors;
    }
    domain = get_account_domain(account);
    PBX_LOG_DOMAIN(fac_csta, 8, domain, "Notify %s %s (%d monitor, %d states)", format_arg_cstr(kind),
                   format_arg_str(get_account_name(account)), format_arg_int64(monitors.size()),
                   format_arg_size(list.dialogs.size()));
    return monitors;
}

// The events name the call by the callID all its parties share; the
// once-per-call rule goes by the party's own leg (dialog.cid).
void report_early(const resultset& monitors, int domain, const dialog_info& dialog, const char* kind)
{
    const call_parties p = parties_of(domain, dialog);
    const str call_id = csta_reported_call_id(dialog.cid);
    if (dialog.dir.equals("initiator")) {
        PBX_LOG_DOMAIN(fac_csta, 9, domain, "Notify %s initiated", format_arg_cstr(kind));
        csta_originated_event(monitors, p.calling, p.called, call_id);
    }
    PBX_LOG_DOMAIN(fac_csta, 9, domain, "Notify %s delivered", format_arg_cstr(kind));
    csta_delivered_event(monitors, p.calling, p.called, call_id, str("ringing"), dialog.cid);
}

void report_terminated(const resultset& monitors, int domain, const dialog_info& dialog, const char* kind)
{
    PBX_LOG_DOMAIN(fac_csta, 9, domain, "Notify %s terminated", format_arg_cstr(kind));
    csta_connection_cleared_event(monitors, csta_reported_call_id(dialog.cid), dialog.cid);
    csta_forget_call_id(dialog.cid);
}

void report_confirmed(const resultset& monitors, int domain, const dialog_info& dialog, const char* kind)
{
    PBX_LOG_DOMAIN(fac_csta, 9, domain, "Notify %s confirmed", format_arg_cstr(kind));
    const call_parties p = parties_of(domain, dialog);
    csta_established_event(monitors, p.calling, p.called, csta_reported_call_id(dialog.cid), dialog.cid);
}

} // namespace

bool csta_watches_dialogs(int account)
{
    // Asked at every dialog-state calculation of every extension: the
    // account is looked up by its digits, without a text of its own.
    return !csta_call_ids.empty() || csta_session_table.count("u", decimal_key(account)) > 0;
}

void csta_notify_extension(int account, const dialog_list& list)
{
    const char* kind = "extension";
    int domain = 0;
    const resultset monitors = start_notify(account, list, "extension node", domain);
    if (monitors.is_empty())
        return;
    // A dialog that ended while the same leg is in the list again (the leg
    // moved to another call: a transfer joined it there) cleared nothing:
    // the party is still connected.
    const auto leg_lives = [&list](const str& cid) {
        for (const dialog_info& other : list.dialogs)
            if (other.state != dialog_terminated && other.cid == cid)
                return true;
        return false;
    };
    for (const dialog_info& dialog : list.dialogs) {
        if (dialog.cid.is_empty())
            break;
        if (dialog.state == dialog_terminated) {
            if (leg_lives(dialog.cid))
                continue;
            report_terminated(monitors, domain, dialog, kind);
        } else if (is_early(dialog)) {
            report_early(monitors, domain, dialog, kind);
        } else if (dialog.state != dialog_confirmed) {
            continue;
        } else if (!dialog.rendering) {
            PBX_LOG_DOMAIN(fac_csta, 9, domain, "Notify extension held");
            csta_held_event(monitors, csta_reported_call_id(dialog.cid));
        } else if (dialog.resume) {
            PBX_LOG_DOMAIN(fac_csta, 9, domain, "Notify extension retrieved");
            csta_retrieved_event(monitors, csta_reported_call_id(dialog.cid));
        } else {
            report_confirmed(monitors, domain, dialog, kind);
        }
    }
}

void csta_notify_ivrnode(int account, const dialog_list& list)
{
    const char* kind = "IVR node";
    int domain = 0;
    const resultset monitors = start_notify(account, list, kind, domain);
    if (monitors.is_empty())
        return;
    for (const dialog_info& dialog : list.dialogs) {
        if (dialog.state == dialog_terminated)
            report_terminated(monitors, domain, dialog, kind);
        else if (dialog.state == dialog_confirmed)
            report_confirmed(monitors, domain, dialog, kind);
        else if (is_early(dialog) && dialog.rendering && !dialog.resume)
            report_early(monitors, domain, dialog, kind);
    }
}
