#pragma once
// QR codes are drawn by the script "qrcode.js" of the script host.
//
// Placeholder until the script host exists (SEAMS.md): no script runs, the
// image is empty; the texts asked for are kept (qr_code_seam).
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// The PNG image of the text at the size; empty when no image is made.
str make_qr_code(const str& text, int size);

extern std::vector<str> qr_code_seam;
