#include "pbx/records/leg_delivery.h"

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/http_message.h"
#include "net/plain_client.h"
#include "pbx/account/account_names.h"
#include "pbx/notify/template_notices.h"
#include "pbx/records/leg_record_lines.h"
#include "pbx/locale/timezones.h"
#include "pbx/mail/email_outbox.h"
#include "pbx/outside/soap_callouts.h"
#include "system/installation_id.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

struct target {
    str scheme;   // lower case
    str address;  // after the first ":", leading "/" removed
    bool from_domain = false;
};

void add_targets(const str& text, bool from_domain, std::vector<target>& out)
{
    // Most domains and systems name none: an empty text is not split.
    if (text.is_empty())
        return;
    for (int n = 0;; n++) {
        const str item = text.word(n, str(" \t\r\n"));
        if (item.is_empty())
            break;
        target t;
        const int colon = item.find_char(':');
        t.scheme = (colon < 0 ? item : item.left(colon)).to_lower();
        str address = colon < 0 ? str() : item.substr_from(colon + 1);
        while (address.at(0) == '/')
            address = address.substr_from(1);
        t.address = address;
        t.from_domain = from_domain;
        out.push_back(t);
    }
}

void ignore_answer(const str&, const str&, const str&, int, const str&, const http_headers&) {}

str hhmmss(int64_t seconds)
{
    return format("%d:%02d:%02d", format_arg_int64(seconds / 3600), format_arg_int(int(seconds / 60 % 60)),
                  format_arg_int(int(seconds % 60)));
}

str rounded_seconds_or_zero(const str& milliseconds)
{
    return str((int64_t(milliseconds.to_int()) + 500) / 1000, 0);
}

str joined(const std::vector<str>& items)
{
    str out;
    for (const str& item : items) {
        if (!out.is_empty())
            out += ' ';
        out += item;
    }
    return out;
}

void send_json(const leg_record& r, const target& t)
{
    const str url = str(t.scheme == "jsons" ? "https://" : "http://") + t.address;
    str scheme, host, path;
    split_url(url, scheme, host, path);
    const str body = leg_record_json(r);
    if (is_log_enabled(fac_soap, 9))
        log_add_message_global(fac_soap, 9, r.domain, format("SOAP: Store CDR in %s", format_arg_str(url)), body);
    if (r.domain > 0 && is_domain_log_enabled(fac_soap, 9, r.domain))
        log_add_message_domain(fac_soap, 9, r.domain, format("SOAP: Store CDR in %s", format_arg_str(url)), body);
    http_client_request(r.domain, str(r.call, 0), scheme, host, path, str("POST"), body,
                        http_headers(str("Content-Type"), str("application/json")), ignore_answer, 10);
}

void send_line(const leg_record& r, const target& t)
{
    // host ":" port ":" format, the format possibly holding ":" itself.
    const str rest = t.address;
    const int first = rest.find_char(':');
    const str host = first < 0 ? rest : rest.left(first);
    const str after_host = first < 0 ? str() : rest.substr_from(first + 1);
    const int second = after_host.find_char(':');
    const str port_text = second < 0 ? after_host : after_host.left(second);
    str format_string = second < 0 ? str() : after_host.substr_from(second + 1);
    if (format_string.is_empty())
        format_string = ctrl_read_registry(setting::cdr_format);
    const int port = port_text.is_integer() && port_text.length() <= 5 ? port_text.to_int() : 0;
    PBX_LOG(fac_soap, 8, "The cdr format string is %s", format_arg_str(format_string));
    str line = expand_cdr_format(format_string, r);
    line += '\n';
    if (is_log_enabled(fac_soap, 9))
        log_add_message_global(fac_soap, 9, r.domain,
                               format("SOAP: Send CDR to %s:%d", format_arg_str(host), format_arg_int(port)), line);
    plain_client_send(r.domain, host, port, line);
}

// A text element: "<name>" escaped value "</name>".
str element(const char* name, const str& value)
{
    return format("<%s>%s</%s>", format_arg_cstr(name), format_arg_str(xml_escape(value)), format_arg_cstr(name));
}

str digits_element(const char* name, const str& value)
{
    return format("<%s>%s</%s>", format_arg_cstr(name), format_arg_str(value), format_arg_cstr(name));
}

int64_t seconds_of(const str& t)
{
    return int64_t(t.to_unsigned());
}

void send_soap(const leg_record& r, const target& t)
{
    const bool secure = t.scheme == "https" || t.scheme == "soaps";
    const str url = str(secure ? "https://" : "http://") + t.address;
    str scheme, host, path;
    split_url(url, scheme, host, path);
    const str envelope = leg_record_soap(r);
    const str line = format("SOAP: Store CDR in %s", format_arg_str(url));
    if (is_log_enabled(fac_soap, 9))
        log_add_message_global(fac_soap, 9, r.domain, line, envelope);
    if (r.domain > 0 && is_domain_log_enabled(fac_soap, 9, r.domain))
        log_add_message_domain(fac_soap, 9, r.domain, line, envelope);
    http_client_request(r.domain, str(r.call, 0), scheme, host, path, str("POST"), envelope,
                        http_headers(str("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n")), ignore_answer, 1);
}

// No peer text reaches a mail header with a line break in it.
str header_safe(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) != '\r' && text.at(i) != '\n')
            out += text.at(i);
    return out;
}

void send_mail(const leg_record& r, const target& t)
{
    const str threshold = ctrl_read_registry(setting::mos_threshold);
    const bool alert = r.mos < (threshold.is_integer() ? threshold.to_int() : 30);
    const str subject = header_safe(format("Trunk CDR for call with %s", format_arg_str(r.remote)));
    const str zone = get_domain_timezone(r.domain);
    str body;
    if (alert)
        body += "Alert: true\r\n";
    body += format("From: %s\r\nTo: %s\r\nPrimary-CID: %s\r\nCall-ID: %s\r\nDirection: %s\r\nType: %s\r\n"
                   "Remote: %s\r\nLocal: %s\r\nTrunkName: %s\r\nTrunkID: %s\r\nDomain: %s\r\nLocalTime: "
                   "%s\r\nStart: %s\r\n",
                   format_arg_str(r.from), format_arg_str(r.to), format_arg_str(r.primary), format_arg_str(r.cid),
                   format_arg_str(r.io), format_arg_str(r.type), format_arg_str(r.remote), format_arg_str(r.local),
                   format_arg_str(r.trunk_name), format_arg_str(r.trunk), format_arg_str(get_domain_name(r.domain)),
                   format_arg_str(format_time_digits(seconds_of(r.start), zone)),
                   format_arg_str(format_time_digits(seconds_of(r.start), str())));
    if (!r.connect.is_empty()) {
        const int64_t talk = seconds_of(r.end) - seconds_of(r.connect);
        body += format("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n",
                       format_arg_str(format_time_digits(seconds_of(r.connect), str())), format_arg_str(hhmmss(talk)),
                       format_arg_int64(talk));
    }
    body += format("End: %s\r\n", format_arg_str(format_time_digits(seconds_of(r.end), str())));
    if (!r.iu.is_empty())
        body += format("AccountNumber: %s\r\n", format_arg_str(r.iu));
    if (!r.cost.is_empty())
        body += format("Cost: %s\r\n", format_arg_str(r.cost));
    if (!r.source.is_empty())
        body += format("IPAdr: %s\r\n", format_arg_str(r.source));
    if (!r.recording_files.empty()) {
        body += format("RecordLocation: %s\r\n", format_arg_str(joined(r.recording_files)));
        body += format("RecordUsers: %s\r\n", format_arg_str(joined(r.recording_groups)));
        body += format("RecordAgents: %s\r\n", format_arg_str(joined(r.recording_extensions)));
    }
    if (!r.cmc.is_empty())
        body += format("CMC: %s\r\n", format_arg_str(r.cmc));
    email_header_list headers;
    send_text_email_with_attachment(t.address, subject, body, str("text/plain"), r.report, str("text/plain"),
                                    str("cdr.txt"), headers);
}

bool ends_in_record_file_type(const str& name)
{
    if (name.length() < 4)
        return false;
    const str ending = name.substr_from(name.length() - 4).to_lower();
    return ending == ".csv" || ending == ".txt";
}

}  // namespace

str leg_record_soap(const leg_record& r)
{
    const str zone = get_domain_timezone(r.domain);
    str body("<sns:CDR>");
    body += element("PrimaryCallID", r.primary);
    body += element("CallID", r.cid);
    body += element("From", r.from);
    body += element("To", r.to);
    body += element("Direction", r.io);
    body += element("Type", r.type);
    if (!r.iu.is_empty())
        body += element("AccountNumber", get_account_address(r.iu.to_int()));
    body += element("RemoteParty", r.remote);
    body += element("LocalParty", r.local);
    body += element("TrunkName", r.trunk_name);
    body += element("TrunkID", r.trunk);
    if (!r.cost.is_empty())
        body += element("Cost", r.cost);
    if (!r.cmc.is_empty())
        body += element("CMC", r.cmc);
    body += element("Domain", get_domain_name(r.domain));
    body += digits_element("LocalTime", format_time_digits(seconds_of(r.start), zone));
    body += digits_element("TimeStart", format_time_digits(seconds_of(r.start), str()));
    if (!r.dr.is_empty())
        body += digits_element("RingDuration", rounded_seconds_or_zero(r.dr));
    if (!r.dh.is_empty())
        body += digits_element("HoldDuration", rounded_seconds_or_zero(r.dh));
    if (r.ext != 0)
        body += element("Extension", get_account_address(r.ext));
    if (!r.connect.is_empty()) {
        const int64_t talk = seconds_of(r.end) - seconds_of(r.connect);
        body += digits_element("TimeConnected", format_time_digits(seconds_of(r.connect), str()));
        body += digits_element("DurationHHMMSS", hhmmss(talk));
        body += digits_element("Duration", str(talk, 0));
    }
    body += digits_element("TimeEnd", format_time_digits(seconds_of(r.end), str()));
    // The source address and the quality report come from peers: escaped
    // like every other text, so that no peer can break the document.
    if (!r.source.is_empty())
        body += element("IPAdr", r.source);
    if (!r.idle.is_empty())
        body += element("IdleDuration", r.idle);
    if (!r.recording_files.empty())
        body += element("RecordLocation", joined(r.recording_files));
    body += element("RecordingId", joined([&] {
                        std::vector<str> rows;
                        for (int row : r.recording_rows)
                            rows.push_back(str(row, 0));
                        return rows;
                    }()));
    if (!r.recording_files.empty())
        body += element("RecordUser", joined(r.recording_groups));
    if (!r.report.is_empty())
        body += element("Quality", r.report);
    body += "</sns:CDR>";
    return soap_envelope(body);
}

str leg_record_json(const leg_record& r)
{
    const str zone = get_domain_timezone(r.domain);
    auto gmt = [](const str& t) { return format_cdr_datetime(int64_t(t.to_unsigned()), str()); };
    const str values[] = {md5_hex(installation_identifier()),
                          r.primary,
                          r.cid,
                          r.from,
                          r.to,
                          r.io,
                          r.remote,
                          r.local,
                          r.trunk_name,
                          r.trunk,
                          r.cost,
                          r.cmc,
                          get_domain_name(r.domain),
                          gmt(r.start),
                          gmt(r.connect),
                          gmt(r.end),
                          format_cdr_datetime(int64_t(r.start.to_unsigned()), zone),
                          hhmmss(r.duration),
                          str(r.duration, 0),
                          joined(r.recording_files),
                          joined([&] {
                              std::vector<str> rows;
                              for (int row : r.recording_rows)
                                  rows.push_back(str(row, 0));
                              return rows;
                          }()),
                          joined(r.recording_groups),
                          r.type,
                          r.ext == 0 ? str() : get_account_name(r.ext),
                          r.ext == 0 ? str() : format_display_name(r.ext),
                          r.idle,
                          rounded_seconds_or_zero(r.dr),
                          rounded_seconds_or_zero(r.dh),
                          rounded_seconds_or_zero(r.dw),
                          r.iu.is_empty() ? str() : get_account_name(r.iu.to_int()),
                          r.source,
                          r.report};
    static const char* const keys[] = {"System",        "PrimaryCallID", "CallID",        "From",
                                       "To",            "Direction",     "RemoteParty",   "LocalParty",
                                       "TrunkName",     "TrunkID",       "Cost",          "CMC",
                                       "Domain",        "TimeStart",     "TimeConnected", "TimeEnd",
                                       "LocalTime",     "DurationHHMMSS", "Duration",     "RecordLocation",
                                       "RecordIds",     "RecordUsers",   "Type",          "Extension",
                                       "ExtensionName", "IdleDuration",  "RingDuration",  "HoldDuration",
                                       "IvrDuration",   "AccountNumber", "IPAdr",         "Quality"};
    static_assert(std::size(keys) == std::size(values));
    str out("{\"action\":\"call-data-record\",\r\n");
    for (size_t i = 0; i < std::size(keys); i++) {
        const bool list = str(keys[i]) == "RecordIds";
        out += format(list ? "%j:[%j]" : "%j:%j", format_arg_str(str(keys[i])), format_arg_str(values[i]));
        out += i + 1 < std::size(keys) ? ",\r\n" : "}";
    }
    return out;
}

void deliver_leg_record_to_file(const leg_record& r, const str& address, bool from_domain)
{
    str name = ends_in_record_file_type(address) ? address : ctrl_read_registry(setting::cdr_file_name);
    const bool name_from_domain = from_domain && ends_in_record_file_type(address);
    if (!name.is_empty() && !ends_in_record_file_type(name))
        name += ".csv";
    const str expanded = expand_cdr_file_name(name, str(r.domain, 0), get_domain_timezone(r.domain));
    if (expanded.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 8, r.domain, "CDR URL: File location is not configured properly");
        return;
    }
    // A domain's administrator names its file: it stays in the working
    // folder. The system's own setting may name any path.
    if (name_from_domain && !path_is_confined(expanded)) {
        PBX_LOG_DOMAIN(fac_app, 2, r.domain, "CDR URL: File name %s refused: the name leaves the working directory",
                       format_arg_str(expanded));
        return;
    }
    make_leg_cdr_fields(expanded,
                        format_cdr_file_line(r, ctrl_read_registry(setting::cdr_field_seperator)));
}

bool has_leg_record_targets(int domain)
{
    return !tbl_domains.cell(domain, col::domains::cdr_adr).is_empty() ||
           !ctrl_registry_cell(setting::soap_cdr_adr).is_empty();
}

void deliver_leg_record(const leg_record& r)
{
    std::vector<target> targets;
    add_targets(tbl_domains.get(r.domain, col::domains::cdr_adr), true, targets);
    add_targets(ctrl_read_registry(setting::soap_cdr_adr), false, targets);
    const bool trunk = !r.trunk.is_empty();
    for (const target& t : targets) {
        const str& s = t.scheme;
        if (s == "json" || s == "jsons") {
            send_json(r, t);
        } else if (s == "file" || (s == "filet" && trunk) || (s == "fileto" && trunk && r.dir == "out") ||
                   (s == "fileti" && trunk && r.dir == "in")) {
            deliver_leg_record_to_file(r, t.address, t.from_domain);
        } else if (s == "cdr" || (s == "trunk" && trunk) || (s == "trunkout" && trunk && r.dir == "out") ||
                   (s == "trunkin" && trunk && r.dir == "in")) {
            send_line(r, t);
        } else if (s == "http" || s == "https" || s == "soap" || s == "soaps") {
            send_soap(r, t);
        } else if (s == "mailto") {
            send_mail(r, t);
        }
        // Other schemes are ignored.
    }
}
