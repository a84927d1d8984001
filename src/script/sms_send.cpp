// Placeholders; see sms_send.h and SEAMS.md.
#include "script/sms_send.h"

std::vector<sent_sms> sms_send_seam;

void send_sms_text(int domain, const str& from, const str& to, const str& text)
{
    sms_send_seam.push_back({domain, from, to, text, str()});
}

void send_sms_wav(int domain, const str& from, const str& to, const str& text, const str& link)
{
    sms_send_seam.push_back({domain, from, to, text, link});
}
