#pragma once
// The effective key list of one phone (its "button profile"), put together
// from the phone's own keys, its button template and the model defaults of
// its domain; the preview of a template's keys for one phone; the
// conversion of former key lists by the scripts; and the size report of
// the phone-button and presence maps.
//
// model_defaults is rebuilt template by template (start-up, saving or
// deleting a template). The former lists are read once per process run, on
// the first conversion. Control half, ctrl_run_mutex held.
#include <map>
#include <vector>

#include "core/str.h"
#include "pbx/buttons/phone_buttons.h"

struct model_default_entry {
    int template_row = 0;       // the btmpl row that defined it
    std::vector<str> numbers;   // the key numbers taken from that template
};
// domain id -> "<vendor> <model>" -> entry.
extern std::map<int, std::map<str, model_default_entry>> model_defaults;

// Former key lists: list number -> keys; account -> list number;
// domain -> former model name -> list number.
extern std::map<int, button_list> old_profiles;
extern std::map<int, int> old_assignments;
extern std::map<int, std::map<str, int>> old_defaults;

// Replaces the model defaults this template defines in the domain with the
// ones of the document; an empty or unreadable document only removes them.
void set_template_defaults(int domain, int btmpl_row, const str& document);
// Appends the keys the domain's defaults name for the vendor and model.
void apply_model_defaults(int domain, const str& vendor, const str& model, button_list& list);
// {cell} and {account} (with "/default" forms) in every key's parameter.
void expand_button_variables(int domain, int account, button_list& list);
// Fills list with the phone's effective keys; a MAC without a "macs" row
// leaves it unchanged (empty for the writers).
void load_button_profile(int domain, int account, const str& mac, button_list& list);
// The button list JSON of the keys the phone gets from the template (or
// from its model defaults); "false" when no "macs" row has the MAC.
str get_phone_buttons_json(int domain, int account, int btmpl_row, const str& mac);
// A button document converted from the former lists by the scripts, "".
str migrate_old_buttons(int domain, int account, const str& vendor, const str& model);
// Reads "buttons/<n>.xml" and "button_lists/<n>.xml" the first time.
void load_old_button_files();
// Tests: the former lists are read again on the next conversion.
void forget_old_button_files();
