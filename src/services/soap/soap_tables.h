#pragma once
// Raw access to the rows of the in-memory tables over SOAP, for
// administrators and only for the tables open to generic access: DBSet
// writes cells of a row, creates a row or deletes one, DBGet reads chosen
// cells of a row, DBIndex gives a table's next row number, DBSearch the
// numbers of the rows whose cells equal up to three values (a page of
// them, taken from the low or the high end, always listed ascending). Each takes the
// inner text of its operation element and returns the answer envelope.
// The large on-disk tables open to generic access have no in-memory table:
// for them nothing is read or written and the answer is as for a closed
// table (DBSet echoes the Index it was given).
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

str soap_db_set(const str& inner);
str soap_db_get(const str& inner);
str soap_db_index(const str& inner);
str soap_db_search(const str& inner);
