/* SPDX-License-Identifier: MIT */
#include "stack_library.h"

/* Writes through `where`; called with NULL, it faults in this library's own frame. */
__attribute__((noinline)) void stack_library_crash(volatile int *where) {
  *where = 2;
  /* Leaves an instruction the compiler must keep after the faulting store. */
  __asm__ volatile("");
}
