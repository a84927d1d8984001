// Placeholders; see sms_send.h and SEAMS.md.
#include "script/sms_send.h"

#include "core/recent_list.h"

std::vector<sent_sms> sms_send_seam;

void send_sms_text(int domain, const str& from, const str& to, const str& text)
{
    keep_recent(sms_send_seam);
    sms_send_seam.push_back({domain, from, to, text, str(), str(), str(), str(), str()});
}

void send_sms_wav(int domain, const str& from, const str& to, const str& text, const str& link)
{
    keep_recent(sms_send_seam);
    sms_send_seam.push_back({domain, from, to, text, link, str(), str(), str(), str()});
}

void send_sms_message(int domain, const str& from, const str& to, const str& text, const str& content_type,
                      const str& data, const str& url, const str& filename)
{
    keep_recent(sms_send_seam);
    sms_send_seam.push_back({domain, from, to, text, str(), content_type, data, url, filename});
}
