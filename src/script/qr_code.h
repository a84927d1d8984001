#pragma once
// QR codes are drawn by the script "qrcode.js" (with the raster canvas and
// its PNG output). Control half, ctrl_run_mutex held.
#include "core/str.h"

// The image bytes system.qrcode(text, size) gives (a buffer or a string,
// used as a PNG image); empty when the script is missing or gives nothing,
// and when it throws ("JavaScript threw error for QR code").
str make_qr_code(const str& text, int size);
