#include "pbx/conference/conference_invitations.h"

#include <map>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/caller/caller_id_selection.h"
#include "pbx/locale/locale.h"
#include "pbx/number/number_formats.h"
#include "pbx/locale/timezones.h"
#include "net/mail/email_address.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_outbox.h"
#include "pbx/mail/email_templates.h"
#include "system/startup_state.h"
#include "core/braced_variables.h"
#include "net/dictionary.h"

namespace {

str without_line_breaks(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) != '\r' && text.at(i) != '\n')
            out += text.at(i);
    return out;
}

str strip(const str& text)
{
    return text.trim(str(" \t\r\n"));
}

// The first ";" item of the account's "email_address", trimmed.
str account_email_item(int account)
{
    return strip(get_account_setting(account, "email_address").field(0, ';'));
}

struct schedule_data {
    int moderator = 0;
    int domain = 0;
    int room = 0;
    int conference_row = 0;
    str emails, start, end, name, upin, mpin;
};

schedule_data read_schedule(int row)
{
    schedule_data s;
    auto cell = [row](const str& column) { return tbl_schedules.get(row, column); };
    s.emails = cell(col::schedules::emails);
    s.start = cell(col::schedules::start);
    s.end = cell(col::schedules::end);
    s.moderator = cell(col::schedules::moderator).to_int();
    s.domain = s.moderator > 0 ? get_account_domain(s.moderator) : 0;
    s.room = cell(col::schedules::id).to_int();
    s.conference_row = s.room > 0 ? tbl_users.get(s.room, col::users::id).to_int() : 0;
    s.name = cell(col::schedules::name);
    s.upin = cell(col::schedules::upin);
    s.mpin = cell(col::schedules::mpin);
    return s;
}

str conference_cell(const schedule_data& s, const str& column)
{
    return s.conference_row > 0 && tbl_conferences.row_exists(s.conference_row)
               ? tbl_conferences.get(s.conference_row, column)
               : str();
}

str room_language(const schedule_data& s)
{
    const str language = conference_cell(s, col::conferences::language);
    return language.is_empty() ? get_domain_web_language(s.domain) : language;
}

struct rendered {
    str subject, summary, description, location;
    email_header_list headers;  // those the template set
};

// The template "email_conference.txt" for the map; its header lines give
// the four values.
rendered render(const schedule_data& s, const std::map<str, str>& parameters)
{
    str date;
    const str text = get_file(str("email_conference.txt"), date, s.domain, 0);
    std::map<str, str> template_headers;
    const str result = expand_email_template(text, s.domain, parameters, str("email_conference.txt"),
                                             template_headers);
    std::map<str, str> found;
    for (const auto& [name, value] : template_headers)
        found[name.to_lower()] = strip(value);
    str rest = result;
    while (!rest.is_empty()) {
        const int end = rest.find_char('\n');
        const str line = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? str() : rest.substr_from(end + 1);
        const int colon = line.find_char(':');
        if (colon <= 0)
            continue;
        const str key = strip(line.left(colon)).to_lower();
        if (found.find(key) == found.end())
            found[key] = strip(line.substr_from(colon + 1));
    }
    rendered r;
    r.subject = found[str("subject")];
    r.summary = found[str("summary")];
    r.description = found[str("description")];
    r.location = found[str("location")];
    for (const auto& [name, value] : template_headers)
        r.headers.push_back(email_header{without_line_breaks(name), without_line_breaks(value)});
    return r;
}

str uid_of(const schedule_data& s, const str& room_number)
{
    return md5_hex(get_domain_name(s.domain) + ":" + room_number + ":" + s.mpin).to_upper();
}

str calendar_text(bool request, const str& organizer, const str& attendees, const schedule_data& s,
                  const rendered& r, const str& uid)
{
    str out("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
    out += request ? "METHOD:REQUEST\r\n" : "METHOD:PUBLISH\r\n";
    out += format("PRODID:-//PBX/%s//EN\r\n", format_arg_str(without_line_breaks(str(pbx_version))));
    out += "BEGIN:VEVENT\r\n";
    if (request && !organizer.is_empty())
        out += format("ORGANIZER:MAILTO:%s\r\n", format_arg_str(organizer));
    if (request)
        out += attendees;
    out += format("DTSTART:%s\r\n", format_arg_str(format_ical_utc_time(s.start)));
    out += format("DTEND:%s\r\n", format_arg_str(format_ical_utc_time(s.end)));
    out += format("DTSTAMP:%s\r\n",
                  format_arg_str(format_ical_utc_time(str(int64_t(time_ms::now().value / 1000), 0))));
    out += format("SUMMARY:%s\r\n", format_arg_str(escape_ical_text(r.summary)));
    out += format("DESCRIPTION:%s\r\n", format_arg_str(escape_ical_text(r.description)));
    out += format("LOCATION:%s\r\n", format_arg_str(escape_ical_text(r.location)));
    out += format("UID:%s\r\n", format_arg_str(uid));
    out += "STATUS:CONFIRMED\r\nSEQUENCE:1\r\nTRANSP:OPAQUE\r\nCLASS:PUBLIC\r\nPRIORITY:5\r\n";
    out += "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
    out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return out;
}

std::vector<str> invitee_items(const str& emails)
{
    std::vector<str> items;
    const int count = emails.length();
    int start = 0;
    for (int i = 0; i <= count; i++) {
        if (i < count && emails.at(i) != ';')
            continue;
        if (i > start)
            items.push_back(emails.substr(start, i - start));
        start = i + 1;
    }
    return items;
}

}  // namespace

str format_ical_utc_time(const str& seconds)
{
    const int64_t value = seconds.to_int64();
    const local_time t = get_localtime3(value > 0 ? value : 0, str("GMT"));
    return format("%04d%02d%02dT%02d%02d%02dZ", format_arg_int(t.year), format_arg_int(t.month),
                  format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes),
                  format_arg_int(t.seconds));
}

str escape_ical_text(const str& text)
{
    str escaped;
    for (int i = 0; i < text.length(); i++) {
        const char ch = text.at(i);
        switch (ch) {
        case '\\':
            escaped += "\\\\";
            break;
        case ';':
            escaped += "\\;";
            break;
        case ',':
            escaped += "\\,";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            break;
        default:
            escaped += ch;
        }
    }
    str out;
    str rest = escaped;
    bool first = true;
    while (rest.length() >= 60) {
        int cut = -1;
        for (int i = 59; i >= 2; i--)
            if (rest.at(i) == ' ') {
                cut = i;
                break;
            }
        if (cut < 0) {
            cut = 60;
            // Never inside a UTF-8 sequence: back up to its first byte.
            while (cut > 1 && (static_cast<unsigned char>(rest.at(cut)) & 0xc0) == 0x80)
                cut--;
        }
        out += first ? rest.left(cut) : " " + rest.left(cut);
        out += "\r\n";
        rest = rest.substr_from(cut);
        first = false;
    }
    out += first ? rest : " " + rest;
    return out;
}

void send_conference_invitations(int schedule)
{
    if (!tbl_schedules.row_exists(schedule))
        return;
    const schedule_data s = read_schedule(schedule);
    const std::vector<str> items = invitee_items(s.emails);
    if (items.empty() || s.start.is_empty() || s.end.is_empty())
        return;
    if (s.moderator == 0) {
        PBX_LOG_DOMAIN(fac_app, 5, s.domain, "Cannot send conference invitation because there is no moderator");
        return;
    }
    str organizer_name, organizer;
    if (!parse_email_address(account_email_item(s.moderator), organizer_name, organizer))
        organizer = str();
    organizer = without_line_breaks(organizer);
    str attendees;
    for (const str& item : items) {
        const str stripped = strip(item);
        str address = stripped;
        const int account = find_account(s.domain, stripped);
        str display, parsed;
        if (account > 0 && parse_email_address(account_email_item(account), display, parsed))
            address = parsed;
        address = without_line_breaks(address);
        attendees += format(!organizer.is_empty() && address == organizer
                                ? "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:%s\r\n"
                                : "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:%s\r\n",
                            format_arg_str(address));
    }
    str room_number = format_number_for_display(s.domain, get_account_ani(s.room));
    if (room_number.is_empty())
        room_number = get_account_name(s.room);
    const str uid = uid_of(s, room_number);
    std::map<str, str> parameters;
    parameters[str("name")] = s.name;
    parameters[str("room")] = conference_cell(s, col::conferences::name);
    parameters[str("number")] = room_number;
    add_email_source_params(parameters, s.domain);
    const str language_of_room = room_language(s);
    for (const str& item : items) {
        const str stripped = strip(item);
        const int account = find_account(s.domain, stripped);
        str language, recipient;
        if (account > 0) {
            language = get_web_language(account);
            str display;
            if (!parse_email_address(account_email_item(account), display, recipient)) {
                PBX_LOG_DOMAIN(fac_email, 5, s.domain,
                               "%s does not have a valid email address. Not sending the conf invitation",
                               format_arg_str(stripped));
                continue;
            }
        } else {
            if (!is_email_address(stripped)) {
                PBX_LOG_DOMAIN(fac_email, 5, s.domain,
                               "%s is neither a user nor a valid email address. Not sending the conf invitation",
                               format_arg_str(stripped));
                continue;
            }
            recipient = stripped;
            language = language_of_room;
        }
        recipient = without_line_breaks(recipient);
        const bool is_moderator = !organizer.is_empty() && recipient == organizer;
        parameters[str("pin")] = is_moderator ? s.mpin : s.upin;
        parameters[str("role")] = str(is_moderator ? "moderator" : "user");
        parameters[str("lang")] = language;
        add_email_source_params(parameters, s.domain);
        parameters[str("narrow")] = str("true");
        const rendered r = render(s, parameters);
        std::vector<email_attachment> attachments;
        attachments.push_back(email_attachment{calendar_text(true, organizer, attendees, s, r, uid),
                                               str("calendar.ics"),
                                               str("text/calendar; method=REQUEST; charset=\"utf-8\"")});
        std::map<str, str> escaped;
        for (const auto& [key, value] : parameters)
            escaped[key] = xml_escape(value);
        const str body =
            expand_braced_variables(translate_text(str("dom_conf"), str("emailbody"), language_of_room), escaped);
        email_header_list headers = r.headers;
        set_email_header(str("Content-Type"), str("text/html"), headers, true);
        set_email_header(str("Subject"), without_line_breaks(r.subject), headers, false);
        send_email_to_address(s.domain, recipient, body, headers, attachments);
    }
}

str build_conference_calendar(int schedule)
{
    if (!tbl_schedules.row_exists(schedule))
        return str();
    const schedule_data s = read_schedule(schedule);
    if (s.start.is_empty() || s.end.is_empty())
        return str();
    if (s.moderator == 0) {
        PBX_LOG_DOMAIN(fac_app, 5, s.domain, "Cannot send conference invitation because there is no moderator");
        return str();
    }
    str number, display;
    if (!select_caller_id(s.domain, s.room, 0, 0, false, false, str(), number, display) || number.is_empty())
        number = get_account_name(s.room);
    std::map<str, str> parameters;
    parameters[str("name")] = s.name;
    parameters[str("room")] = conference_cell(s, col::conferences::name);
    parameters[str("number")] = number;
    parameters[str("pin")] = s.upin;
    parameters[str("role")] = str("user");
    add_email_source_params(parameters, s.domain);
    const rendered r = render(s, parameters);
    return calendar_text(false, str(), str(), s, r, uid_of(s, number));
}
