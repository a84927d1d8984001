#pragma once
// The CSTA server's in-memory application sessions.

// Declares the columns of the CSTA session table.
void csta_init_session_table();
