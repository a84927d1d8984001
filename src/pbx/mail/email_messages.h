#pragma once
// Mails of the system: the composer that every e-mail passes through
// (send_email: a MIME message for the SMTP mail queue, or one JSON document
// for the outside mail relay when email_global is "cloud"), the senders to
// an account's addresses and to one address, and the small text helpers
// around them. The header records are in net/mail/email_headers.h, the address helpers
// in net/mail/email_address.h, templates and titles in email_templates.h.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "net/http_headers.h"
#include "net/mail/email_address.h"
#include "net/mail/email_headers.h"

// The value of the first header of that name (any case); empty when none.
str email_header_value(const email_header_list& headers, const str& name);

// Adds the parameters that name the sending system and domain.
void add_email_source_params(std::map<str, str>& parameters, int domain);
// Queues one e-mail from the address from to the address to.
// Both are header values, as a rule a display name directly before the
// address in angle brackets; the header list is copied (its From and To set
// to them) and the body is UTF-8 text of the Content-Type header's type.
// True when the message was queued for SMTP or for the relay (a relay
// message without a To header that parses is dropped, still true); false
// when it was refused: no sender or recipient, more than 1000 header pairs,
// no SMTP server, or refused or not kept by the queue.
bool send_email(int domain, const str& from, const str& to, const str& body, const email_header_list& headers,
                const std::vector<email_attachment>& attachments);
// Queues one e-mail of that content type from the domain's source address
// to address, the headers given by name.
bool send_email(int domain, const str& address, const str& body, const str& content_type,
                const std::map<str, str>& headers);
// Queues one e-mail from the domain's source address to address (with or
// without a display name); the result of send_email, false when the source
// or the address is no valid address.
bool send_email_to_address(int domain, const str& address, const str& body, const email_header_list& headers,
                           const std::vector<email_attachment>& attachments);
// Queues one e-mail to each address of the account's ";"-separated list
// (column "email" of hunt and paging groups, "email_address" of the other
// types), an address without display name getting the account's. True when
// every message was accepted; false when one was refused or nothing could
// be sent (no domain, no source address, an empty list).
bool send_email_to_user(int account, const str& body, const email_header_list& headers,
                        const std::vector<email_attachment>& attachments);

// The domain's source address as configured (not normalised): setting
// email_from when email_global is "true", else the domain's column
// email_from when set, else the setting. With for_templates, "cloud"
// counts like "true".
str email_source_address(int domain, bool for_templates);

// The request to the mail relay (pbx/mail/email_relay.h keeps and sends
// it).
struct email_relay_request {
    str path;     // "/email?code=...&auth=..."
    str log_path; // the path as logs show it: "/email?code=..."
    str body;     // the JSON document
    str first_to; // the first recipient object, the request's context
};
// The relay's request line for the installation's code and the setting
// token, both percent-encoded, and its form in the log (the code alone).
void email_relay_paths(email_relay_request& request);
// The relay request for the header list (From and To already set), body
// and attachments; false when no To header parses (nothing is posted).
bool build_email_relay_request(const email_header_list& headers, const str& body,
                               const std::vector<email_attachment>& attachments, email_relay_request& out);
// The completion of a relay request, its context the first recipient
// object: logged only.
void on_email_relay_response(const str& context, const str& host, const str& resource, int status, const str& body,
                             const http_headers& headers);

