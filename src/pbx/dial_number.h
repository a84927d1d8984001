#pragma once
// Dialling on behalf of an account. Control half, ctrl_run_mutex held.
//
// Placeholder until the dialling of numbers exists (SEAMS.md): only the
// account's own dial plan and its domain's default are known.

// The "dial_plan" row the account dials with; 0 when there is none.
int get_account_dial_plan(int account);
