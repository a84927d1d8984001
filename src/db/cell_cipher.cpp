#include "db/cell_cipher.h"

#include "core/codec.h"
#include "core/random.h"
#include "crypto/aes.h"
#include "system/registry.h"

// Base64 of the 16 bytes 5a 3c 91 e7 0b 48 d2 6f a1 17 c4 88 3e f9 52 0d.
const char column_key_constant_default[] = "WjyR5wtI0m+hF8SIPvlSDQ==";

static constexpr int cell_iv_length = 16;

str column_key()
{
    str random = base64_decode(ctrl_read_registry(setting_random));
    str constant_text = ctrl_read_registry(setting_column_key_constant);
    if (constant_text.is_empty())
        constant_text = str(column_key_constant_default);
    return random ^ base64_decode(constant_text);
}

// A context per call: nothing carries over from one cell to the next, and no
// state is shared between threads.
static void run_cfb(const str& key, const unsigned char* iv, const str& in, unsigned char* out, bool encrypt)
{
    aes_cipher cipher;
    cipher.init(128, aes_cipher::mode_cfb);
    if (encrypt) {
        cipher.set_encrypt_key_bytes(key.bytes(), size_t(key.length()), iv, cell_iv_length);
        cipher.encrypt_bytes(in.bytes(), size_t(in.length()), nullptr, 0, nullptr, 0, out);
    } else {
        cipher.set_decrypt_key_bytes(key.bytes(), size_t(key.length()), iv, cell_iv_length);
        cipher.decrypt_bytes(in.bytes(), size_t(in.length()), nullptr, 0, nullptr, 0, out);
    }
}

str encrypt_cell(const str& plain)
{
    str key = column_key();
    str stored;
    unsigned char* out = stored.writable(cell_iv_length + plain.length());
    random_fill(out, cell_iv_length);
    if (!plain.is_empty())
        run_cfb(key, out, plain, out + cell_iv_length, true);
    return stored;
}

str decrypt_cell(const str& stored)
{
    if (stored.length() <= cell_iv_length)
        return str();
    str key = column_key();
    str cipher_text = stored.substr_from(cell_iv_length);
    str plain;
    unsigned char* out = plain.writable(cipher_text.length());
    run_cfb(key, stored.bytes(), cipher_text, out, false);
    return plain;
}
