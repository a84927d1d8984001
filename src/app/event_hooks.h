#pragma once
// Fills every hook of core/hooks.h with its listener. The program's start
// calls it first thing, and so does each test, benchmark, tool and fuzzing
// process, before any thread starts; calling it again changes nothing.
void install_event_hooks();

// For a process whose main is not the program's: one object at namespace
// scope installs the hooks before main runs.
struct event_hooks_installer {
    event_hooks_installer() { install_event_hooks(); }
};
