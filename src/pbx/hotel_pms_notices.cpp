#include "pbx/hotel_pms_notices.h"

hotel_pms_record hotel_pms_seam;

void send_pms_dnd_notice(int domain, const str& room, bool dnd)
{
    hotel_pms_seam.notices.push_back({domain, room, dnd});
}
