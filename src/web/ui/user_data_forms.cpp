// User data form kinds and the REST API's form saves; see user_data_forms.h.
#include "web/ui/user_data_forms.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/conference/conferences.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/notify/welcome_notices.h"
#include "services/instant_messages.h"
#include "services/outside/activesync.h"
#include "system/dial_pattern.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/file_answer.h"
#include "web/http/http_response.h"
#include "web/ui/list_actions.h"
#include "web/ui/permissions.h"
#include "pbx/directory/speed_dials.h"

namespace {

const str blanks(" \t\r\n");

str field_of(const std::map<str, str>& fields, const char* name)
{
    auto it = fields.find(str(name));
    return it == fields.end() ? str() : it->second;
}

bool is_decimal(const str& text)
{
    if (text.is_empty())
        return false;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    return true;
}

int session_account(web_session& s)
{
    return s.value(str("id")).to_int();
}

// The session's own account when its row is of the connection's domain;
// 0 otherwise.
int own_account_of_domain(tcp_connection& c, web_session& s)
{
    const int account = session_account(s);
    if (account <= 0 || c.domain_id <= 0 || tbl_users.get(account, col::users::domain).to_int() != c.domain_id)
        return 0;
    return account;
}

// The schedule row named by the field when the session's account moderates
// it; 0 (logged when asked) otherwise.
int moderated_schedule(tcp_connection& c, web_session& s, const char* key, bool log_mismatch)
{
    const int account = session_account(s);
    if (account <= 0)
        return 0;
    const int row = field_of(c.params, key).to_int();
    if (row <= 0 || !tbl_schedules.row_exists(row) ||
        tbl_schedules.get(row, col::schedules::moderator).to_int() != account) {
        if (log_mismatch)
            PBX_LOG_DOMAIN(fac_app, 2, get_account_domain(account),
                           "Cannot delete conference because ID does not match moderator ID");
        return 0;
    }
    return row;
}

// One entry of the account's own address book ("addadrbook").
void save_account_adrbook_entry(const std::map<str, str>& fields, const str& domain, const str& account)
{
    if (domain.to_int() <= 0 || account.to_int() <= 0)
        return;
    int row = field_of(fields, "adrbook").to_int();
    if (row > 0) {
        if (!tbl_adrbook.row_exists(row) || tbl_adrbook.get(row, col::adrbook::domain) != domain ||
            tbl_adrbook.get(row, col::adrbook::user) != account)
            return;
    } else {
        row = tbl_adrbook.new_row(false);
        if (row == 0)
            return;
        tbl_adrbook.set(row, col::adrbook::domain, domain, save::later);
        tbl_adrbook.set(row, col::adrbook::user, account, save::later);
    }
    const int domain_id = domain.to_int();
    const str number = field_of(fields, "number");
    const str mobile = field_of(fields, "mobile");
    const str fax = field_of(fields, "fax");
    tbl_adrbook.set(row, col::adrbook::display_number, number, save::later);
    tbl_adrbook.set(row, col::adrbook::display_mobile, mobile, save::later);
    tbl_adrbook.set(row, col::adrbook::display_fax, fax, save::later);
    tbl_adrbook.set(row, col::adrbook::number, normalize_dialed_number(domain_id, number), save::later);
    tbl_adrbook.set(row, col::adrbook::mobile, normalize_dialed_number(domain_id, mobile), save::later);
    tbl_adrbook.set(row, col::adrbook::fax, normalize_dialed_number(domain_id, fax), save::later);
    tbl_adrbook.set(row, col::adrbook::first, field_of(fields, "first"), save::later);
    tbl_adrbook.set(row, col::adrbook::name, field_of(fields, "last"), save::later);
    tbl_adrbook.set(row, col::adrbook::type, field_of(fields, "type"), save::later);
    tbl_adrbook.set(row, col::adrbook::cmc, field_of(fields, "cmc"), save::later);
    tbl_adrbook.set(row, col::adrbook::comment, field_of(fields, "comment"), save::later);
    const str speed = field_of(fields, "speed");
    tbl_adrbook.set(row, col::adrbook::speed, speed, save::now);
    if (!speed.is_empty() && check_user_speed_dial(domain, account, row, speed))
        tbl_adrbook.set(row, col::adrbook::speed, str(), save::now);
    invalidate_adrbook_cache(account.to_int());
}

} // namespace

void start_activesync_link(const str& domain, const str& account, const char* trace_name)
{
    const int id = account.to_int();
    if (account.is_empty() || id <= 0)
        return;
    const str user = get_account_setting(id, "actsync_username");
    const str password = get_account_setting(id, "actsync_password");
    const str address = get_account_setting(id, "actsync_address");
    const bool check_certificate = !get_account_setting(id, "actsync_cert").equals("false");
    const bool calendar = get_account_setting(id, "actsync_calendar").equals("true");
    const str room = get_account_setting(id, "actsync_room");
    str timer = get_account_setting(id, "actsync_timer");
    if (!is_decimal(timer))
        timer = str("0");
    // The session objects are shared with the synchronisation timer.
    ctrl_run_mutex.must_own(trace_name, 1);
    const str key = domain + str(":") + account;
    const cmd_object session = get_cmd_object(key);
    activesync_start(session, domain, account, user, password, address, check_certificate, calendar, room, timer);
}

void send_instant_messages(const std::map<str, str>& fields, int domain, int from_account, web_session& s)
{
    const str destinations = field_of(fields, "im_dest");
    const str message = field_of(fields, "im_msg");
    int delivered = 0;
    if (!destinations.trim(blanks).is_empty() && domain > 0) {
        for (int account : find_enabled_accounts(col::users::domain, str(domain, 1))) {
            if (account == from_account || !tbl_users.get(account, col::users::type).equals("extensions"))
                continue;
            const str name = get_account_name(account);
            bool matches = false;
            for (int i = 0; !matches; i++) {
                const str pattern = destinations.word(i, str(" "));
                if (pattern.is_empty())
                    break;
                matches = match_dial_pattern(name, pattern);
            }
            if (!matches)
                continue;
            send_instant_message(from_account, account, message, str("text/plain"), str("IM") + random_id(8));
            delivered++;
        }
    }
    s.value(str("im_delivered")) = str(delivered, 1);
}

void create_conference_form(const std::map<str, str>& fields, const str& moderator)
{
    create_conference_schedule(moderator, field_of(fields, "room"), field_of(fields, "date"),
                               field_of(fields, "start"), field_of(fields, "end"), field_of(fields, "name"),
                               field_of(fields, "emails"), field_of(fields, "numbers"), field_of(fields, "record"),
                               field_of(fields, "mod_enter"), field_of(fields, "mod_exit"),
                               field_of(fields, "initiate_call"));
}

void set_account_location(int log_domain, int account, const str& location, web_session& s)
{
    if (account <= 0 || !tbl_users.row_exists(account) ||
        (log_domain > 0 && tbl_users.get(account, col::users::domain).to_int() != log_domain)) {
        PBX_LOG_DOMAIN(fac_webserver, 3, log_domain, "locations: A user id must be set in the session");
        return;
    }
    if (location.to_int() == 0)
        return;
    tbl_users.set(account, col::users::location, location, save::now);
    hooks::script_location_change(log_domain, str("assign"), account);
    s.value(str("location")) = location;
}

void send_welcome_form(tcp_connection& c, web_session& s)
{
    const int account = own_account_of_domain(c, s);
    if (account == 0)
        return;
    send_welcome_email(account);
}

void send_cdr_form(tcp_connection& c)
{
    if (c.domain_id <= 0 || !tbl_domains.row_exists(c.domain_id) || !is_domain_admin_of_connection(c))
        return;
    const str to = tbl_domains.get(c.domain_id, col::domains::email_cdr);
    if (to.is_empty())
        return;
    send_cdr_report_email(c.domain_id, to, 1, tbl_domains.get(c.domain_id, col::domains::cdr_as_att), 0);
}

void delete_conference_form(tcp_connection& c, web_session& s)
{
    const int row = moderated_schedule(c, s, "delete_conf", true);
    if (row)
        delete_conference_schedule(row);
}

bool send_conference_invitation_form(tcp_connection& c, web_session& s)
{
    const int row = moderated_schedule(c, s, "sched_conf", true);
    if (row == 0)
        return false;
    const str invitation = build_conference_calendar(row);
    // Without a calendar there is nothing to download: the page shows.
    if (invitation.is_empty())
        return false;
    http_send_ok_response(c, invitation, str("text/calendar; method=REQUEST; charset=\"utf-8\""), str(), true);
    return true;
}

bool send_conference_recording_form(tcp_connection& c, web_session& s)
{
    const int row = moderated_schedule(c, s, "load_conf", false);
    if (row == 0)
        return false;
    // The room records a schedule under the schedule's row (its PIN may be
    // another room's too): the same file the lists link and the deletion removes.
    return http_send_file(c, conference_recording_path(row), str("audio/wav"));
}

void save_form_data(tcp_connection& c, const std::map<str, str>& fields, const str& domain, const str& account)
{
    web_session& s = find_web_session(c);
    const int account_id = account.to_int();
    if (has_form_button(fields, str("white_list")) || has_form_button(fields, str("black_list"))) {
        const str type(has_form_button(fields, str("white_list")) ? "white" : "black");
        // The domain's shared entries are its administrators' to mark; a
        // user marks the entries of the own book.
        if (is_domain_admin_of_connection(c) && c.domain_id == domain.to_int())
            set_selected_adrbook_type(fields, domain, type);
        else if (may_change_own_adrbook(c))
            set_selected_account_adrbook_type(fields, domain, account_id, type);
    } else if (has_form_button(fields, str("searchadrbook"))) {
        s.value(str("search")) = field_of(fields, "search");
        s.value(str("maxlen")) = field_of(fields, "maxlen");
    } else if (has_form_button(fields, str("activesync"))) {
        start_activesync_link(domain, account, "save_form_data");
    } else if (has_form_button(fields, str("addadrbook"))) {
        if (may_change_own_adrbook(c))
            save_account_adrbook_entry(fields, domain, account);
    } else if (has_form_button(fields, str("delete_voicemail"))) {
        delete_voicemail_messages(fields, domain, account_id);
    } else if (has_form_button(fields, str("addconf"))) {
        create_conference_form(fields, account);
    } else if (has_form_button(fields, str("sendim"))) {
        send_instant_messages(fields, c.domain_id, account_id, s);
    } else if (has_form_button(fields, str("setloc"))) {
        set_account_location(domain.to_int(), account_id, field_of(fields, "location"), s);
    }
}
