#pragma once
// A process-wide object that is built at load and never destroyed. The
// logging state, its lock and its condition outlive static destruction, so
// that a thread still logging while the process exits (the writer thread,
// a late alert) never touches a destroyed object.
#include <new>

//
// For a type with a constexpr constructor (debug_mutex) the object can be
// declared constinit: it is then ready before any dynamic initialiser runs.
template <class T>
union never_destroyed {
    T value;
    constexpr never_destroyed() : value() {}
    ~never_destroyed() {}
};
