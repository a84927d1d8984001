#pragma once
// Mails of the system: the header list and attachments of one e-mail, the
// small text helpers around them, and the hand-over to the mail queue.
//
// Real: email_header_value and get_html_title (the records are in
// email_records.h, the address helpers in email_address.h).
// Placeholders until messaging exists (SEAMS.md): the source parameters add
// nothing, a template expands to its own text (its name and map are kept in
// email_template_seam), and the senders only keep each message
// (email_queue_seam) and log its recipient and subject.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "services/email_address.h"
#include "services/email_records.h"

// The value of the first header of that name (any case); empty when none.
str email_header_value(const email_header_list& headers, const str& name);
// The text of the HTML's "title" element, trimmed; empty when there is none.
str get_html_title(const str& html);

// Adds the parameters that name the sending system and domain.
void add_email_source_params(std::map<str, str>& parameters, int domain);
// The template text with its directives expanded; headers receives the
// headers the template sets.
str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          email_header_list& headers);
// The same for callers that keep the headers by name.
str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          std::map<str, str>& headers);
// Queues one e-mail from the address from to the address to.
void send_email(int domain, const str& from, const str& to, const str& body, const email_header_list& headers,
                const std::vector<email_attachment>& attachments);
// Queues one e-mail from the domain's source address to address.
void send_email(int domain, const str& address, const str& body, const str& content_type,
                const std::map<str, str>& headers);
// Queues one e-mail from the domain's source address to address.
void send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments);
// Queues one e-mail to the account's own addresses.
void send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments);

// One message handed to the queue placeholder.
struct email_seam_entry {
    str kind;     // "email", "address" or "user"
    int domain = 0;
    int account = 0;
    str from;
    str to;
    str body;
    email_header_list headers;
    std::vector<email_attachment> attachments;
};
extern std::vector<email_seam_entry> email_queue_seam;
// One expansion asked of the template placeholder.
struct expanded_template {
    str name;
    std::map<str, str> parameters;
};
extern std::vector<expanded_template> email_template_seam;
extern int64_t email_messages_sent_seam;
