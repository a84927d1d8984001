#pragma once
// The provisioning template expander: copies a template, replaces each tag
// in braces by a value of the device, its accounts, its domain, the system
// or the request, and carries out the tags that steer the expansion
// (conditions, loops, nested templates). It never fails: problems are
// logged and the text goes on. Control side, ctrl_run_mutex held; no state
// is kept between calls.
#include <map>
#include <vector>

#include "core/str.h"
#include "services/provisioning/template_helpers.h"

// One expansion's context and working state (a nested expansion has its
// own; the request properties and the caller's secret map are shared).
struct pnp_expansion {
    int domain = 0;
    str file_name;
    str encoding;
    std::vector<int> accounts;
    std::map<str, str>* props = nullptr;
    int loop_base = 0;
    secret_map* secrets = nullptr;

    int account = 0;           // current account; an address-book row inside an address-book body
    bool adrbook_row = false;  // account is an address-book row
    bool account_copy = false; // the text came from an account's own stored copy or parameter
    int depth = 0;             // nesting of loops, parameters and file hashes
    str output;
    std::vector<int> stack;    // condition stack: 1 written, 0 not yet taken, 2 taken
    bool stop = false;         // require-credentials refused: the result is empty

    bool active() const { return conditions_all_true(stack); }
    // Active and a real account (not an address-book row) is current.
    bool with_account() const { return active() && account != 0 && !adrbook_row; }
    str prop(const char* name) const;
    str prop_lower(const str& name) const;
    void write_encoded(const str& value);
    void write_secret(const str& value);
    void write_raw(const str& value) { output.append(value); }
};

// The whole expansion. account_copy: the template is an account's own
// stored copy, whose "set" tags change nothing.
str pnp_expand_template(int domain, const str& text, const str& file_name, const str& encoding,
                        const std::vector<int>& accounts, std::map<str, str>& props, int loop_base,
                        secret_map& secrets, bool account_copy = false);

// The value tags of device, account, domain, network, time, system, keys,
// certificates and pictures; false when the name is none of them.
bool pnp_value_tag(pnp_expansion& x, const str& name, const std::vector<str>& args, const str& tag_text);

// Deepest nesting of loops, parameters and file hashes.
constexpr int pnp_max_nesting = 8;
