// The small operations the rest of the call handler leans on: the prefix
// of its log lines, sending the caller on to another number, handing the
// call to a mailbox, and the auto attendant's background music.
#include "core/format.h"
#include "core/str_constant.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/attendant/mailbox_prefix.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/dial_number.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/leg/ringing_seams.h"
#include "server/prompt_commands.h"
#include "system/audio_languages.h"

str call_handler::log_text(const str& text) const
{
    if (user != 0)
        return format("Call %d: [Attendant %s] %s", format_arg_int(call), format_arg_str(get_account_name(user)),
                      format_arg_str(text));
    // The no-break space (UTF-8 C2 A0) is part of the line as readers of
    // the log know it.
    return format("Call %d: [Call Handler]\xC2\xA0%s", format_arg_int(call), format_arg_str(text));
}

void call_handler::redirect(const str& to, const str& reason)
{
    if (check_redirect_limit(call)) {
        hangup_call(call, 482, str("Loop Detected"), false);
        return;
    }
    cancel_call_callbacks(call, false);
    const int target = find_account(domain, to);
    // With no destination account (0) an unknown number is no forwarding
    // to oneself: it goes on to the external cases below.
    if (target > 0 && target == account) {
        HANDLER_LOG(3, "Cannot redirect to myself (reason=%s)", format_arg_str(reason));
        on_unavailable();
        return;
    }
    if ((state == handler_state::ringing || state == handler_state::ring_redirect) && target <= 0) {
        HANDLER_LOG(5, "Redirecting to external number %s (reason=%s)", format_arg_str(to), format_arg_str(reason));
        redirect_number = to;
        // The number is dialled once the hold prompt has played: the
        // carrier still learns on whose behalf and why the call comes.
        if (!reason.is_empty())
            set_call_diversion(call, account, reason);
        set_state(str_constant<handler_state::redirecting>());
        return;
    }
    HANDLER_LOG(5, "Redirect to %s (reason=%s)", format_arg_str(to), format_arg_str(reason));
    const str normalized = normalize_dialed_number(domain, to);
    disable_fax_detection();
    set_call_moh_file(port_id, str(), str(), 0, -512);
    if (!reason.is_empty())
        set_call_diversion(call, account, reason);
    dial_number(account, get_account_dial_plan(account), call, normalized);
    call = 0;
}

bool call_handler::is_caller_extension(const str& dialled) const
{
    const int caller = tbl_legs.cell(leg, col::legs::ext).to_int();
    if (caller == 0)
        return false;
    return find_account(domain, dialled) == caller;
}

void call_handler::ask_caller_name() { set_state(str_constant<handler_state::ask1>()); }

void call_handler::to_mailbox(const str& reason, int option)
{
    if (!transfer_back_to.is_empty()) {
        transfer_back();
        return;
    }
    set_call_phase(call, str());
    set_call_type(call, account, str("mailbox"), 0);
    set_call_diversion(call, account, reason);
    {
        mailbox_call mailbox(call, 0);
        mailbox.start(false, option);
    }
    call = 0;
}

void call_handler::get_attendant_moh(str& source, str& start_position, int& volume)
{
    const int row = tbl_attendants.cell(attendant, col::attendants::moh).to_int();
    if (row <= 0 || !tbl_mohs.row_exists(row))
        return;
    const str owner = tbl_mohs.get(row, col::mohs::domain);
    if (!owner.is_empty() && owner.to_int() != domain)
        return;
    source = format_moh_source(tbl_mohs.get(row, col::mohs::type), tbl_mohs.get(row, col::mohs::file));
    start_position = tbl_mohs.get(row, col::mohs::seek);
    const str level = tbl_mohs.get(row, col::mohs::volume);
    if (!level.is_empty())
        volume = level.to_int();
}

int find_mailbox_by_prefix(int domain, const str& number, int& option, int caller)
{
    option = 0;
    const str prefix = tbl_domains.get(domain, col::domains::mb_prefix);
    if (prefix.is_empty() || number.left(prefix.length()) != prefix)
        return 0;
    if (!tbl_domains.cell(domain, col::domains::voicemail).is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Mailbox prefix ignored because external voicemail in use");
        return 0;
    }
    const str rest = number.substr_from(prefix.length());
    const str name = rest.field(0, '*');
    const bool starts_with_name = !rest.is_empty() && rest.at(0) != '*';
    // "<prefix>*<option>": the first field is then the option, not a name.
    const str mailbox_name = starts_with_name ? name : str();
    const str option_text = starts_with_name ? rest.field(1, '*') : rest.field(0, '*');
    int mailbox = 0;
    if (mailbox_name.is_empty()) {
        if (is_extension(caller) && account_setting_view(caller, col::extensions::mb_enable) != "false")
            mailbox = caller;
    } else {
        const int found = find_account(domain, mailbox_name);
        if (is_extension(found) && account_setting_view(found, col::extensions::mb_enable) != "false")
            mailbox = found;
    }
    if (mailbox != 0)
        option = option_text.to_int();
    return mailbox;
}
