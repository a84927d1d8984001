#pragma once
// Mails with header lists and attachments, to an account's own addresses,
// to one address of a domain, or as a text mail with one attachment to a
// list of addresses.
//
// The types, set_email_header, email_header_value and get_html_title have
// the names and shapes of messaging's own (services/email_messages.h once
// the notices land there); this file then keeps only what that one lacks.
// Placeholders until messaging exists (SEAMS.md): nothing is queued or
// sent; each message is kept whole (email_queue_seam) and its recipient
// and subject logged (EMAIL, level 8). set_email_header,
// email_header_value, is_email_address and get_html_title are real.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

struct email_header {
    str name;
    str value;
};
// Ordered (name, value) pairs of one e-mail.
using email_header_list = std::vector<email_header>;

struct email_attachment {
    str data;
    str name;  // the file name
    str type;  // MIME content type
};

// A header of that name (without regard to case) gets the value when
// replace is set, else keeps its own; a new name is appended.
void set_email_header(const str& name, const str& value, email_header_list& headers, bool replace);
// The value of the first header of that name (without regard to case), ""
// when absent.
str email_header_value(const email_header_list& headers, const str& name);
// Holds "@" after its first character.
bool is_email_address(const str& text);
// The text of the document's first title element, trimmed; "" without one.
str get_html_title(const str& html);

// To the account's own addresses (its "email_address" list).
void send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments);
// To one address, from the domain's source address.
void send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments);
// A text mail with one attachment to each address of the ";"-separated
// list, from the system's sender.
void send_text_email_attachment(const str& addresses, const str& subject, const str& body, const str& content_type,
                                const str& data, const str& data_type, const str& file_name,
                                const email_header_list& headers);

// One message handed to the placeholders.
struct queued_email {
    str kind;  // "user", "address" or "text"
    int domain = 0;
    int account = 0;
    str from;
    str to;
    str body;
    email_header_list headers;
    std::vector<email_attachment> attachments;
};
extern std::vector<queued_email> email_queue_seam;
