// The composer and the senders to accounts and addresses.
#include "pbx/mail/email_messages.h"

#include <algorithm>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/syslog_client.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "server/app_wakeup.h"
#include "net/mail/email_address.h"
#include "pbx/mail/email_relay.h"
#include "pbx/mail/mail_queue.h"
#include "net/mail/mime.h"
#include "net/sip/text_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"


str email_header_value(const email_header_list& headers, const str& name)
{
    for (const auto& header : headers)
        if (header.name.equals_nocase(name))
            return header.value;
    return str();
}

void add_email_source_params(std::map<str, str>& parameters, int domain)
{
    str display, address;
    if (!parse_email_address(email_source_address(domain, true), display, address))
        address = str();
    parameters[str("email_source")] = address;
    parameters[str("domain")] = get_domain_name(domain);
}

namespace {

constexpr size_t max_header_pairs = 1000;

// Base64 in lines of 72 characters, CRLF between them.
str base64_lines(const str& bytes)
{
    return base64_encode(bytes, 18);
}

// The SMTP server text for the domain: its own when it has one (and the
// system does not force its global server), else the system's.
str smtp_server_for(int domain)
{
    str server = ctrl_read_registry(setting::email_smtp).trim(whitespace_str);
    if (domain != 0 && ctrl_read_registry(setting::email_global) != "true") {
        const str own = tbl_domains.get(domain, col::domains::email_smtp).trim(whitespace_str);
        if (!own.is_empty())
            server = own;
    }
    return server;
}

// "<random@host>" (RFC 5322 3.6.4): the random part from the secure
// source, the right side the machine's host name with only the letters,
// digits, dots and hyphens that a dot-atom allows.
str new_message_id()
{
    str host;
    const str name = read_host_name();
    for (int i = 0; i < name.length(); i++) {
        const char c = name.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            (c == '.' && !host.is_empty() && i + 1 < name.length()))
            host.append_char(c);
    }
    if (host.is_empty())
        host = str("localhost");
    return format("<%s@%s>", format_arg_str(random_id(32)), format_arg_str(host));
}

// The queue entry of the SMTP form: the envelope (the sender first), the
// header list with its Content-Type and encoding set, and the body in
// base64, or as a multipart body with the attachments.
queued_email compose_for_queue(int domain, email_header_list headers, const str& body,
                               const std::vector<email_attachment>& attachments)
{
    queued_email email;
    str text_type, boundary;
    for (email_header& header : headers) {
        const str name = header.name.to_lower();
        if (name == "from" || name == "to" || name == "cc" || name == "bcc") {
            str display, address;
            if (!parse_email_address(normalize_email_address(header.value), display, address))
                continue;
            const str bare = format_email_address(str(), address);
            if (name == "from")
                email.addresses.insert(email.addresses.begin(), {header.name, bare});
            else
                email.addresses.emplace_back(header.name, bare);
            if (name == "to")
                email.recipients.push_back(bare);
        } else if (name == "content-type") {
            text_type = format("%s;charset=\"utf-8\"", format_arg_str(header.value));
            if (attachments.empty()) {
                header.value = text_type;
            } else {
                boundary = mime_new_boundary();
                header.value = format("multipart/mixed;boundary=\"%s\"", format_arg_str(boundary));
            }
        }
    }
    // Attachments need a multipart body: a caller that named no type gets
    // plain text, so that no part is delimited by an empty boundary.
    if (!attachments.empty() && boundary.is_empty()) {
        text_type = str("text/plain;charset=\"utf-8\"");
        boundary = mime_new_boundary();
        headers.push_back({str("Content-Type"), format("multipart/mixed;boundary=\"%s\"", format_arg_str(boundary))});
    }
    email.domain = domain;
    // Receiving servers score a message without one as spam; a caller's
    // own (a script's reply) is kept. Written before the transfer encoding,
    // which stays the last header, and only while the list is below the
    // bound the queue keeps, which still takes a message of that many.
    const bool has_id = std::any_of(headers.begin(), headers.end(),
                                    [](const email_header& h) { return h.name.equals_nocase("Message-ID"); });
    if (!has_id && headers.size() < max_header_pairs)
        headers.push_back({str("Message-ID"), new_message_id()});
    if (attachments.empty()) {
        email.body = base64_lines(body);
        headers.push_back({str("Content-Transfer-Encoding"), str("base64")});
    } else {
        str mime("This is a multi-part message in MIME format.\r\n\r\n");
        mime_add_boundary(mime, boundary);
        mime_add_header(mime, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_part(mime, text_type, base64_lines(body), true);
        for (const email_attachment& attachment : attachments) {
            mime_add_boundary(mime, boundary);
            mime_add_header(mime, str("Content-Transfer-Encoding"), str("base64"));
            str type;
            if (attachment.name.left(4) == "cid:") {
                mime_add_header(mime, str("Content-Disposition"), str("inline"));
                mime_add_header(mime, str("Content-Id"),
                                format("<%s>", format_arg_str(attachment.name.substr_from(4))));
                type = attachment.type;
            } else {
                const str quoted = quote_string(attachment.name);
                type = format("%s; name=%s", format_arg_str(attachment.type), format_arg_str(quoted));
                mime_add_header(mime, str("Content-Disposition"),
                                format("attachment; filename=%s", format_arg_str(quoted)));
            }
            mime_add_part(mime, type, base64_lines(attachment.content), true);
        }
        mime_add_final_boundary(mime, boundary);
        email.body = mime;
    }
    email.headers = std::move(headers);
    return email;
}

// Hands the message to the relay's queue; nothing is posted without a To.
// False when the queue could not keep it.
bool post_to_relay(int domain, const email_header_list& headers, const str& body,
                   const std::vector<email_attachment>& attachments)
{
    email_relay_request request;
    if (!build_email_relay_request(headers, body, attachments, request))
        return true;
    return email_relay_queue(domain, request);
}

} // namespace

void email_relay_paths(email_relay_request& request)
{
    // Both values are percent-encoded: a blank, "&" or "#" in the token
    // would otherwise end the value or the request line.
    const str code = push_installation_code();
    request.path = format("/email?code=%r&auth=%r", format_arg_str(code),
                          format_arg_str(ctrl_read_registry(setting::token)));
    request.log_path = format("/email?code=%r", format_arg_str(code));
}

bool build_email_relay_request(const email_header_list& headers, const str& body,
                               const std::vector<email_attachment>& attachments, email_relay_request& out)
{
    std::vector<str> to, cc, bcc, files;
    str subject, type;
    for (const email_header& header : headers) {
        const str name = header.name.to_lower();
        if (name == "to" || name == "cc" || name == "bcc") {
            str display, address;
            if (!parse_email_address(normalize_email_address(header.value), display, address))
                continue;
            const str object =
                format("{\"name\":%j,\"email\":%j}", format_arg_str(display), format_arg_str(address));
            (name == "to" ? to : name == "cc" ? cc : bcc).push_back(object);
        } else if (name == "subject") {
            subject = header.value;
        } else if (name == "content-type") {
            type = header.value;
        }
    }
    for (const email_attachment& attachment : attachments)
        files.push_back(format("{\"content\":%j,\"type\":%j,\"name\":%j}",
                               format_arg_str(base64_lines(attachment.content)), format_arg_str(attachment.type),
                               format_arg_str(attachment.name)));
    if (to.empty())
        return false;
    email_relay_paths(out);
    out.body = format("{\"subject\":%j,\"type\":%j,\"to\":%j,\"cc\":%j,\"bcc\":%j,\"body\":%j,\"attachments\":%j}",
                      format_arg_str(subject), format_arg_str(type), format_arg_json_list(to),
                      format_arg_json_list(cc), format_arg_json_list(bcc), format_arg_str(base64_lines(body)),
                      format_arg_json_list(files));
    out.first_to = to.front();
    return true;
}

void on_email_relay_response(const str& context, const str&, const str&, int status, const str&,
                             const http_headers&)
{
    if (status >= 200 && status <= 299)
        PBX_LOG(fac_email, 7, "Send email to %s", format_arg_str(context));
    else
        PBX_LOG(fac_email, 5, "Email to %s failed", format_arg_str(context));
}

bool send_email(int domain, const str& from, const str& to, const str& body, const email_header_list& headers,
                const std::vector<email_attachment>& attachments)
{
    if (from.is_empty() || to.is_empty()) {
        PBX_LOG_DOMAIN(fac_email, 8, domain, "Dont send email because To/From header is empty");
        return false;
    }
    email_header_list copy = headers;
    set_email_header(str("From"), from, copy, true);
    set_email_header(str("To"), to, copy, true);
    if (copy.size() > max_header_pairs) {
        PBX_LOG_DOMAIN(fac_email, 1, domain, "Email: Too many headers, email ignored");
        return false;
    }
    if (ctrl_read_registry(setting::email_global) == "cloud") {
        return post_to_relay(domain, copy, body, attachments);
    }
    queued_email email = compose_for_queue(domain, std::move(copy), body, attachments);
    const str server = smtp_server_for(domain);
    if (server.is_empty()) {
        PBX_LOG_DOMAIN(fac_email, 5, domain, "SMTP: No email server specified");
        return false;
    }
    return queue_email(smtp_client_for(server), email);
}

bool send_email(int domain, const str& address, const str& body, const str& content_type,
                const std::map<str, str>& headers)
{
    email_header_list list;
    for (const auto& [name, value] : headers)
        list.push_back({name, value});
    set_email_header(str("Content-Type"), content_type, list, true);
    return send_email_to_address(domain, address, body, list, {});
}

str email_source_address(int domain, bool for_templates)
{
    const str global = ctrl_read_registry(setting::email_global);
    if (global == "true" || (for_templates && global == "cloud"))
        return ctrl_read_registry(setting::email_from);
    const str own = domain > 0 ? tbl_domains.get(domain, col::domains::email_from) : str();
    return own.is_empty() ? ctrl_read_registry(setting::email_from) : own;
}

bool send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments)
{
    const str source = normalize_email_address(email_source_address(domain, false));
    if (source.is_empty()) {
        PBX_LOG_DOMAIN(fac_email, 6, domain, "No valid source address for sending email to user");
        return false;
    }
    const str destination = normalize_email_address(address);
    if (destination.is_empty()) {
        PBX_LOG_DOMAIN(fac_email, 8, domain, "No valid destination address for sending email to address %s",
                       format_arg_str(address));
        return false;
    }
    return send_email(domain, source, destination, body, headers, attachments);
}

bool send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments)
{
    const int domain = account > 0 ? get_account_domain(account) : 0;
    if (account <= 0 || domain <= 0) {
        PBX_LOG_DOMAIN(fac_email, 5, domain, "Cannot send email to user %s",
                       format_arg_str(get_account_name(account)));
        return false;
    }
    const str source = normalize_email_address(email_source_address(domain, false));
    if (source.is_empty()) {
        PBX_LOG_DOMAIN(fac_email, 6, domain, "Source address for sending email to user %s is empty",
                       format_arg_str(get_account_name(account)));
        return false;
    }
    const str type = tbl_users.get(account, col::users::type);
    const bool group = type == "hunts" || type == "hoots";
    const str_list fields = str_split_list(get_account_setting(account, group ? "email" : "email_address"), ';');
    if (fields.empty()) {
        PBX_LOG_DOMAIN(fac_email, 8, domain, "Email list for sending email to user %s is empty",
                       format_arg_str(get_account_name(account)));
        return false;
    }
    bool all_sent = true;
    for (const str& field : fields) {
        str display, address;
        if (!parse_email_address(normalize_email_address(field), display, address))
            continue;
        if (display.is_empty())
            display = format_display_name(account);
        if (!send_email(domain, source, format_email_address(display, address), body, headers, attachments))
            all_sent = false;
    }
    return all_sent;
}
