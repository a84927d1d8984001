#pragma once
// Text messages leave the system through the script "sms.js", whose
// function system.sms.send hands them to a provider (with system.http).
// Each call passes one object; "domain" is the domain's name. A throw is
// logged with the text named below (SCRIPT, level 1). Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// {from, to, text, domain, url: "", filename: "", data: "",
// "content-type": ""}; a throw logs "JavaScript threw error for send SMS".
void send_sms_text(int domain, const str& from, const str& to, const str& text);
// The same with "wav", the link to the recording the text is about; a
// throw logs "JavaScript threw error for send SMS WAV".
void send_sms_wav(int domain, const str& from, const str& to, const str& text, const str& link);
// A message with an attachment (MMS): {from, to, text, domain} with "url"
// (the public address the provider fetches it from), "filename", "data"
// and "content-type" each only when not empty; a throw logs "JavaScript
// threw error for send SMS".
void send_sms_message(int domain, const str& from, const str& to, const str& text, const str& content_type,
                      const str& data, const str& url, const str& filename);
