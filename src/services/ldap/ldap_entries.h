#pragma once
// The entries of the LDAP directory: no entry is stored, each is a row of
// one of three sources seen through a fixed mapping of attribute names to
// columns, and the evaluation of a search filter (RFC 4511 4.5.1) on one.
//
// Control half, ctrl_run_mutex held.
#include <utility>

#include "core/str.h"

class tcp_connection;

enum ldap_entry_kind : int {
    ldap_entry_extension = 0,  // row: account id ("users")
    ldap_entry_adrbook = 1,    // row of "adrbook"
    ldap_entry_contact = 2,    // row of synced_contacts
};

struct ldap_entry {
    int kind = ldap_entry_extension;
    int row = 0;
    // The display name, worked out once by the search (has_display): the
    // filter of a name search and the answer both need it.
    str display;
    bool has_display = false;
};

enum class ldap_comparison { equal, starts_with, contains, ends_with, at_least, at_most, present };

// Filters deeper than this are false: a peer cannot make the evaluation
// recurse without bound.
constexpr int ldap_filter_max_depth = 32;

// Whether the entry matches the filter (tag byte and content); the
// connection's bound domain is the requester's. Unsupported choices are
// false and logged.
bool ldap_filter_matches(tcp_connection& connection, unsigned char tag, const str& content, const ldap_entry& entry,
                         int depth = 0);
bool ldap_match_attribute(tcp_connection& connection, ldap_comparison comparison, const str& description,
                          const str& assertion, const ldap_entry& entry);
// On the lower-cased value and assertion.
bool ldap_compare(ldap_comparison comparison, const str& value, const str& assertion);

// Display names in the domain's name format (for an extension the row is
// its row in "extensions").
str extension_display_name(int domain, int extension_row);
// The domain's name format, read once for a whole search, and the display
// name of an entry in it.
str ldap_name_format(int domain);
str ldap_entry_display_name(const str& name_format, const ldap_entry& entry);
str adrbook_display_name(int domain, int row);
str contact_display_name(int domain, int row);
// First and last name.
std::pair<str, str> extension_first_last(int extension_row);
std::pair<str, str> adrbook_first_last(int row);
// The first address of a ";"-separated list that parses, without display
// name; empty when none does.
str first_email_address(const str& text);

// The extension row ("extensions") of an account.
int extension_row_of(int account);
// The value an attribute of the entry has for the filters; has_value is
// false where the attribute does not exist for the entry's kind.
str ldap_filter_value(int domain, const str& lower_description, const ldap_entry& entry, bool& has_value);
