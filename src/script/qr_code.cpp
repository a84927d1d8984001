// The QR codes of "qrcode.js"; see qr_code.h.
#include "script/qr_code.h"

#include "script/script_calls.h"

str make_qr_code(const str& text, int size)
{
    const script_result r = run_script_entry(entry_qr_code, {script_value::text(text), script_value::number(size)});
    return r.ok() ? r.value.as_text() : str();
}
