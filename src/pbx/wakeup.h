#pragma once
// Wake-up calls.
//
// Placeholder until the star codes exist (SEAMS.md): no list.

// Loads the wake-up call list at start-up.
void load_wakeup_list();
// Places the wake-up calls that are due (keep-alive job).
void process_wakeup_elements();

#include <cstdint>

#include "core/str.h"

// An element of the wake-up list: whose call, its kind and two values
// whose meaning the kind gives.
struct wakeup_element {
    int account = 0;
    str kind;
    str value1;
    str value2;
};

// Placeholders until the wake-up list exists (SEAMS.md): they count the
// calls and keep the last element added, nothing is ever called.
void add_wakeup_element(int account, const str& kind, int64_t due_seconds, const str& value1, const str& value2);
void remove_wakeup_elements(int account, const str& kind);
struct wakeup_seam_record {
    int64_t added = 0;
    int64_t removed = 0;
    int last_account = 0;
    int64_t last_due = 0;
};
extern wakeup_seam_record wakeup_seam;
