#pragma once
// A test binary that a fixture executes again as another program (the
// served program of the system tests) learns it from the environment
// variable test_child_variable; the fixture registers the entry that then
// runs instead of the tests (tests/test_init.cpp holds main).

constexpr const char* test_child_variable = "PBX_TEST_CHILD";

// Set by a static initializer of the fixture that executes the binary.
extern int (*test_child_entry)(int argc, char** argv);
