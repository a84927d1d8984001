#pragma once
// Which member, parameter or setting names carry a secret, and the short
// fingerprint that logs and answers show instead of a secret's value.
#include "core/str.h"

// Whether a member or parameter of that name carries a secret: auth,
// secret, hash, password, pass, token (any case), the hidden and sensitive
// settings, and the encrypted columns.
bool is_secret_name(const str& name);
// "sha256:" and the first 8 hexadecimal digits of the text's SHA-256.
str secret_fingerprint(const str& secret);
