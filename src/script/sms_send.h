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

struct sent_sms {
    int domain = 0;
    str from;
    str to;
    str text;
    str link;  // empty for send_sms_text
};
extern std::vector<sent_sms> sms_send_seam;
