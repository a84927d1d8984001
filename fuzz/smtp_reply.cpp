// libFuzzer target: what a mail server sends and what callers write as
// addresses. The bytes arrive at the SMTP reply parser in pieces cut at
// every NUL, as reads would deliver them; the whole input is also read as
// an e-mail address, an envelope path and a multipart body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/str.h"
#include "net/mail/email_address.h"
#include "net/mail/mime.h"
#include "pbx/mail/smtp_client.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static smtp_client client;
    str buffer;
    size_t start = 0;
    while (start <= size) {
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(data + start, 0, size - start));
        const size_t end = nul ? static_cast<size_t>(nul - data) : size;
        buffer.append(str(data + start, static_cast<int>(end - start)));
        bool starttls = false;
        (void)parse_smtp_reply(buffer, client, starttls);
        start = end + 1;
    }
    const str whole(data, static_cast<int>(size));
    str display, address;
    if (parse_email_address(whole, display, address))
        (void)format_email_address(display, address);
    (void)smtp_path(whole);
    (void)looks_like_text(whole);
    (void)encode_header_line(str("Subject"), whole);
    (void)mime_split_parts(whole, str("b"));
    return 0;
}
