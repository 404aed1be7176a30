/*
 * Acceptance check of the emulated board, in C against driver/tsync_driver.h and
 * libtsync.so: with a board 0 created by tsyncemu, open /dev/tsyncpci0,
 * read the time, switch time-stamping on, find a stamp tsyncemu took, drain
 * the store, fail to open /dev/tsyncpci1; without TSYNC_EMULATOR_DIR,
 * /dev/tsyncpci0 fails cleanly on a machine without a board.
 * Usage: emulator_accept PATH-OF-TSYNCEMU
 */
#define _POSIX_C_SOURCE 200809L
#include <tsync_driver.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Path of the tsyncemu program, taken from argv[1]; tsyncemu() runs it in each forked child. */
static const char *tool;
/* Counts failed CHECKs; main exits 1 when any check failed and 0 otherwise. */
static int failures;

/* A failed check is printed and counted but does not stop the run, so one run reports every
   failure. The do/while(0) lets the macro stand as a single statement after an if. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* Run tsyncemu with up to four arguments; its exit status. */
static int tsyncemu(const char *a, const char *b, const char *c, const char *d)
{
    /* The NULL arguments end execl's list early: tsyncemu("create", "0", NULL, NULL) passes two
       arguments to the program. */
    pid_t pid = fork();
    if (pid == 0) {
        execl(tool, "tsyncemu", a, b, c, d, (char *)NULL);
        /* Reached only when execl fails. _exit leaves the parent's copied stdio buffers unflushed,
           and 127 then fails any CHECK that expects 0. */
        _exit(127);
    }
    int status = 0;
    /* A failed fork, a wait that does not return this child, or a child killed by a signal all
       give -1, which no CHECK(... == 0) accepts. */
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: emulator_accept TSYNCEMU\n");
        return 2;
    }
    tool = argv[1];
    /* mkdtemp replaces the XXXXXX in place, so dir then holds the created directory, used both for
       TSYNC_EMULATOR_DIR and for the cleanup below. */
    char dir[] = "/tmp/tsync-accept-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    /* Set before tsyncemu runs, so the child inherits it and both it and libtsync map
       /dev/tsyncpci0 to dir/tsyncpci0. */
    setenv("TSYNC_EMULATOR_DIR", dir, 1);
    CHECK(tsyncemu("create", "0", NULL, NULL) == 0);

    TSYNC_BoardHandle h = NULL;
    TSYNC_ERROR rc = TSYNC_open(&h, "/dev/tsyncpci0");
    CHECK(rc == TSYNC_SUCCESS);
    /* The checks below need an open handle. Without one they are skipped, but the tsyncpci1 check
       and the cleanup still run. */
    if (rc == TSYNC_SUCCESS) {
        BoardTime t;
        memset(&t, 0, sizeof t);
        CHECK(TSYNC_HW_getTime(h, &t) == TSYNC_SUCCESS);
        printf("board time: %u %03u %02u:%02u:%02u.%09u sync %u\n", t.year, t.doy, t.hour, t.minute, t.second, t.ns,
               t.sync);
        CHECK(t.year >= 2024 && t.doy >= 1 && t.doy <= 366 && t.sync == 1);

        CHECK(TSYNC_HW_setTsEnable(h, 1) == TSYNC_SUCCESS);
        CHECK(TSYNC_GI_setEdge(h, 0, 1) == TSYNC_SUCCESS);
        CHECK(TSYNC_GI_setTsEnable(h, 0, 1) == TSYNC_SUCCESS);
        /* Both stamps come after board-wide stamping, rising edges and input 0's stamping are all
           switched on. */
        CHECK(tsyncemu("stamp", "0", "0", NULL) == 0);
        CHECK(tsyncemu("stamp", "0", "0", NULL) == 0);

        BoardTime s;
        memset(&s, 0, sizeof s);
        /* getTsSingle takes the earlier of the two stamps and leaves one for getTsData. A doy of 0
           would mean the store was empty. */
        CHECK(TSYNC_HW_getTsSingle(h, 1, &s) == TSYNC_SUCCESS);
        printf("first stamp: %u %03u %02u:%02u:%02u.%09u\n", s.year, s.doy, s.hour, s.minute, s.second, s.ns);
        CHECK(s.doy != 0 && s.year == t.year);

        TimestampFifo *fifo = malloc(sizeof *fifo);
        CHECK(fifo != NULL);
        if (fifo) {
            CHECK(TSYNC_HW_getTsData(h, 1, fifo) == TSYNC_SUCCESS);
            /* The first drain hands out the one stamp that is left and empties the store, so the
               second drain gets count 0. */
            CHECK(fifo->count == 1 && fifo->stamps[0].doy != 0);
            CHECK(TSYNC_HW_getTsData(h, 1, fifo) == TSYNC_SUCCESS);
            CHECK(fifo->count == 0);
            free(fifo);
        }
        CHECK(TSYNC_HW_getTsSingle(h, 1, &s) == TSYNC_SUCCESS);
        /* The store is now empty, so the call still succeeds but gives the zeroed record. */
        CHECK(s.doy == 0);
        CHECK(TSYNC_close(h) == TSYNC_SUCCESS);
    }

    TSYNC_BoardHandle h1 = NULL;
    rc = TSYNC_open(&h1, "/dev/tsyncpci1");
    printf("open /dev/tsyncpci1: %d (%s)\n", (int)rc, tsync_strerror(rc));
    /* Only board 0 was created, so opening board 1 must fail. */
    CHECK(rc != TSYNC_SUCCESS);

    CHECK(tsyncemu("remove", "0", NULL, NULL) == 0);
    /* Opening board 0 leaves tsyncpci0.lock beside the image. It is removed so that rmdir finds
       the directory empty. The full path is 39 characters, well within 64. */
    char lock[64];
    snprintf(lock, sizeof lock, "%s/tsyncpci0.lock", dir);
    unlink(lock);
    CHECK(rmdir(dir) == 0);

    unsetenv("TSYNC_EMULATOR_DIR");
    struct stat st;
    /* The open is tried only when no /dev/tsyncpci0 node exists, so a real board's node is never
       opened. */
    if (stat("/dev/tsyncpci0", &st) != 0) {
        TSYNC_BoardHandle h0 = NULL;
        rc = TSYNC_open(&h0, "/dev/tsyncpci0");
        printf("open /dev/tsyncpci0 without TSYNC_EMULATOR_DIR: %d (%s)\n", (int)rc, tsync_strerror(rc));
        CHECK(rc != TSYNC_SUCCESS);
    }
    if (failures)
        fprintf(stderr, "%d check(s) failed\n", failures);
    else
        printf("acceptance check passed\n");
    return failures ? 1 : 0;
}
