#pragma once
// The program's own machine code in huge pages.
//
// A call runs through megabytes of code once each, and with the code in
// 4 KiB pages most of its jumps land on a page whose translation is no
// longer cached: the walk for it (two walks under a hypervisor) costs more
// than the instructions that follow. The executable is linked with its
// segments aligned to 2 MiB, so the kernel can map the aligned middle of
// the code segment in 2 MiB pages; asking it to gather those pages at
// start-up (MADV_COLLAPSE) leaves a few translations for all of it.

// Maps every whole 2 MiB of the program's code segment in huge pages; the
// MiB so mapped, 0 where the kernel cannot (no support for huge pages of
// files, a segment not aligned, too short). Nothing else changes either
// way: the code stays the file's.
int map_code_in_huge_pages();
