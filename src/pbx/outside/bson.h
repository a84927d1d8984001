#pragma once
// BSON elements and documents as the MongoDB client sends them
// (bsonspec.org, little-endian throughout). Each builder returns the bytes
// of one element; a document or an array wraps a body of elements. Keys
// are C strings: a key holding a NUL byte is cut there by the reader, so
// the callers use fixed keys and decimal indexes only.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

// 32-bit little-endian total length (body + 5), the body, a zero byte.
str bson_document(const str& body);
// Type 0x02: key, zero byte, 32-bit length of the value + 1, the value, a
// zero byte.
str bson_string(const str& key, const str& value);
// Type 0x03 (embedded document), or 0x04 (array) when is_array is set.
str bson_subdocument(const str& key, const str& body, bool is_array);
// Type 0x10.
str bson_int32(const str& key, int32_t value);
// Type 0x09: UTC date-time, 64-bit milliseconds since 1970.
str bson_datetime(const str& key, time_ms value);
