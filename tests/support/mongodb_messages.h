#pragma once
// The parts of a queued MongoDB OP_QUERY message: the full collection name
// after the 16-byte header and the flags, and the query document after the
// name's 0x00, the number to skip and the number to return.
#include <string>

#include "core/str.h"

inline std::string mongodb_message_collection(const str& message)
{
    const std::string bytes(message.data(), size_t(message.length()));
    const size_t end = bytes.find('\0', 20);
    return bytes.size() < 20 || end == std::string::npos ? std::string() : bytes.substr(20, end - 20);
}

inline std::string mongodb_message_document(const str& message)
{
    const std::string bytes(message.data(), size_t(message.length()));
    const size_t end = bytes.find('\0', 20);
    return bytes.size() < 20 || end == std::string::npos || end + 9 > bytes.size() ? std::string()
                                                                                    : bytes.substr(end + 9);
}
