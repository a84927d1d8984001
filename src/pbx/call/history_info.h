#pragma once
// History-Info entries (RFC 7044): per leg, the chain of targets a call
// went through. An entry is the text of a name-addr without display name:
// "<uri>;index=<path>", where the path extends the index of the entry it
// follows ("1", "1.1", "1.1.2"). A leg keeps its list in legs "history"
// (entries joined by single blanks); cobjs "history" counts the entries
// the call's outgoing legs added so far. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

class sip_uri;
class name_addr;

str history_to_text(const std::vector<str>& list);
// Replaces the list by the blank-separated fields of the text.
void history_from_text(const str& text, std::vector<str>& list);
// The entry for uri that follows the list's last entry with the number n.
name_addr make_history_entry(const std::vector<str>& list, const sip_uri& uri, int n);
// Appends that entry, with the URI header "Reason" when reason is not empty.
void append_history_entry(std::vector<str>& list, const sip_uri& uri, int n, const str& reason);
// An incoming request: the entry of its request URI follows unless the
// last entry already names that URI.
void add_incoming_history_entry(std::vector<str>& list, const sip_uri& request_uri);
// An outgoing leg of the call: the primary leg's entries and the target's
// entry, numbered by the call's counter (which grows by one, saved).
void add_outgoing_history_entry(int call, const sip_uri& target, const str& reason, std::vector<str>& list);
// Entries as they came from the wire, in the stored form: display names
// dropped, and an entry that does not parse dropped with a log line.
std::vector<str> history_from_wire(const std::vector<str>& entries, int domain);
