#pragma once
// Delivery of a written leg record to the record targets of the leg's
// domain ("domains" "cdr_adr") and of the system (`soap_cdr_adr`): a SOAP
// or JSON request, an e-mail, a line in a file, or a line over TCP. The rows of the leg are
// in the operating system before this runs; the network transfers are
// queued and nothing waits for them. Control half, ctrl_run_mutex held.
#include <vector>

#include "pbx/records/leg_records.h"

void deliver_leg_record(const leg_record& record);
// Whether the domain or the system names any record target: without one
// deliver_leg_record sends nothing, and the values only a delivery reads
// need not be gathered.
bool has_leg_record_targets(int domain);

// The JSON request body of the leg record.
// The SOAP envelope of the record ("<sns:CDR>"), every text escaped.
str leg_record_soap(const leg_record& r);
str leg_record_json(const leg_record& record);

// Serves one file target: the address (leading "/" removed) names the file
// when it ends in ".csv" or ".txt", else `cdr_file_name` does. A name from
// a domain's address must stay inside the working folder.
void deliver_leg_record_to_file(const leg_record& record, const str& address, bool from_domain);
