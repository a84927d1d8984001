#pragma once
// Object ids: 12 bytes that name a row across systems (the "_id" of a row
// file). Bytes 0..3: the wall-clock time in whole seconds, big-endian;
// bytes 4..8: random; bytes 9..11: a process-wide counter, big-endian, three
// random bytes for the first id, one more for each later one, wrapping after
// 2^24. Thread-safe.
#include "core/str.h"

str new_object_id();
