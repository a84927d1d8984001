#pragma once
// The phone model script ("model.js"): the vendors and models it knows and
// the button layout of one model.
//
// Placeholders until the script host exists (SEAMS.md): no script runs, so
// no vendor, model or layout is known.
#include "core/str.h"

// A JSON text; "[]" while no script runs.
str get_model_buttons(const str& vendor, const str& model, int version);
// A JSON text; "{}" while no script runs.
str get_vendors_and_models();
