// Placeholder; see qr_code.h and SEAMS.md.
#include "script/qr_code.h"

#include "core/recent_list.h"

std::vector<str> qr_code_seam;

str make_qr_code(const str& text, int)
{
    keep_recent(qr_code_seam);
    qr_code_seam.push_back(text);
    return str();
}
