#pragma once
// Delivery of a stored voicemail or call recording to its owner: speech to
// text when configured, conversion to MP3 when `transcode_url` is set, then
// the "email_voicemail.htm" mail with or without the audio and the owner's
// after-mail option. send_voicemail_message and send_voicemail_email are
// declared in pbx/mailbox/mailbox_notices.h.
//
// The steps after the script or the conversion service answer run later on
// the control half; the only state between them is the pending call, which
// carries the message's row number, so the row is read again each time.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

class http_headers;

// Step 2: keeps a non-empty transcript, then converts or mails.
void deliver_voicemail_message(int message, const str& transcript);
// The conversion service's answer (context: the message's row number).
void on_voicemail_transcoded(const str& context, const str& host, const str& resource, int status, const str& body,
                             const http_headers& headers);
// The name of the MP3 copy: the file name with its last "."-piece replaced
// by "mp3" ("mp3" alone for a name without ".").
str mp3_copy_name(const str& file);
