#pragma once
// The script engine's life at start-up.
//
// Placeholder until the script host exists (SEAMS.md): no engine, no
// scripts.

// Creates the script heap, registers the native functions and loads the
// start-up scripts and "manifest.json".
void js_init();
// Runs the start-up hook "pbxinit.js".
void run_pbxinit_script();
