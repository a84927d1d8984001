#pragma once
// What the SOAP API's operation handlers share: reading the children of an
// operation element by local name, the answer element, the failure log
// lines, the domain look-up, free parameters and the session an operation
// acts with. Handlers keep no state; everything lives in tables.
//
// Main thread, ctrl_run_mutex held.
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/xml.h"

class table;
struct web_session;

// One child of an operation element: its local name and the element.
struct soap_child {
    str name;
    xml_element element;
};

// The children of an operation element's inner text in document order.
// Pieces without a name (text, comments, declarations) are left out; with
// lower set, the local names are lower-cased.
std::vector<soap_child> soap_children(const str& inner, bool lower);

// A field an operation knows: its name (compared without ASCII case) and
// where its value (entities decoded) goes.
struct soap_field {
    const char* name;
    str* value;
};

// Free parameters: lower-case local name to value, in byte order.
using soap_parameters = std::map<str, str>;

// Reads the fields from the inner text; a later element of a name wins.
// With params given, an element whose name matches no field becomes a
// parameter under its lower-case local name (a later one replaces the
// earlier), logged at level 9 with echo_format ("%s, %s": name, value)
// when that is given; the value of a name that a table stores encrypted is
// logged as "********". lower: local names are lower-cased before matching
// (the creation operations and the registration queries).
void soap_read_fields(const str& inner, std::initializer_list<soap_field> fields, bool lower,
                      soap_parameters* params = nullptr, const char* echo_format = nullptr);

// True when every value is non-empty; else logs "Invalid SOAP message"
// with the inner text as the line's detail.
bool soap_require(const str& inner, std::initializer_list<const str*> values);

// The "users" columns that tie an account to its domain, type row and
// names ("domain", "type", "id", "alias"): written by the account routines
// only, since another value would orphan the type row, point the account
// at another account's row, or move it out of its domain's sight. A
// request that names one is refused with the log line "Parameter %s cannot
// be set".
bool soap_is_account_structure(const str& name);

// A number of a request field (a row number, a count), read as
// str::to_int reads it: blanks, an optional "+", an optional "-", the
// digits up to the first other byte, 0 without a digit. False for a number
// outside the 32-bit range, whose value is then the nearest bound: such a
// number is invalid, never wrapped into a row number that exists.
bool soap_read_number(const str& text, int& value);

// The domain a "Domain" text names (aliases, then the alias "localhost");
// on 0, logs message_format with the text.
int soap_find_domain(const str& name, const char* message_format);

// "<tag>value</tag>", the value XML-escaped: every text of an answer comes
// from a table, a setting or a peer (a contact, a phone's User-Agent), and
// none may end the element or add one of its own.
str soap_tag(const char* tag, const str& value);
// The answer: the envelope around "<sns:NAME>" fields "</sns:NAME>".
str soap_answer(const char* name, const str& fields);
// "<Ok>true</Ok>" or "<Ok>false</Ok>".
str soap_ok(bool ok);

// Each parameter, in map order, is written (saved, notified) to the first
// target whose table has a column of its name; one that no target has is
// logged "Unknown parameter %s".
void soap_apply_parameters(const soap_parameters& params, std::initializer_list<std::pair<table*, int>> targets);

// The session an operation that creates objects acts with: level 0,
// "domain" the domain id; "ip" = "soap" for account creation.
web_session soap_acting_session(int domain, bool account_creation);

// A SOAP log line at the level, no domain, with an optional detail (an
// XML text, shown as soap_loggable_xml gives it).
void soap_log(int level, const str& text, const str& detail = str());

// An XML text (a SOAP or CSTA request) as a log may show it: the text of
// each element whose local name is a secret (password, web_pass, the
// encrypted columns ...) and of each "Value" beside a "Name" or
// "Parameter" that names one, as a fingerprint; everything else as it is.
str soap_loggable_xml(const str& xml);

// A value as a log line or the account change log may show it: a password,
// PIN or other secret only as a fingerprint, since administrators read
// those logs.
str soap_loggable_value(const str& column, const str& value);
