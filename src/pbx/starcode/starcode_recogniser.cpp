// The star-code recogniser: the dialled text against the domain's feature
// codes in their fixed order, with the codes that change one setting and
// the forwarding and do-not-disturb family; see starcode_call.h.
//
// The order decides between overlapping codes: the first step that takes
// the text ends the matching, except where a step says it goes on.
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "core/log.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/domain/change_log.h"
#include "pbx/mail/event_email.h"
#include "pbx/leg/join_legs.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/account/permissions.h"
#include "pbx/account/phone_sessions.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/starcode/starcode_codes.h"

namespace {

namespace dom = col::domains;

struct recogniser {
    starcode_call& object;
    str text;  // the dialled text, as rewritten by the forwarding toggle
    bool pin_checked = false;

    str code(const str& column) const { return tbl_domains.get(object.domain, column); }
    // The text equals the column (an empty column equals an empty text).
    bool equal(const str& column) const { return text == code(column); }
    bool set_and_equal(const str& column) const
    {
        const str c = code(column);
        return !c.is_empty() && text == c;
    }
    // The text begins with the set column; *rest gets what follows.
    bool prefix(const str& column, str* rest) const
    {
        const str c = code(column);
        if (!has_code_prefix(text, c))
            return false;
        *rest = text.substr_from(c.length());
        return true;
    }
    void change_log(const char* templ) const
    {
        log_account_change(object.user, make_leg_session(object.leg).values, format(templ, format_arg_str(text)));
    }
    void setting(const char* column, const char* value) const
    {
        set_account_setting(object.user, str(column), str(value));
    }
    void setting(const char* column, const str& value) const { set_account_setting(object.user, str(column), value); }
    void status() const { send_extension_status(object.user, true, false); }

    bool forwarding_off(str* keyword);
    bool do_not_disturb(str* keyword);
    bool group_forwarding(str* keyword);
    bool forwarding_on(str* keyword);
    bool agents(str* keyword);
    bool wakeup(str* keyword);
    bool cleanup(str* keyword);
    bool outbound_list(str* keyword);
    void log_app(const str& line) const { PBX_LOG_DOMAIN(fac_app, 5, object.domain, "%s", format_arg_str(line)); }
    str run();
};

// "code_cfad", "code_cfbd", "code_cfnd", each compared as a whole.
bool recogniser::forwarding_off(str* keyword)
{
    static const struct {
        const str& column;
        const char* log;
        const char* setting;
        const char* keyword;
    } rows[] = {
        {dom::code_cfad, "Call forward off (%s)", "cfa", "cfad"},
        {dom::code_cfbd, "Call forward on busy off (%s)", "cfb", "cfbd"},
        {dom::code_cfnd, "Call forward on no answer off (%s)", "cfn", "cfnd"},
    };
    for (const auto& row : rows) {
        if (!equal(row.column))
            continue;
        change_log(row.log);
        setting(row.setting, "");
        status();
        *keyword = str(row.keyword);
        return true;
    }
    return false;
}

bool recogniser::do_not_disturb(str* keyword)
{
    bool off = set_and_equal(dom::code_dndd);
    bool on = set_and_equal(dom::code_dnde);
    const bool toggle = set_and_equal(dom::code_dndt);
    if (toggle || (off && on)) {
        off = account_setting_view(object.user, "dnd") == "true";
        on = !off;
    }
    if (off) {
        change_log("DND off (%s)");
        set_dnd_on_off(object.user, str("false"));
        if (count_account_legs(object.user) == 0)
            check_camp_on(object.user);
        *keyword = str("dndd");
        return true;
    }
    if (on) {
        change_log("DND on (%s)");
        set_dnd_on_off(object.user, str("true"));
        *keyword = str("dnde");
        return true;
    }
    return false;
}

// A refusal enters its state at once and lets the matching go on.
bool recogniser::group_forwarding(str* keyword)
{
    str rest;
    if (!prefix(dom::code_cfaa, &rest))
        return false;
    if (!has_permission(object.user, str("redir"))) {
        object.set_state(str("not_allowed"));
        return false;
    }
    object.value2 = rest;
    if (rest.is_empty()) {
        *keyword = str("cfaa");
        return true;
    }
    const int group = find_account(object.domain, rest);
    if (group == 0) {
        object.set_state(str("not_exist"));
        return false;
    }
    const str type = tbl_users.get(group, col::users::type);
    if (type == "attendants" || type == "acds" || type == "hunts") {
        *keyword = str("cfaa");
        return true;
    }
    object.set_state(str("not_allowed"));
    return false;
}

// "code_cfae", "code_cfbe", "code_cfne" with the destination behind.
bool recogniser::forwarding_on(str* keyword)
{
    str rest;
    if (prefix(dom::code_cfae, &rest)) {
        if (rest.is_empty()) {
            *keyword = str("cfae");
            return true;
        }
        object.input = rest.left(1) == "-" ? rest.substr_from(1) : rest;
        if (find_account(object.domain, object.input) == object.user) {
            change_log("Call redirection (%s)");
            setting("cfa", "");
            status();
            *keyword = str("cfad");
            return true;
        }
        change_log("Set call redirection (%s)");
        setting("cfa", object.input);
        status();
        *keyword = str("cfae2");
        return true;
    }
    static const struct {
        const str& column;
        const char* log;
        const char* setting;
        const char* ask;
        const char* done;
    } rows[] = {
        {dom::code_cfbe, "Call forward on busy (%s)", "cfb", "cfbe", "cfbe2"},
        {dom::code_cfne, "Call forward on no answer (%s)", "cfn", "cfne", "cfne2"},
    };
    for (const auto& row : rows) {
        if (!prefix(row.column, &rest))
            continue;
        if (rest.is_empty()) {
            *keyword = str(row.ask);
            return true;
        }
        object.input = rest;
        change_log(row.log);
        setting(row.setting, rest);
        status();
        *keyword = str(row.done);
        return true;
    }
    return false;
}

// Log-in and log-out of all agent groups by the whole code, or of one group
// named behind the code.
bool recogniser::agents(str* keyword)
{
    bool login = set_and_equal(dom::code_agent_login);
    bool logout = set_and_equal(dom::code_agent_logout);
    const bool toggle = set_and_equal(dom::code_agent_toggle);
    const int user = object.user;
    const str address = get_account_address(user);
    if (toggle || (login && logout)) {
        logout = acd_agent_logged_in_any(user);
        login = !logout;
    }
    if (login) {
        acd_agent_login_all(user);
        status();
        log_app(format("Agent %s logged in", format_arg_str(address)));
        object.input = str();
        *keyword = str("agent_login");
        return true;
    }
    if (logout) {
        acd_agent_logout_all(user, true);
        status();
        log_app(format("Agent %s logged out", format_arg_str(address)));
        object.input = str();
        *keyword = str("agent_logout");
        return true;
    }
    str in_rest, out_rest, toggle_rest;
    const bool in_prefix = prefix(dom::code_agent_login, &in_rest);
    const bool out_prefix = prefix(dom::code_agent_logout, &out_rest);
    const bool toggle_prefix = prefix(dom::code_agent_toggle, &toggle_rest);
    if (!in_prefix && !out_prefix && !toggle_prefix)
        return false;
    const str argument = in_prefix ? in_rest : out_prefix ? out_rest : toggle_rest;
    const int group = find_account(object.domain, argument);
    if (!is_acd(group))
        return false;
    bool in = in_prefix && !out_prefix;
    if (toggle_prefix || (in_prefix && out_prefix))
        in = !acd_agent_logged_in(user, group);
    const str group_address = get_account_address(group);
    if (in) {
        log_app(format("Agent %s trying to log in to %s", format_arg_str(address), format_arg_str(group_address)));
        if (!acd_agent_login(user, group, true)) {
            log_app(format("Agent %s could not log into %s", format_arg_str(address), format_arg_str(group_address)));
            *keyword = str("unavail");
            return true;
        }
        status();
        object.input = argument;
        *keyword = str("agent_login");
        return true;
    }
    log_app(format("Agent %s trying to log out of %s", format_arg_str(address), format_arg_str(group_address)));
    if (!acd_agent_logout(user, group, true)) {
        log_app(format("Agent %s could not log out of %s", format_arg_str(address), format_arg_str(group_address)));
        *keyword = str("unavail");
        return true;
    }
    status();
    object.input = argument;
    *keyword = str("agent_logout");
    return true;
}

// The wake-up of the user, or of a room the user may clean up (the dialog
// then acts for the room).
bool recogniser::wakeup(str* keyword)
{
    str rest;
    if (!prefix(dom::code_wakeup, &rest))
        return false;
    if (rest.is_empty()) {
        *keyword = str("wkw");
        return true;
    }
    const int target = find_account(object.domain, rest);
    if (is_extension(target) && account_setting_view(object.user, "euse") != "hotel" &&
        check_usage_permission(object.user, target, str("cleanup"))) {
        object.user = target;
        tbl_cobjs.set(object.call, col::cobjs::iu, str(target, 0), save::now_and_notify);
        *keyword = str("wkw");
        return true;
    }
    *keyword = str("unavail");
    return true;
}

bool recogniser::cleanup(str* keyword)
{
    str rest;
    if (!prefix(dom::code_cleanup, &rest))
        return false;
    const int target = rest.is_empty() ? 0 : find_account(object.domain, rest);
    if (!is_extension(target)) {
        object.input = str(object.user, 0);
        *keyword = str("cleanup");
        return true;
    }
    if (account_setting_view(object.user, "euse") != "hotel" &&
        check_usage_permission(object.user, target, str("cleanup"))) {
        object.input = str(target, 0);
        *keyword = str("cleanup");
        return true;
    }
    log_app(format("Cleaning up of extension %s failed, permission denied", format_arg_str(rest)));
    *keyword = str("not_allowed");
    return true;
}

bool recogniser::outbound_list(str* keyword)
{
    str rest;
    if (!prefix(dom::code_ob, &rest))
        return false;
    const int target = rest.is_empty() ? 0 : find_account(object.domain, rest);
    if (target == 0)
        return false;
    object.input = str(target, 0);
    *keyword = str("ob");
    return true;
}

str recogniser::run()
{
    if (text.is_empty())
        return str("unavail");
    str rest, keyword;
    if (equal(dom::code_trace))
        return trace_code(object);
    // The list codes go on when there is neither a number nor a recent
    // caller to put on the list.
    static const struct {
        const str& column;
        const str& cell;
        const char* value;
        const char* keyword;
    } lists[] = {
        {dom::code_white, col::adrbook::type, "white", "white"},
        {dom::code_black, col::adrbook::type, "black", "black"},
        {dom::code_dnc, col::adrbook::dnc, "true", "dnc"},
    };
    for (const auto& l : lists)
        if (prefix(l.column, &rest) && address_book_code(object, rest, l.cell, str(l.value)))
            return str(l.keyword);
    // Block caller-ID on and off.
    if (equal(dom::code_bcide)) {
        change_log("Block caller-ID (%s) is on");
        setting("block_cid", "true");
        status();
        return str("bcide");
    }
    if (equal(dom::code_bcidd)) {
        change_log("Block caller-ID (%s) is off");
        setting("block_cid", "false");
        status();
        return str("bcidd");
    }
    if (equal(dom::code_cfr))
        return str("cfr1");
    if (prefix(dom::code_sa, &rest))
        return choose_caller_id_code(object, rest);
    // The forwarding toggle only rewrites the text: on with the argument
    // when off, off (the argument dropped) when on.
    if (prefix(dom::code_cfat, &rest)) {
        if (account_setting_view(object.user, "cfa").is_empty())
            text = code(dom::code_cfae) + rest;
        else
            text = code(dom::code_cfad);
    }
    if (forwarding_off(&keyword) || do_not_disturb(&keyword))
        return keyword;
    if (prefix(dom::code_roomcleaned, &rest))
        return room_cleaned_code(object, rest);
    if (agents(&keyword))
        return keyword;
    if (equal(dom::code_play_recs))
        return play_recordings_code(object, str(), true);
    if (prefix(dom::code_play_recs, &rest))
        return play_recordings_code(object, rest, false);
    if (equal(dom::code_intercom))
        return str("ie");
    if (prefix(dom::code_intercom, &rest))
        return str("not_allowed");
    if (equal(dom::code_clrvm)) {
        change_log("Clear VM indicator (%s)");
        setting("vm_indicator", "");
        publish_mwi(object.user, 0);
        return str("clrvm");
    }
    if (prefix(dom::code_govm, &rest))
        return enter_mailbox_code(object, rest);
    if (prefix(dom::code_readvm, &rest)) {
        object.input = rest;
        return str("readvm");
    }
    if (prefix(dom::code_rec, &rest))
        return record_code(object, text, rest, pin_checked);
    if (equal(dom::code_banoe)) {
        change_log("Block anonymous calls on (%s)");
        setting("anonymous", "true");
        status();
        return str("banoe");
    }
    if (equal(dom::code_banod)) {
        change_log("Block anonymous calls off (%s)");
        setting("anonymous", "false");
        status();
        return str("banod");
    }
    if (equal(dom::code_vme)) {
        if (account_setting_view(object.user, "email_address").is_empty())
            return str("unavail");
        change_log("Activate voicemail (%s)");
        setting("vmail_option", "read");
        setting("email_vmail", "attach");
        return str("vme");
    }
    if (equal(dom::code_vmd)) {
        change_log("Deactivate voicemail (%s)");
        setting("vmail_option", "keep");
        setting("email_vmail", "none");
        return str("vmd");
    }
    if (group_forwarding(&keyword) || forwarding_on(&keyword))
        return keyword;
    if (prefix(dom::code_park, &rest))
        return park_code(object, rest);
    if (set_and_equal(dom::code_retrieve))
        return str("re");
    if (prefix(dom::code_conf, &rest))
        return conference_code(object, rest);
    if (prefix(dom::code_transfer, &rest) && transfer_code(object, rest, &keyword))
        return keyword;
    if (cell_transfer_code(object, text, &keyword))
        return keyword;
    // Listening in goes on to the next code after any failure.
    static const struct {
        const str& column;
        const char* mode;
    } taps[] = {
        {dom::code_barge, "barge"}, {dom::code_teach, "teach"}, {dom::code_mixin, "mixin"}, {dom::code_listen, "listen"},
    };
    for (const auto& t : taps)
        if (prefix(t.column, &rest) && listen_in_code(object, rest, t.mode))
            return str("tap");
    if (wakeup(&keyword))
        return keyword;
    if (equal(dom::code_credit))
        return str("credit");
    if (cleanup(&keyword))
        return keyword;
    if (prefix(dom::code_cm, &rest)) {
        object.value3 = str();
        // A caller over a trunk who is known by the caller ID alone proves
        // who they are with the mailbox PIN before the menu acts for them.
        if (!pin_checked && !tbl_legs.get(object.leg, col::legs::trunk).is_empty()) {
            object.value2 = text;
            object.input = str();
            return str("pin");
        }
        return str("cm");
    }
    if (outbound_list(&keyword))
        return keyword;
    if (equal(dom::code_echo))
        return str("echo");
    return str("unavail");
}

}  // namespace

str recognize_star_code(starcode_call& object, const str& dialled, bool pin_checked)
{
    recogniser r{object, dialled, pin_checked};
    return r.run();
}
