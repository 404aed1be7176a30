/*
 * What the emulated board's libtsync.so has beside the driver interface:
 * one symbol of its own, a marker by which a program tells at run time
 * (dlsym) that it runs on the emulated board rather than on a board's own
 * library, and the return code with which it refuses a board image that the
 * caller may not read or write (TSYNC_RC_ACCESS). Nothing a user sets
 * decides it: only the library loaded.
 */
#ifndef ORVANE_TSYNC_EMULATED_H
#define ORVANE_TSYNC_EMULATED_H

/* The marker: a text naming the emulated board. */
#define TSYNC_EMULATED_MARKER orvane_tsync_emulated_board
#define TSYNC_EMULATED_NAME_OF(symbol) TSYNC_EMULATED_TEXT_OF(symbol)
#define TSYNC_EMULATED_TEXT_OF(symbol) #symbol

#define TSYNC_EMULATED_RC_ACCESS 2

#endif
