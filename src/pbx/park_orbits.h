#pragma once
// Parking a call on an orbit account. Control half, ctrl_run_mutex held.

// Turns the call into a parked call of type "orbit" on the orbit: "ia" the
// parking account, "leg" the kept leg, "iu" the orbit; the second leg (0
// for none) leaves the media. start: the parked-call application starts
// (music on hold for the kept leg). Returns the call row.
int park_call_in_orbit(int domain, int parking_account, int call, int kept_leg, int other_leg, int orbit,
                       bool start);
