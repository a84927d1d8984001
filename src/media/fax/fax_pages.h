#pragma once
// Fax pages: the coding of an outgoing page bitmap, and the document that
// decodes received coded data back into pages for a PDF.
//
// Placeholders until the fax subsystem exists (SEAMS.md): the encoder
// gives the page back uncoded and counts the calls; the document counts
// what it is fed and gives no PDF.
#include <cstdint>

#include "core/str.h"

// A page bitmap (one bit per pixel, lines of width / 8 bytes one after the
// other) in ITU-T T.4 one-dimensional coding: an end-of-line code before
// each line and six at the end of the page.
str encode_fax_page(const str& bitmap, int width, int lines);

class fax_document {
public:
    fax_document(int reference, int domain, int mode, int line_width);
    void add_bit(int bit);
    void end_page();
    void end_document();
    // The PDF of the decoded pages; empty when nothing could be decoded.
    str pdf() const;

private:
    int reference;
    int domain;
    int mode;
    int line_width;
};

struct fax_pages_record {
    int64_t encoded = 0;   // pages given to encode_fax_page
    int64_t lines = 0;     // their lines
    int64_t bits = 0;      // bits fed to documents
    int64_t pages = 0;     // pages closed in documents
    int64_t documents = 0; // documents finished
    str pdf;               // what pdf() answers (tests)
};
extern fax_pages_record fax_pages_seam;
