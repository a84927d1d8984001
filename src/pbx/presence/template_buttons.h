#pragma once
// The key-configuration side of phone button templates: a template's new
// buttons and per-model defaults, and the buttons one phone resolves to.
//
// Placeholders until the key-configuration writers exist (SEAMS.md): the
// changes are only counted, and a phone's resolved buttons are an empty
// list ("false" when no device has the address).
#include "core/str.h"

void set_template_buttons(int template_id, const str& buttons);
void set_template_defaults(int domain, int template_id, const str& defaults);
str get_phone_buttons_json(const str& mac, int account, int template_id);

struct template_buttons_record {
    int buttons_set = 0;
    int defaults_set = 0;
};
extern template_buttons_record template_buttons_seam;
