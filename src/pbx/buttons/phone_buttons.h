#pragma once
// The programmable keys of desk phones: the key record, the kinds of keys,
// the JSON documents that carry key lists, and the two in-memory maps that
// mirror the stored documents of the phones ("macs" "buttons") and of the
// button templates ("btmpl" "buttons").
//
// The maps live for the process; the callers write the table columns first
// and then hand the new document to set_phone_buttons or
// set_template_buttons, which never write a table. Control half,
// ctrl_run_mutex held; the maps have no lock of their own.
#include <map>
#include <vector>

#include "core/str.h"

// One key: seven plain texts. "number" is the key's position in the syntax
// of the phone family's writer; "identity" the account line as decimal text.
struct phone_button {
    str number;
    str type;
    str parameter;
    str pickup;
    str label;
    str identity;
    str mode;
};
using button_list = std::vector<phone_button>;

// The kind names ("type"), compared byte for byte.
namespace button_kind {
inline constexpr const char* none = "none";
inline constexpr const char* local = "local";
inline constexpr const char* default_key = "default";
inline constexpr const char* private_line = "private";
inline constexpr const char* attendant = "attendant";
inline constexpr const char* hunt = "hunt";
inline constexpr const char* queue = "queue";
inline constexpr const char* extension = "extension";
inline constexpr const char* conference = "conference";
inline constexpr const char* flag = "flag";
inline constexpr const char* park = "park";
inline constexpr const char* ivrnode = "ivrnode";
inline constexpr const char* coline = "coline";
inline constexpr const char* page = "page";
inline constexpr const char* intercom = "intercom";
inline constexpr const char* vm = "vm";
inline constexpr const char* speed = "speed";
inline constexpr const char* prefix = "prefix";
inline constexpr const char* ldap = "ldap";
inline constexpr const char* dnd = "dnd";
inline constexpr const char* login = "login";
inline constexpr const char* redirect = "redirect";
inline constexpr const char* group = "group";
inline constexpr const char* cell = "cell";
inline constexpr const char* url = "url";
inline constexpr const char* transfer = "transfer";
inline constexpr const char* hold = "hold";
inline constexpr const char* mute = "mute";
inline constexpr const char* redial = "redial";
inline constexpr const char* record = "record";
inline constexpr const char* dtmf = "dtmf";
inline constexpr const char* minibrowser = "minibrowser";
inline constexpr const char* fenk = "fenk";
inline constexpr const char* yealink = "yealink";
inline constexpr const char* grandstream = "grandstream";
inline constexpr const char* vtech = "vtech";
inline constexpr const char* auerswald = "auerswald";
inline constexpr const char* fanvil = "fanvil";
inline constexpr const char* avaya = "avaya";
} // namespace button_kind

// The busy-lamp kinds that watch and call the account named in parameter:
// "attendant", "hunt", "queue", "extension", "conference", "flag", "park",
// "ivrnode", "coline", "page".
bool is_busy_lamp_kind(const str& type);

// Decimal text as a number: blanks, a sign, digits; 0 for no digit; held
// within plus or minus 10^9 (stored and typed numbers never wrap into
// another row, key or line).
int decimal_value(const str& text);

// macs row -> the phone's own keys; btmpl row -> the template's keys.
extern std::map<int, button_list> phone_button_map;
extern std::map<int, button_list> button_template_map;

// The keys of a button document ({"buttons":[{...}, ...]}), in array order,
// duplicates kept. Members that are missing or not JSON strings read as "";
// a text that is no JSON or has no "buttons" array gives no key.
button_list parse_button_document(const str& document);
// "[" the keys as {"number":..,"type":..,..,"mode":..} joined by "," "]".
str button_list_json(const button_list& keys);

// An empty document removes the phone's entry; any other replaces it (an
// entry with no key when the document holds none). The template row is
// what the caller stored in "templ"; the profile reads "templ" itself.
void set_phone_buttons(int mac_row, const str& document, int template_row);
// The same for a template's keys.
void set_template_buttons(int btmpl_row, const str& document);

// Start-up and the restart after a configuration restore, after the tables
// are loaded: every phone's keys, then the keys and model defaults of every
// template whose domain still exists; what the lists held before goes.
void load_phone_button_lists();
