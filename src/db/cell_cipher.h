#pragma once
// Encrypted cells: the stored form of a cell of an encrypted column.
//
// A stored value is a fresh random 16-byte IV followed by the cell enciphered
// with AES-128 in CFB mode (128-bit segments) under the column key; the
// cipher text is as long as the plain text, without padding or tag. Cells are
// plain in memory and pass through here only when a row file is written or
// read (and for the sensitive settings of the settings file).
//
// The column key is derived at every call, from setting 0 ("random", base64
// of 16 bytes made once per installation) XOR the setting
// "column_key_constant" (base64 of 16 bytes; its default is the constant that
// every installation has always used, so existing files stay readable). The
// key is never logged or stored.
#include "core/str.h"

// The key text: base64_decode(setting 0) XOR base64_decode(the constant), as
// long as the longer of the two; AES-128 uses its first 16 bytes.
str column_key();
str encrypt_cell(const str& plain);
// Never fails: a wrong key or damaged data gives other bytes of the same
// length; a stored value of 16 bytes or fewer gives "".
str decrypt_cell(const str& stored);
// The settings the key is made of: "random" and "column_key_constant". An
// empty "column_key_constant" stands for its built-in default.
constexpr int setting_random = 0;
constexpr int setting_column_key_constant = 424;
extern const char column_key_constant_default[];
