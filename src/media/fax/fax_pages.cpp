// Placeholders (SEAMS.md); see fax_pages.h.
#include "media/fax/fax_pages.h"

fax_pages_record fax_pages_seam;

str encode_fax_page(const str& bitmap, int width, int lines)
{
    (void)width;
    fax_pages_seam.encoded++;
    fax_pages_seam.lines += lines;
    return bitmap;
}

fax_document::fax_document(int reference_number, int domain_row, int document_mode, int width)
    : reference(reference_number), domain(domain_row), mode(document_mode), line_width(width)
{
}

void fax_document::add_bit(int) { fax_pages_seam.bits++; }
void fax_document::end_page() { fax_pages_seam.pages++; }
void fax_document::end_document()
{
    (void)reference, (void)domain, (void)mode, (void)line_width;
    fax_pages_seam.documents++;
}
str fax_document::pdf() const { return fax_pages_seam.pdf; }
