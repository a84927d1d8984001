#pragma once
// The server half's trunks (srvtrunks): registration and addresses of every
// trunk the control half set up.
//
// Placeholder until the trunks of the server half exist (SEAMS.md): the map
// is empty.

// Empties srvtrunks.
void clear_srvtrunks();
