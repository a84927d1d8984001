// The model lists of "model.js"; see model_scripts.h.
#include "script/model_scripts.h"

#include "script/script_calls.h"

str get_model_buttons(const str& vendor, const str& model, int version)
{
    const script_result r = run_script_entry(
        entry_model_buttons, {script_value::text(vendor), script_value::text(model), script_value::number(version)});
    return r.ok() ? r.value.text_or_json() : str();
}

str get_vendors_and_models()
{
    const script_result r = run_script_entry(entry_vendors_and_models, {});
    return r.ok() ? r.value.text_or_json() : str();
}
