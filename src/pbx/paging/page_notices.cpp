#include "pbx/paging/page_notices.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_emails.h"
#include "pbx/locale/date_formats.h"
#include "pbx/locale/display_text.h"
#include "pbx/mail/event_email.h"
#include "pbx/extcall/trunk_headers.h"
#include "pbx/locale/locale.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/notify/call_history.h"
#include "pbx/paging/hoot_call.h"
#include "pbx/locale/timezones.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_templates.h"
#include "pbx/outside/cloud_auth.h"
#include "system/settings_table.h"

namespace {

// The user part of a party's URI; a tel URI's number.
str party_user(const str& party)
{
    const name_addr address(party);
    return address.get_uri().get_user_or_number();
}

str hoot_column(int account, const str& column)
{
    return tbl_hoots.get(tbl_users.get(account, col::users::id).to_int(), column);
}

void app_log(int level, int domain, const str& text)
{
    if (is_log_enabled(fac_app, level))
        log_add_message_global(fac_app, level, domain, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_app, level, domain))
        log_add_message_domain(fac_app, level, domain, text, str());
}

// The text of the document's first title element, without its tags.
str html_title(const str& html)
{
    const str lower = html.to_lower();
    const int open = lower.find(str("<title"));
    if (open < 0)
        return str();
    const int content = lower.substr_from(open).find_char('>');
    if (content < 0)
        return str();
    const int first = open + content + 1;
    const int close = lower.substr_from(first).find(str("</title"));
    if (close < 0)
        return str();
    str title = html.substr(first, close).trim(str(" \t\r\n"));
    // A subject is one header line.
    str line;
    for (int i = 0; i < title.length(); i++)
        line.append_char(title.at(i) == '\r' || title.at(i) == '\n' ? ' ' : title.at(i));
    return line;
}

}  // namespace

void add_page_parameters(int primary_leg, int call, int domain, int paging_account, std::map<str, str>& parameters)
{
    const str from = tbl_cobjs.get(call, col::cobjs::from);
    parameters[str("cnam")] = name_addr(from).get_display_name();
    parameters[str("from")] = party_user(from);
    parameters[str("to")] = party_user(tbl_cobjs.get(call, col::cobjs::to));
    parameters[str("account")] = get_account_name(paging_account);
    parameters[str("name")] = get_account_name_addr(paging_account);
    parameters[str("epoch")] = str(int64_t(time_ms::now().seconds()), 1);
    const int caller = primary_leg > 0 ? tbl_legs.get(primary_leg, col::legs::ext).to_int() : 0;
    const int location = get_account_location(domain, caller);
    const bool found = location > 0 && tbl_locations.row_exists(location);
    parameters[str("location")] = str(found ? "true" : "false");
    const struct {
        const char* key;
        const str& column;
    } columns[] = {
        {"location-name", col::locations::name},       {"location-comment", col::locations::comment},
        {"location-street", col::locations::street},   {"location-apartment", col::locations::apartment},
        {"location-city", col::locations::city},       {"location-state", col::locations::state},
        {"location-zip", col::locations::zip},         {"location-country", col::locations::country},
        {"location-latitude", col::locations::latitude}, {"location-longitude", col::locations::longitude},
    };
    for (const auto& c : columns)
        parameters[str(c.key)] = found ? tbl_locations.get(location, c.column) : str();
}

void notify_page_start(const hoot_call& page)
{
    if (account_setting_view(page.account, col::hoots::emailstart) == "start")
        send_page_email(page, false);
    const str settings = hoot_column(page.account, col::hoots::acturl_settings);
    if (settings.is_empty())
        return;
    const int domain = get_account_domain(page.account);
    std::map<str, str> parameters;
    add_page_parameters(page.leg > 0 ? page.leg : tbl_cobjs.get(page.call, col::cobjs::leg).to_int(), page.call,
                        domain, page.account, parameters);
    parameters[str("state")] = page.state;
    cloud_auth_request(domain, settings, parameters, hoot_action_url_result, str(page.account, 0));
}

void hoot_action_url_result(const str& context, int status, const str&)
{
    const int account = context.to_int();
    app_log(8, get_account_domain(account),
            format("hoot: ActionURL code %d for %s", format_arg_int(status), format_arg_str(get_account_name(account))));
}

void send_page_email(const hoot_call& page, bool end)
{
    const str address = get_account_setting(page.account, col::hoots::email);
    if (address.is_empty())
        return;
    const int domain = get_account_domain(page.account);
    std::map<str, str> parameters;
    add_page_parameters(page.leg > 0 ? page.leg : tbl_cobjs.get(page.call, col::cobjs::leg).to_int(), page.call,
                        domain, page.account, parameters);
    parameters[str("from")] = format_party_text(tbl_cobjs.get(page.call, col::cobjs::from), domain, str());
    parameters[str("to")] = format_party_text(tbl_cobjs.get(page.call, col::cobjs::to), domain, str());
    const str started = tbl_cobjs.get(page.call, col::cobjs::ss);
    if (!started.is_empty()) {
        const int64_t start = int64_t(parse_seconds_ms(started).seconds());
        const str local = format_local_time(start, get_domain_timezone(domain));
        parameters[str("start")] = local.left(local.length() - 1).trim(str(" \t\r\n"));
        if (end) {
            parameters[str("duration")] = format_duration_text(int64_t(time_ms::now().seconds()) - start);
            parameters[str("end")] = str("true");
            parameters[str("begin")] = str("false");
        } else {
            parameters[str("end")] = str("false");
            parameters[str("begin")] = str("true");
        }
    }
    const str language = get_domain_web_language(domain);
    parameters[str("lang")] = language;
    add_email_source_params(parameters, domain);
    parameters[str("narrow")] = str("true");
    parameters[str("history")] = format_call_history_html(page.call, language, true);
    str date;
    const str page_template = get_file(str("email_page.htm"), date, domain, 0);
    std::map<str, str> headers;
    const str body = expand_email_template(page_template, domain, parameters, str("email_page.htm"), headers);
    headers[str("Content-Type")] = str("text/html");
    headers[str("Subject")] = html_title(body);
    send_email(domain, address, body, str("text/html"), headers);
}

void send_page_failure_email(int domain, int message)
{
    const bool exists = message > 0 && tbl_messages.row_exists(message);
    const str from = exists ? tbl_messages.get(message, col::messages::from) : str();
    const str to = exists ? tbl_messages.get(message, col::messages::to) : str();
    const str body = wrap_text(format("The system could not play back the message from %s to %s.",
                                      format_arg_str(from), format_arg_str(to)),
                               72);
    send_event_email(domain, setting::email_page_failure, str("Page playback failed"), body, str());
    // The message goes even when no notice could be sent: left queued, it
    // would be tried again at once when its playback call ends.
    if (exists)
        delete_message(message);
}
