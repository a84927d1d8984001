#pragma once
// The phone model script ("model.js"): the vendors and models it knows and
// the button layout of one model. Control half, ctrl_run_mutex held.
#include "core/str.h"

// The text getButtons(vendor, model, flag) gives (a JSON text; an object
// or array it returns is written as JSON); "" when the script is missing or
// fails (a throw is reported as a script error).
str get_model_buttons(const str& vendor, const str& model, int version);
// The text getVendorAndModels() gives, as above.
str get_vendors_and_models();
