#pragma once
// The frame every key writer shares: the phone's domain, star codes and
// effective key list, the joining of the key texts, and the rules that keep
// text people enter from adding settings to a phone's file (which holds its
// passwords and server addresses):
// - in XML syntaxes every value is escaped, and a key number that becomes
//   part of an element or attribute name must look like a name, else the key
//   is skipped with a PROV log line;
// - in line syntaxes CR and LF leave every value, and a value the syntax
//   quotes loses its double quotes.
#include <vector>

#include "core/str.h"
#include "pbx/buttons/key_resolution.h"
#include "pbx/buttons/phone_buttons.h"

struct key_writer_frame {
    int account = 0;
    int domain = 0;
    domain_key_codes codes;
    button_list keys;
};
// The account's domain, its codes and load_button_profile of the phone.
key_writer_frame open_key_writer(int account, const str& mac);

// The key texts joined with one "\n" (none after the last).
str join_key_texts(const std::vector<str>& texts);

// The value without CR and LF (line syntaxes).
str line_value(const str& value);
// The value without CR, LF and double quotes (quoted line values).
str quoted_line_value(const str& value);

// Letters, digits, blanks, ".", "_" and "-" only: a key number that may
// become part of a setting's name.
bool is_plain_key_number(const str& number);
// A piece of an element or attribute name: letters, digits, ".", "_" and
// "-" only (no blank, which would end the name). first_of_name: the piece
// starts the name, so it must not be empty and must begin with a letter or
// "_".
bool is_name_piece(const str& piece, bool first_of_name);
// Logs that the family's writer left the key out because of its number.
void log_skipped_key(const key_writer_frame& frame, const char* family, const phone_button& key);
