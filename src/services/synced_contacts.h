#pragma once
// The contacts that the external address-book synchronisation keeps for
// each user: an in-memory table with no name, never written to disk.
// Columns "domain", "user", "display_number", "number", "number2",
// "mobile", "first", "name", "type", "agent".
//
// Placeholder until that synchronisation exists (SEAMS.md): nothing fills
// the table, so it stays empty. Control half, ctrl_run_mutex held.
class table;

table& synced_contacts();
