#pragma once
// What the phone buttons ask the scripts when a phone still has no keys:
// the former model name of a vendor's model, and the conversion of a former
// key list into a present button document.
//
// Placeholder until the script host exists (SEAMS.md): no script runs, so
// no former name is known and no former list is converted; the calls are
// counted. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "pbx/buttons/phone_buttons.h"

// The script function oldModelName: the former model name, "" when none.
str js_old_model_name(const str& vendor, const str& model);
// The script function upgradeButtons: a button document, "" when the
// conversion failed or gave nothing.
str js_upgrade_buttons(int domain, const button_list& former_keys, const str& vendor, const str& model);

struct button_upgrade_record {
    int64_t model_names_asked = 0;
    int64_t upgrades_asked = 0;
};
extern button_upgrade_record button_upgrade_seam;
