#pragma once
// Comparison of secrets (passwords, digests, tokens) in time that does not
// depend on where they differ: every byte of the longer text is looked at.
#include "core/str.h"

bool secrets_equal(const str& a, const str& b);
