/* SPDX-License-Identifier: MIT */
#error the demo parent is broken on purpose
