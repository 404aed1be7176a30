/* A stand-in for a board vendor's libtsync.so: the driver interface with a
 * board that always answers the same time. Used to check that the programs
 * build and run against a library other than the emulated board.
 *
 * With TSYNC_STANDIN_LOG set, every call appends a line "PROGRAM CALL" to
 * that file, so a test can tell which programs called it. With
 * TSYNC_STANDIN_DEVICE set, the open opens the device path itself, as a
 * driver's library opens the board's node, and fails (code 2) where the
 * caller may not. Its store read
 * fills twice the size of our TimestampFifo, as a vendor's larger record
 * would. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define TSYNC_BUILDING_LIBRARY
#include "tsync_driver.h"

/* Like a driver, the open handle holds a descriptor of its "device". */
static struct TSYNC_BoardObj {
    int fd;
} board = {-1};

static void note(const char *call)
{
    const char *path = getenv("TSYNC_STANDIN_LOG");
    FILE *log = path && *path ? fopen(path, "a") : NULL;
    if (log) {
        fprintf(log, "%s %s\n", program_invocation_short_name, call);
        fclose(log);
    }
}

TSYNC_ERROR TSYNC_open(TSYNC_BoardHandle *handle, const char *path)
{
    if (strcmp(path, "/dev/tsyncpci0") != 0)
        return note("TSYNC_open"), 99;
    const char *device = getenv("TSYNC_STANDIN_DEVICE");
    board.fd = open(device && *device ? path : "/dev/null", O_RDWR | O_CLOEXEC);
    if (board.fd < 0)
        return note("TSYNC_open failed"), 2;
    char call[64];
    snprintf(call, sizeof call, "TSYNC_open fd %d", board.fd);
    note(call);
    *handle = &board;
    return 0;
}
TSYNC_ERROR TSYNC_close(TSYNC_BoardHandle handle)
{
    note("TSYNC_close");
    if (handle != &board)
        return 98;
    close(board.fd);
    board.fd = -1;
    return 0;
}
const char *tsync_strerror(TSYNC_ERROR rc) { return note("tsync_strerror"), rc ? "stand-in failure" : "stand-in success"; }
TSYNC_ERROR TSYNC_HW_getTime(TSYNC_BoardHandle h, BoardTime *t)
{
    (void)h;
    note("TSYNC_HW_getTime");
    BoardTime fixed = {2030, 100, 1, 2, 3, 4, 1};
    *t = fixed;
    return 0;
}
TSYNC_ERROR TSYNC_HW_getTsData(TSYNC_BoardHandle h, int32_t mode, TimestampFifo *fifo)
{
    (void)h, (void)mode;
    note("TSYNC_HW_getTsData");
    memset(fifo, 0xA5, 2 * sizeof *fifo);
    fifo->count = 0;
    return 0;
}
TSYNC_ERROR TSYNC_HW_getTsSingle(TSYNC_BoardHandle h, int32_t mode, BoardTime *t)
{
    (void)h, (void)mode;
    note("TSYNC_HW_getTsSingle");
    memset(t, 0, sizeof *t);
    return 0;
}
TSYNC_ERROR TSYNC_HW_setTsEnable(TSYNC_BoardHandle h, int32_t en) { return (void)h, (void)en, note("TSYNC_HW_setTsEnable"), 0; }
TSYNC_ERROR TSYNC_GI_setEdge(TSYNC_BoardHandle h, int32_t pin, int32_t edge) { return (void)h, (void)pin, (void)edge, note("TSYNC_GI_setEdge"), 0; }
TSYNC_ERROR TSYNC_GI_setTsEnable(TSYNC_BoardHandle h, int32_t pin, int32_t en) { return (void)h, (void)pin, (void)en, note("TSYNC_GI_setTsEnable"), 0; }
TSYNC_ERROR TSYNC_CS_setYear(TSYNC_BoardHandle h, const uint32_t *year) { return (void)h, (void)year, note("TSYNC_CS_setYear"), 0; }
TSYNC_ERROR TSYNC_EC_setMode(TSYNC_BoardHandle h, int32_t led, int32_t mode) { return (void)h, (void)led, (void)mode, note("TSYNC_EC_setMode"), 0; }
TSYNC_ERROR TSYNC_EC_setState(TSYNC_BoardHandle h, int32_t led, int32_t st) { return (void)h, (void)led, (void)st, note("TSYNC_EC_setState"), 0; }
