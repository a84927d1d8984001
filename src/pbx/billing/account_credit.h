#pragma once
// Prepaid credit: an account's users "credit", or for an account without
// one its domain's "credit"; an empty credit is no limit. Control half,
// ctrl_run_mutex held: the read and the write of a credit happen within
// one event, so no charge is lost between them.
#include "core/str.h"
#include "pbx/billing/amounts.h"

// Whether the account may spend the amount (true without a limit).
bool has_enough_credit(int account, const amount& needed);
// Takes the charge from the account's credit, else from its domain's
// (saved, notified); credits may go negative. A domain credit left below
// the domain's "recharge" raises the domain's refill event each time.
void charge_account(int account, const amount& charge);
// The "currency" member of the domain's bill plan's "data"; empty when any
// step is missing.
str get_domain_currency(int domain);
// The advice-of-charge (AOC-D) body of a running total.
str build_aoc_d_body(const str& amount_text, const str& currency);
