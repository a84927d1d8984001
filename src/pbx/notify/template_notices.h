#pragma once
// What every notice of the system shares: the delivery modes, the template
// rendering with its common keys, the SMS copies of a template's "sms"
// headers, the SMS sender number of a domain, and the plain-text mails
// sent from the system sender to a list of addresses.
//
// Mails leave through the mail queue of messaging and SMS through the
// script "sms.js" of the script host. Control half, ctrl_run_mutex held by
// every caller.
#include <map>
#include <vector>

#include "core/str.h"
#include "pbx/mail/email_messages.h"

// A delivery mode: "false" nothing, "email" mail only, "sms" SMS only,
// anything else (the empty text too) both.
bool delivery_mode_email(const str& mode);
bool delivery_mode_sms(const str& mode);

// Renders a notice template: adds the source parameters of the domain,
// "narrow" and "lang" to keys, reads the template file for the domain (and
// the account when not 0, so that the account's own copy wins), expands it
// under expand_name and fills headers. subject is the body's title.
str render_notice_template(const str& file_name, const str& expand_name, int domain, int account,
                           std::map<str, str>& keys, const str& lang, email_header_list& headers, str& subject);
// Step 7 of every notice: "Content-Type" text/html (replacing), "Subject"
// (not replacing, so that a template's own wins), then to the account;
// whether the mail reached the queue (send_email_to_user).
bool send_notice_to_user(int account, const str& body, email_header_list& headers, const str& subject,
                         const std::vector<email_attachment>& attachments);

// Sends the template's "sms" entries to the account's cell phones (with
// send_sms_wav when link is not empty) and removes the entries sent.
void send_sms_copies(int account, email_header_list& headers, const str& link);
// The number SMS of the domain carry as sender; empty when SMS are off.
str get_sms_sender_number(int domain, int account);
// Sends text to each blank-separated number in the domain's global form.
void send_sms_to_numbers(int domain, const str& numbers, const str& text);

// One plain mail per ';'-separated address from the system sender; with
// prefix the subject gets "<sys_name>: ".
void send_text_email_to_list(const str& addresses, const str& subject, const str& body, const str& content_type,
                             bool with_prefix);
// The same with one attachment and the caller's headers (shared by every
// recipient); the subject always gets the prefix.
void send_text_email_with_attachment(const str& addresses, const str& subject, const str& body,
                                     const str& content_type, const str& data, const str& data_type,
                                     const str& file_name, email_header_list& headers);
