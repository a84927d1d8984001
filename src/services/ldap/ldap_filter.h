#pragma once
// Search filters (RFC 4511 4.5.1) on directory entries.
//
// A search tests one filter on every candidate, so the filter is first read
// into a plan: its BER parsed once, each description turned into its
// attribute and each assertion lower-cased once. Evaluating the plan gives
// what reading the filter anew for every entry would give, log lines
// included (an unsupported choice logs each time it is evaluated).
//
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"
#include "services/ldap/ldap_entries.h"

class tcp_connection;

enum class ldap_comparison { equal, starts_with, contains, ends_with, at_least, at_most, present };

// Filters deeper than this are false: a peer cannot make the evaluation
// recurse without bound.
constexpr int ldap_filter_max_depth = 32;

enum class ldap_filter_step : int {
    all_of,          // and
    any_of,          // or
    negation,        // not
    test,            // an attribute compared with the assertion
    never,           // unreadable, or an attribute no entry has
    substring_form,  // a substrings filter of another first form: logged, false
    other_choice,    // approximate, extensible: logged, false
    too_deep,        // logged, false
};

struct ldap_filter_node {
    ldap_filter_step step = ldap_filter_step::never;
    ldap_comparison comparison = ldap_comparison::equal;
    ldap_attribute attribute = ldap_attribute::none;
    // The choice number that substring_form and other_choice log.
    int number = 0;
    // Lower-cased.
    str assertion;
    std::vector<int> children;
    // An inner filter of an and/or/not could not be read: the inner
    // filters before it still count, the node cannot be true after them.
    bool cut_short = false;
};

// nodes[0] is the root.
struct ldap_filter_plan {
    std::vector<ldap_filter_node> nodes;
};

// The plan of a filter (tag byte and content).
ldap_filter_plan ldap_plan_filter(unsigned char tag, const str& content);
// Whether the entry matches; the connection is the one of the log lines.
bool ldap_plan_matches(tcp_connection& connection, const ldap_filter_plan& plan, const ldap_entry_reader& reader,
                       const ldap_entry& entry);

// Whether the entry matches the filter (tag byte and content); the
// connection's bound domain is the requester's. Unsupported choices are
// false and logged.
bool ldap_filter_matches(tcp_connection& connection, unsigned char tag, const str& content, const ldap_entry& entry);
bool ldap_match_attribute(tcp_connection& connection, ldap_comparison comparison, const str& description,
                          const str& assertion, const ldap_entry& entry);
// On the lower-cased value and assertion.
bool ldap_compare(ldap_comparison comparison, const str& value, const str& assertion);
// The same on a value not yet lower-cased: an ASCII value is compared in
// place, any other lower-cased first.
bool ldap_compare_lowering(ldap_comparison comparison, const str& value, const str& lower_assertion);
