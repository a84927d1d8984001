#pragma once
// Text messages leave the system through the script "sms.js" of the script
// host, which hands them to a provider.
//
// Placeholders until the script host exists (SEAMS.md): no script runs;
// each message is kept (sms_send_seam) so that callers can be tested.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Sends text from the number from to the number to.
void send_sms_text(int domain, const str& from, const str& to, const str& text);
// The same with a link to the recording the text is about.
void send_sms_wav(int domain, const str& from, const str& to, const str& text, const str& link);
// A message with an attachment (MMS): its content type and data, the public
// address the provider fetches it from and its file name.
void send_sms_message(int domain, const str& from, const str& to, const str& text, const str& content_type,
                      const str& data, const str& url, const str& filename);

struct sent_sms {
    int domain = 0;
    str from;
    str to;
    str text;
    str link;  // empty for send_sms_text
    str content_type;  // the attachment of send_sms_message, else empty
    str data;
    str url;
    str filename;
};
extern std::vector<sent_sms> sms_send_seam;
