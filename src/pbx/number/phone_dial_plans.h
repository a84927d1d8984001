#pragma once
// Dial plans for provisioned phones: per named plan, one dial-plan text per
// phone vendor, read from the dial-plan description file. The table lives
// for the process on the control half (ctrl_run_mutex held); a load adds
// and replaces plans but never removes one.
#include <map>
#include <vector>

#include "core/str.h"

struct dialplan_vendor_entry {
    str vendor;  // the "pattern" attribute, compared in lower case
    str text;    // may hold '{prefix}'
};

struct dialplan_definition {
    std::vector<dialplan_vendor_entry> vendors;  // in file order
    int style = 0;                               // "nanpa" 1, "row" 2, "aus" 3
    int sequence = 0;                            // orders plans as read
};

// Keyed by the lower-cased plan name.
extern std::map<str, dialplan_definition> dialplan_definitions;
// The root's "default" attribute, as written.
extern str dialplan_default_name;

// Reads a dial-plan description ("dialplans" root; any other root, or a
// text that is not one complete XML document, changes nothing).
void load_dialplans(const str& xml);
// Empties the table (tests and a fresh start).
void clear_dialplans();

// The text of the plan (else the default plan) for the vendor, with the
// domain's "mb_prefix" in place of '{prefix}'; "" when none applies.
str get_dialplan(int domain, const str& plan_name, const str& vendor);
// One {"id":..,"name":..} object per plan, in ascending name order; the
// name is the plan's translation into the language, else the plan name.
void write_phone_dial_plans_json(std::vector<str>& out, const str& language);
