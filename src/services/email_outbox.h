#pragma once
// Mails with header lists and attachments, to an account's own addresses
// or to one address of a domain.
//
// Placeholders until messaging exists (SEAMS.md): nothing is queued or
// sent; each message is kept whole (email_outbox_seam) and its recipient
// and subject logged (EMAIL, level 8). set_email_header, is_email_address
// and get_html_title are real. Control half, ctrl_run_mutex held.
#include <utility>
#include <vector>

#include "core/str.h"

struct email_attachment {
    str data;
    str file_name;
    str content_type;
};
using email_header_list = std::vector<std::pair<str, str>>;

// A header of that name (without regard to case) gets the value when
// replace is set, else keeps its own; a new name is appended.
void set_email_header(const str& name, const str& value, email_header_list& headers, bool replace);
// The value of the header (without regard to case), "" when absent.
str get_email_header(const str& name, const email_header_list& headers);
// Holds "@" after its first character.
bool is_email_address(const str& text);
// The text of the document's first title element, "" without one.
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

struct kept_email {
    int account = 0;  // send_email_to_user
    int domain = 0;   // send_email_to_address
    str address;
    str body;
    email_header_list headers;
    std::vector<email_attachment> attachments;
};
struct email_outbox_record {
    std::vector<kept_email> messages;
};
extern email_outbox_record email_outbox_seam;
