#pragma once
// Reading tar archives held in one text. The readers take substrings of the
// archive without copying and keep no state beyond the call; no lock.
//
// An archive is read entry by entry: whole zero blocks are passed over, a
// block without a valid member name ends the walk as "not a tar file", a
// header whose checksum field does not match the sum of its bytes ends it
// too (a damaged archive is not written out), and a member's size must be
// octal digits (blanks count as 0) that fit 31 bits and lie within the
// archive (a cut archive is refused, not clipped).
#include <cstdint>
#include <map>

#include "core/str.h"

// Longest member name the readers accept (a zero byte must follow within
// the first 99 bytes of the block).
constexpr int tar_max_name_length = 98;

// The member name of a 512-byte header block: 1 to 98 bytes from 0x21 to
// 0x7F followed by a zero byte; "" when the block has no such name (also
// when it is shorter than 512 bytes).
str tar_entry_name(const str& block);
// The value of an octal text, blanks read as the digit 0; -1 when a byte is
// neither an octal digit nor a blank or the value does not fit 31 bits.
int32_t tar_parse_octal(const str& text);
// Whether the checksum field of a 512-byte header (octal digits after
// optional blanks, ended by a zero byte or a blank) equals the sum of the
// header's bytes with that field read as eight blanks, taken as unsigned
// bytes or, as some old writers did, as signed ones.
bool tar_checksum_matches(const str& block);

enum tar_step {
    tar_step_end,         // the archive was read to its end
    tar_step_entry,       // one member; the cursor is past its data
    tar_step_not_tar,     // a block without a valid name
    tar_step_bad_checksum, // the header's checksum does not match its bytes
    tar_step_bad_size,    // the size digits are not a number
    tar_step_cut,         // the size runs past the end of the archive
};

struct tar_entry {
    str name;
    str size_field;   // the 11 size bytes as they stand
    int32_t size = 0;
    unsigned char type = 0;
    str data;         // the member's bytes
};

// Reads the next entry from rest (the unread part of the archive) and
// advances rest past it. On any result other than tar_step_entry, rest is
// left at the block that stopped the walk; e holds the name and size field
// read so far.
tar_step tar_next_entry(str& rest, tar_entry& e);

// Puts every regular member into files under its name (a later member of
// the same name replaces an earlier one). Stops at the first bad block with
// a log line, keeping what was read before it; true when the archive was
// read to its end.
bool tar_read_files(const str& archive, std::map<str, str>& files);
