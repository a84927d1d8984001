// Placeholder until conference, park and pickup are built (SEAMS.md): the
// call row becomes the orbit's parked call; no music is started and no
// media destination is cleared, as the parked-call class is not there yet.
#include "pbx/park_orbits.h"

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/ringing_seams.h"

int park_call_in_orbit(int domain, int parking_account, int call, int kept_leg, int other_leg, int orbit, bool start)
{
    (void)domain, (void)other_leg, (void)start;
    set_call_type(call, orbit, str("orbit"), 0);
    tbl_cobjs.set(call, col::cobjs::ia, str(parking_account, 0), true, true);
    tbl_cobjs.set(call, col::cobjs::leg, str(kept_leg, 0), true, true);
    return call;
}
