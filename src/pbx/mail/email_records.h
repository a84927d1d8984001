#pragma once
// The composed message that waits in the mail queue ("emails") for its SMTP
// delivery; the header list and attachments its senders fill are in
// net/mail/email_headers.h. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"
#include "net/mail/email_headers.h"

// One composed message as the queue stores it and the SMTP session sends
// it.
struct queued_email {
    using address_pair = std::pair<str, str>; // (header kind as spelled, "<address>")

    int32_t row = 0;         // in table "emails"; 0 while not stored
    str body;                // everything after the header block, encoded
    // The envelope: the sender's pair first (MAIL FROM), then one pair per
    // To, Cc and Bcc recipient (RCPT TO), in header order.
    std::vector<address_pair> addresses;
    email_header_list headers; // the header block to write
    int32_t attempts = 0;    // delivery attempts made
    int32_t domain = 0;      // owning domain; 0 for the system
    std::vector<str> recipients; // "<address>" of each To, for log lines

    bool is_loaded() const { return !body.is_empty(); }
    // The address of the first pair whose kind, lower-cased, is kind; empty
    // when none is.
    str address_of(const str& kind) const;
    // Stores the message as a new row of table "emails" for the server
    // text, written once; the new row's number (0 when no row could be
    // made).
    int save(const str& server) const;
    // Empties the message, then loads the oldest row of the server text.
    // Rows without recipients or body are deleted on the way, each with a
    // line at level 5 naming its recipient and the template it was made
    // from (the "-template" pair that a template coming out empty leaves,
    // email_templates.h). Nothing loaded (is_loaded false) when the server
    // has no usable row.
    void load_next(const str& server);
    // "null" when nothing is loaded, else {"to","from","attempts"}.
    str status_json() const;
};
