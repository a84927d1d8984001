#include "db/cell_cipher.h"

#include "core/codec.h"
#include "core/random.h"
#include "crypto/aes.h"
#include "core/hooks.h"

// Base64 of the 16 bytes 5a 3c 91 e7 0b 48 d2 6f a1 17 c4 88 3e f9 52 0d.
const char column_key_constant_default[] = "WjyR5wtI0m+hF8SIPvlSDQ==";

static constexpr int cell_iv_length = 16;

str column_key()
{
    str random = base64_decode(hooks::read_setting(setting_random));
    str constant_text = hooks::read_setting(setting_column_key_constant);
    if (constant_text.is_empty())
        constant_text = str(column_key_constant_default);
    return random ^ base64_decode(constant_text);
}

// A context per call: nothing carries over from one cell to the next, and no
// state is shared between threads.
str encrypt_cell(const str& plain)
{
    unsigned char iv_bytes[cell_iv_length];
    random_fill(iv_bytes, sizeof iv_bytes);
    str iv(iv_bytes, cell_iv_length);
    aes_cipher cipher;
    cipher.init(128, aes_cipher::mode_cfb);
    cipher.set_encrypt_key(column_key(), iv);
    return iv + cipher.encrypt(plain, str(), str());
}

str decrypt_cell(const str& stored)
{
    if (stored.length() <= cell_iv_length)
        return str();
    aes_cipher cipher;
    cipher.init(128, aes_cipher::mode_cfb);
    cipher.set_decrypt_key(column_key(), stored.left(cell_iv_length));
    return cipher.decrypt(stored.substr_from(cell_iv_length), str(), str());
}
