#include "pbx/records/leg_delivery.h"

leg_delivery_record leg_delivery_seam;

void deliver_leg_record(const leg_record& record)
{
    leg_delivery_seam.legs.push_back(record.leg);
}
