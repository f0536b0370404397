/* SPDX-License-Identifier: MIT */
/* Compiled with -Wall -Wextra -Werror -pedantic: the C header stays clean. */
#include "ostrelle_parent.h"

int ost_header_check_c(void);
int ost_header_check_c(void) { return OST_COMMAND_FEEDBACK; }
