#pragma once
// Hunt groups. Placeholder until they exist (SEAMS.md): no group has
// members yet.

// Whether the account is one of the hunt group's members.
bool is_hunt_member(int hunt, int account);
