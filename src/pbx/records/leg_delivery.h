#pragma once
// Delivery of a written leg record to the record targets of the system and
// of the leg's domain. Control half, ctrl_run_mutex held.
#include <vector>

#include "pbx/records/leg_records.h"

// Placeholder until the leg-record delivery exists (SEAMS.md): keeps the
// leg rows it was given (leg_delivery_seam); nothing is delivered.
void deliver_leg_record(const leg_record& record);

struct leg_delivery_record {
    std::vector<int> legs;  // leg rows in delivery order
};
extern leg_delivery_record leg_delivery_seam;
