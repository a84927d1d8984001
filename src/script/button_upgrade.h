#pragma once
// What the phone buttons ask the scripts when a phone still has no keys:
// the former model name of a vendor's model, and the conversion of a former
// key list into a present button document, both through "upgrade.js".
// Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/buttons/phone_buttons.h"

// The script function system.oldModelName(vendor, model): its string
// result, "" when the result is no string, the script is missing or it
// throws ("JavaScript threw error for upgrading vendor and model").
str js_old_model_name(const str& vendor, const str& model);
// The script function system.upgradeButtons(vendor, model, keys, accounts)
// after "upgrade.js" and "model.js": keys has one member per former key,
// named by its number, holding {type, parameter, pickup, label, identity,
// mode}; accounts is {name: "type"} of every account of the domain. Its
// result as text (a non-string result as its JSON text); "" when missing
// or when it throws ("JavaScript threw error for upgrading buttons").
str js_upgrade_buttons(int domain, const button_list& former_keys, const str& vendor, const str& model);
