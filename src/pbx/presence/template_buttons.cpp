// Placeholders (SEAMS.md): no key configuration is written yet.
#include "pbx/presence/template_buttons.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

template_buttons_record template_buttons_seam;

void set_template_buttons(int, const str&)
{
    template_buttons_seam.buttons_set++;
}

void set_template_defaults(int, int, const str&)
{
    template_buttons_seam.defaults_set++;
}

str get_phone_buttons_json(const str& mac, int, int)
{
    return tbl_macs.find_first(col::macs::adr, mac) == 0 ? str("false") : str("[]");
}
