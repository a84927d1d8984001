#pragma once
// The program data file: the built-in files of the system (web pages,
// provisioning and e-mail templates, scripts, help links) in one file,
// "meltrix.dat" in the working directory unless program entry names
// another.
//
// Layout: four bytes of magic, "KZRT" (entries as they are) or "KZR2" (the
// entries as one zlib stream), then the body, every byte of which is stored
// XORed with a fixed 100-byte key indexed by its file offset modulo 100.
// The entry list has no count: each entry is one byte N, an N-byte name, a
// 24-bit big-endian length L and L bytes of content, up to the end of the
// data. Every length is checked against what is really there; an entry that
// runs past the end is refused with a log line and ends the list.
//
// Loading runs at start-up in the main thread before other threads exist,
// and later as control work under ctrl_run_mutex, which also guards every
// reader of the dictionary.
#include <cstdint>
#include <map>

#include "core/str.h"

// Built-in files by name (case-sensitive). Filled by loading, never emptied:
// a later file adds its entries and replaces those of equal names.
extern std::map<str, str> data_dictionary;
// Eight upper-case hexadecimal digits, the first four bytes of the MD5 of
// the data file as read; empty until a file has been loaded.
extern str web_version_tag;

constexpr int data_file_key_length = 100;

// The file that load_data_file reads; "meltrix.dat" until set.
void set_data_file_path(const str& path);
str get_data_file_path();

// Reads the data file into data_dictionary and sets web_version_tag. With
// show set every entry is also printed to standard output as
// "%d: %s (%d)\n": its offset (in the file for "KZRT", in the decoded data
// for "KZR2"), its name and its content length. A missing or empty file or
// an unknown magic logs "Could not read dictionary" and changes nothing.
// Returns the number of entries read.
int load_data_file(bool show);
// The same for the text of a data file already read.
int load_data_text(const str& file, bool show);

// The byte at file offset p of a data file's text, descrambled; 0 past the
// end.
unsigned char descramble_byte(const str& file, int64_t p);
// n descrambled bytes from file offset p; shorter when the file ends.
str descramble_bytes(const str& file, int64_t p, int64_t n);
// The key byte for file offset p (writers scramble with it).
unsigned char data_file_key_byte(int64_t p);

// The "KZR2" text of a data file holding the entries in the order given;
// false (out untouched) when a name is longer than 255 bytes or a content
// longer than 16777215 bytes. With compress clear the "KZRT" form.
bool build_data_file(const std::map<str, str>& entries, bool compress, str& out);

// The prompts, tones and music on hold that ship in the program data file
// ("audio_<language>/<name>.wav", "audio_moh/<name>.wav"): each one that
// the working folder lacks is written there, so that a first start plays
// them; a file already there (the administrator's own) is kept. The entries
// then leave the data dictionary, whose other readers never ask for them.
// Runs at start-up after the data file is loaded and before the audio scan.
// Returns the number of files written.
int install_shipped_audio();
