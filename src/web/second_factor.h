#pragma once
// The second factor of web logins: with setting two_step_auth on, an
// extension that logs in with its web password must also give a code sent
// to it. Every place that accepts an extension's web password asks this
// check with an empty code. Control half, ctrl_run_mutex held.
//
// Placeholder until the REST sessions that issue codes exist (SEAMS.md):
// the check without a code is final (off, or an exempt web password); a
// code never passes, as nothing issues one yet.
#include "core/str.h"

// True when the login may proceed: the second factor is off, the
// account's web password is exempt (16 characters of the generated-password
// alphabet with more than 8 distinct ones), or the code is valid.
bool check_second_factor(int account, const str& code);
