#pragma once
// Small steps of creating and updating trunks, shared by the web pages and
// the REST interface: the instance UUID of a new trunk, one request argument
// into a trunks cell, and the default dial plan of a domain's first trunk.
// ctrl_run_mutex held by the caller.
#include <cstdint>
#include <map>

#include "core/str.h"

// Four lower-case hex digits of bits | (mask & r), r a 16-bit value from the
// process's secure random source; most significant digit first.
str random_hex_group(uint16_t mask, uint16_t bits);

// "urn:uuid:" and a random (version 4, RFC 4122 variant) UUID, 45 characters.
str make_uuid_urn();

// The argument's value when the key is present, else a non-empty default;
// otherwise the cell stays. The row is not saved: the caller saves it once.
void set_trunk_column_from_args(int trunk, const str& column, const std::map<str, str>& args, const str& key,
                                const str& default_value);

// Gives a domain without any dial plan the plan "Default" that routes every
// number ("*", preference 100) to the trunk, and makes it the domain's
// default. A domain that has a plan, or whose default names one, is left be.
void create_default_dial_plan(int domain, int trunk);
