#pragma once
// Tar archives built in memory: 512-byte headers in the old (version 7)
// layout, without the POSIX magic and without owner names, each followed by
// the member's bytes padded to a multiple of 512, and two zero blocks at the
// end. The archive is kept as a list of pieces that share their bytes with
// the callers' texts (core/str.h), so member data is never copied into one
// growing buffer. A writer lives for one archive and keeps no global state;
// no lock.
#include <cstdint>
#include <list>

#include "core/str.h"

struct tar_writer {
    std::list<str> chunks;   // the archive so far, in order
    uint32_t size = 0;       // bytes in chunks
    int32_t mtime = 0;       // taken once at construction; every header carries it
    int32_t limit = 0;       // total size limit in bytes; 0 or less: none
    // Members offered but left out (over the limit, a name the header
    // cannot hold, a file that could not be read), the first of them, and
    // the size the archive would have had with all of them and its end.
    int32_t refused = 0;
    str first_refused;
    uint64_t needed = 1024;

    tar_writer();
    void set_limit(int value) { limit = value; }
    // Every member offered so far is in the archive.
    bool is_whole() const { return refused == 0; }
};

// Appends one file member: header, data, zero padding. False, with a log
// line, when the member would take the archive past its limit (the padding
// is not counted) or when its name is one the readers would refuse (empty,
// longer than 98 bytes, a blank, a control byte or a byte above 0x7F); the
// archive is then unchanged and the member counts as refused.
bool tar_add_file(tar_writer& tar, const str& name, const str& data);
// Appends one directory header named by the path and "/"; false as above.
bool tar_add_directory(tar_writer& tar, const str& path);
// Adds the file at the path (relative to the working directory) under that
// name; an empty or missing file adds nothing, one with bytes that cannot
// be read is refused (logged and counted).
void tar_add_disk_file(tar_writer& tar, const str& path);
// The directory header of the path, then every entry below it in listing
// order (subfolders recursively), but those whose names leaves_out takes.
// A missing folder still gets its header.
void tar_add_tree(tar_writer& tar, const str& path, bool (*leaves_out)(const str& name) = nullptr);
// Ends the archive with two zero blocks and hands its pieces to out
// (replacing what it held). When the end would take the archive past its
// limit, out is emptied instead: the caller sends an empty body.
void tar_finish(tar_writer& tar, std::list<str>& out);
// The pieces as one text (for callers that need one buffer).
str tar_join(const std::list<str>& pieces);

// Building blocks.
// Exactly digits octal digits of the value's low bits, most significant
// first.
str tar_octal_field(uint64_t value, int digits);
// The unsigned byte sum of a 512-byte header as six octal digits and a zero
// byte.
str tar_header_checksum(const unsigned char* header);
void tar_put(unsigned char* header, int offset, const str& bytes);
