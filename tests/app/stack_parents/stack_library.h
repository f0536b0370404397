/* SPDX-License-Identifier: MIT */
/* A shared library of the crash stack tests' parent: a crash in a frame of
 * a library other than the executable. */
#ifndef STACK_LIBRARY_H
#define STACK_LIBRARY_H
void stack_library_crash(volatile int *where);
#endif
