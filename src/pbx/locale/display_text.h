#pragma once
// Texts that a person reads, built from stored values: a SIP party as name
// and number, a recorded party as a number to dial back, a time stamp in
// the domain's clock and date conventions, a duration, list rows as text or
// HTML table rows, and an account's picture. They write nothing; control
// half, ctrl_run_mutex held.
#include <map>
#include <set>

#include "core/str.h"

// A name-addr as "Name (number)", the number in the domain's display form,
// with "@host" for a party of another domain; extra goes in brackets after
// the number of a party without display name. An anonymous party reads as
// the web language's word for it, else "Unknown".
str format_party_text(const str& party, int domain, const str& extra);
// "first (second)", or first alone when second is empty.
str format_name_and_number(const str& first, const str& second);
// The party as one would dial it back from the domain, or "user@domain".
str make_party_address(const str& party, int domain);
// The URI's user part, the number of a "tel" URI.
str get_name_addr_user(const str& party);

// "seconds.milliseconds" since 1970 as a local time in the zone, by the
// system's or the domain's clock and date conventions ("MM/DD/YYYY 1:05P",
// "DD/MM/YYYY 13:05", "DD.MM.YYYY 13:05"); "" when the local time has no
// usable form.
str format_time_for_domain(int domain, const str& time, const str& timezone, bool with_year, bool with_seconds);
// Seconds as "M:SS" padded to "MM:SS", with "H:" in front from an hour on;
// "" stays "".
str format_duration_hms(const str& seconds);
// The start ("s") of a trunk call record and its talk time (end minus
// connect) in seconds; talk stays "" without a connect time. False when the
// record has no start time.
bool get_cdr_start_and_talk_time(int record, str& start, str& talk);

// One line per entry in key order (the keys are not printed): "<tr>value
// </tr>\r\n" in HTML, "value\r\n" in text; numbered rows begin with
// "<td>n</td>", n counting from 1.
str format_map_rows(const std::map<str, str>& rows, bool html, bool numbered);
str format_set_rows(const std::set<str>& rows, bool html);

// The account's picture with "{x-pre-http}" replaced by the prefix; "" when
// it has none or when it is neither an http(s) URL nor a relative one.
str get_account_picture_url(const str& http_prefix, int account);
// The picture as a thumbnail <img>, its URL HTML-escaped; "" without one.
str get_account_picture_html(const str& http_prefix, int account);
