#pragma once
// Mails built from the templates of the mail subsystem: the parameters
// every mail of a domain carries, the expansion of a template text, and
// sending. Placeholders until messaging exists (SEAMS.md): nothing is
// expanded or sent; the sends are counted. Control half, ctrl_run_mutex
// held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

// Adds the parameters that name the sending system and domain.
void add_email_source_params(std::map<str, str>& parameters, int domain);
// The template text (or, when empty, the named template file) with its
// parameters filled in; headers receives the headers the template sets.
str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          std::map<str, str>& headers);
// Sends a mail to the address.
void send_email(int domain, const str& address, const str& body, const str& content_type,
                const std::map<str, str>& headers);

// Sends a mail to the account's own addresses; false when nothing was sent.
bool send_email_to_user(int account, const str& body, const std::map<str, str>& headers);

extern int64_t email_messages_sent_seam;
// "<account> <Subject>" of each mail handed to send_email_to_user.
extern std::vector<str> email_to_user_seam;
