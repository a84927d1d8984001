#pragma once
// A process-wide object that is built at load and never destroyed. The
// logging state, its lock and its condition outlive static destruction, so
// that a thread still logging while the process exits (the writer thread,
// a late alert) never touches a destroyed object.
#include <new>

template <class T>
union never_destroyed {
    T value;
    never_destroyed() : value() {}
    ~never_destroyed() {}
};
