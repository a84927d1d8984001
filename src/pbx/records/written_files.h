#pragma once
// What the control half does with a file the media file thread finished
// writing: a packet capture is only logged; a message file completes its
// "messages" row (availability, duration, delivery, mailbox copies, fax and
// paging follow-ups); a recorded comment is joined in front of its
// message; a call recording requested outside a mailbox is announced; and
// every stored mailbox file is reported by the SOAP callout "MailboxFile".
// Control half (the job thread of the server events), ctrl_run_mutex held.
#include "core/str.h"

// value: the owner handed to the file hook; info: what the requester
// attached (for a fax the number of pages); file: the path written.
void on_file_written(int value, const str& info, const str& file);
// A file the media file thread could not write whole (a full disk): a
// message whose file holds nothing is deleted, as a start deletes a
// message without its file, and its owner's message waiting follows, so
// that no lamp shows a message nobody can hear. A message with part of its
// audio stays as it is.
void on_file_cut_short(int value, const str& info, const str& file);
// POSTs the MailboxFile request to `soap_mailbox_file`; nothing when that
// is empty. purpose is "mailbox" or "record".
void send_soap_mailbox_file(int domain, const str& callid, const str& file, const str& purpose);
// The body of that request: the SOAP envelope around CallID, File and
// Purpose, each XML-escaped.
str soap_mailbox_file_body(const str& callid, const str& file, const str& purpose);
