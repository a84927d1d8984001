#include "system/installation_id.h"

#include "core/codec.h"
#include "core/file.h"
#include "core/random.h"

const str& installation_identifier()
{
    static str identifier;
    if (!identifier.is_empty())
        return identifier;
    const str path("installation_id");
    identifier = read_file(path, true).trim(whitespace_str);
    if (identifier.is_empty()) {
        unsigned char bytes[16];
        random_fill(bytes, sizeof bytes);
        identifier = hex_encode(str(bytes, int(sizeof bytes)), false);
        write_file(identifier, path);
    }
    return identifier;
}
