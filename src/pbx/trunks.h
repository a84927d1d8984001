#pragma once
// Trunks at start-up.

// Clears every trunk's status columns and posts each trunk's configuration
// to the server half.
void init_trunks();
