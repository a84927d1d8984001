// Placeholders (SEAMS.md): no script engine yet.
#include "script/model_scripts.h"

str get_model_buttons(const str&, const str&, int)
{
    return str("[]");
}

str get_vendors_and_models()
{
    return str("{}");
}
