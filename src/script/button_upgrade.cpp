#include "script/button_upgrade.h"

button_upgrade_record button_upgrade_seam;

str js_old_model_name(const str& vendor, const str& model)
{
    (void)vendor;
    (void)model;
    button_upgrade_seam.model_names_asked++;
    return str();
}

str js_upgrade_buttons(int domain, const button_list& former_keys, const str& vendor, const str& model)
{
    (void)domain;
    (void)former_keys;
    (void)vendor;
    (void)model;
    button_upgrade_seam.upgrades_asked++;
    return str();
}
