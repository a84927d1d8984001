#pragma once
// E-mails as tests see them: the rows the mail queue keeps in table
// "emails", read back into plain values (the envelope, the headers, the
// text part decoded from base64 and the attachments split from the MIME
// body). hold_queued_mails points setting email_smtp at a loopback server
// whose client is kept busy, so that what is composed waits in the table
// and nothing is delivered. Control half, ctrl_run_mutex held by the
// caller where the fixture holds it.
#include <string>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/json.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/mail_queue.h"
#include "net/mail/mime.h"
#include "net/sip/text_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"

constexpr const char* held_smtp_server = "127.0.0.1:25";

struct queued_mail {
    int row = 0;
    int domain = 0;
    std::string adr;     // the server text it waits for
    str from;    // the From header's value
    str to;      // the To header's value
    str subject; // the Subject header's value
    str type;    // the text part's type, without its charset
    str body;    // the text part, decoded
    email_header_list headers;
    std::vector<std::pair<str, str>> addresses; // the envelope in its order
    std::vector<std::string> recipients;
    std::vector<email_attachment> attachments;
};

namespace queued_mails_detail {

inline std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

// The value of a "name=value" parameter of a header value; a quoted value
// loses its quotes and escapes.
inline str parameter(const str& value, const char* name)
{
    const str wanted = str(name) + str("=");
    const int at = value.find(wanted);
    if (at < 0)
        return str();
    str rest = value.substr_from(at + wanted.length());
    if (rest.at(0) == '"') {
        int end = 1;
        while (end < rest.length() && rest.at(end) != '"')
            end += rest.at(end) == '\\' ? 2 : 1;
        return unquote_string(rest.left(end + 1));
    }
    const int semicolon = rest.find_char(';');
    return semicolon < 0 ? rest : rest.left(semicolon);
}

// One MIME part: its header lines and its decoded content.
inline void read_part(const str& part, str& type, str& disposition, str& id, str& content)
{
    const int split = part.find(str("\r\n\r\n"));
    const str head = split < 0 ? part : part.left(split);
    for (const str& line : str_split_str(head, str("\r\n"))) {
        const int colon = line.find_char(':');
        if (colon < 0)
            continue;
        const str name = line.left(colon).to_lower();
        const str value = line.substr_from(colon + 1).trim(whitespace_str);
        if (name == "content-type")
            type = value;
        else if (name == "content-disposition")
            disposition = value;
        else if (name == "content-id")
            id = value.trim_left_char('<').trim_right_char('>');
    }
    content = split < 0 ? str() : base64_decode(part.substr_from(split + 4));
}

inline str without_charset(const str& type)
{
    const int semicolon = type.find_char(';');
    return semicolon < 0 ? type : type.left(semicolon);
}

inline queued_mail read_row(int row)
{
    queued_mail m;
    m.row = row;
    m.domain = tbl_emails.get(row, col::emails::domain).to_int();
    m.adr = text(tbl_emails.get(row, col::emails::adr));
    for (const json_value& item : json_value(tbl_emails.get(row, col::emails::to)).items)
        m.recipients.push_back(text(item.text));
    for (const json_value& item : json_value(tbl_emails.get(row, col::emails::addresses)).items)
        if (item.items.size() >= 2)
            m.addresses.emplace_back(item.items[0].text, item.items[1].text);
    for (const json_value& item : json_value(tbl_emails.get(row, col::emails::header)).items)
        if (item.items.size() >= 2)
            m.headers.push_back({item.items[0].text, item.items[1].text});
    m.from = email_header_value(m.headers, str("From"));
    m.to = email_header_value(m.headers, str("To"));
    m.subject = email_header_value(m.headers, str("Subject"));
    const str content_type = email_header_value(m.headers, str("Content-Type"));
    const str body = tbl_emails.get(row, col::emails::body);
    const str boundary = parameter(content_type, "boundary");
    if (content_type.to_lower().left(10) != "multipart/" || boundary.is_empty()) {
        m.type = without_charset(content_type);
        m.body = base64_decode(body);
        return m;
    }
    bool text_done = false;
    for (const str& part : mime_split_parts(body, boundary)) {
        str type, disposition, id, content;
        read_part(part, type, disposition, id, content);
        if (type.is_empty())
            continue; // the preamble
        if (!text_done) {
            text_done = true;
            m.type = without_charset(type);
            m.body = content;
        } else if (!id.is_empty()) {
            m.attachments.emplace_back(content, str("cid:") + id, type);
        } else {
            const int name = type.rfind(str("; name="));
            m.attachments.emplace_back(content, parameter(disposition, "filename"),
                                       name < 0 ? type : type.left(name));
        }
    }
    return m;
}

} // namespace queued_mails_detail

// Every queued e-mail, oldest row first.
inline std::vector<queued_mail> queued_mails()
{
    std::vector<queued_mail> out;
    for (int row = tbl_emails.first(); row > 0; row = tbl_emails.next(row))
        out.push_back(queued_mails_detail::read_row(row));
    return out;
}

// Tests that declare no tables still get table "emails" (in the working
// folder), declared as the schema says.
inline void declare_email_table()
{
    if (tbl_emails.column_count() > 0)
        return;
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (catalogue[i].large != &tbl_emails)
            continue;
        for (int c = 0; c < catalogue[i].column_count; c++)
            tbl_emails.add_column(*catalogue[i].columns[c].name, catalogue[i].columns[c].flags & schema_col_idx);
        tbl_emails.open(*catalogue[i].name);
    }
}

// Empties the queue and keeps the held server's client busy.
inline void clear_queued_mails()
{
    declare_email_table();
    tbl_emails.clear();
    smtp_clients.clear();
    smtp_client_for(str(held_smtp_server)).state = smtp_dns;
}

// The queue emptied and no client left, the held one included: what a
// test that held the mails leaves to the tests after it.
inline void release_queued_mails()
{
    declare_email_table();
    tbl_emails.clear();
    smtp_clients.clear();
}

// E-mails from now on wait in the (emptied) queue; a system without a
// source address gets one.
inline void hold_queued_mails()
{
    ctrl_write_setting(setting::email_smtp, str(held_smtp_server));
    if (ctrl_read_registry(setting::email_from).is_empty())
        ctrl_write_setting(setting::email_from, str("pbx@test.invalid"));
    clear_queued_mails();
}

// The bare "<address>" of a display-name address, as the envelope and
// recipients keep it.
inline std::string bare_address(const std::string& address) { return "<" + address + ">"; }
