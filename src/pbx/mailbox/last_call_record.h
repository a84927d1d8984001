#pragma once
// The call record of an account's latest extension call, mailed on request
// (the trace code). Control half, ctrl_run_mutex held.

// Mails the highest "cdre" row of the account (cdr_email); false when the
// account has no record.
bool email_last_call_record(int account);
