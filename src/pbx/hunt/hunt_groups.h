#pragma once
// Whether an account is one of a hunt group's members (stages 1 to 3; the
// final destination is no member). Built in pbx/hunt/hunt_call.cpp.

bool is_hunt_member(int account, int group);
