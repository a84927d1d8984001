#pragma once
// Wake-up calls.
//
// Placeholder until the star codes exist (SEAMS.md): no list.

// Loads the wake-up call list at start-up.
void load_wakeup_list();
// Places the wake-up calls that are due (keep-alive job).
void process_wakeup_elements();
