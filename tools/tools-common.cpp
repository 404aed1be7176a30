#include "tools-common.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "standard_descriptors.hpp"

namespace tools {

namespace {

// The blanks both readings skip: space and \t..\r, as isspace in the C locale.
const char *skip_blanks(const char *p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::int32_t read_number(const char *text)
{
    const char *p = skip_blanks(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Stop growing at one past INT32_MAX: enough to tell either clamp.
    const std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; is_digit(*p); ++p)
        if (value < limit)
            value = value * 10 + (*p - '0');
    if (value > limit)
        value = limit;
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value < limit ? value : INT32_MAX);
}

bool is_number(const char *text)
{
    const char *p = skip_blanks(text);
    if (*p == '-' || *p == '+')
        ++p;
    const char *digits = p;
    while (is_digit(*p))
        ++p;
    return p != digits && *skip_blanks(p) == '\0';
}

std::uint32_t read_unsigned(const char *text)
{
    return static_cast<std::uint32_t>(read_number(text));
}

int usage(const char *synopsis)
{
    printf(" Usage: %s\n", synopsis);
    return 1;
}

bool value_argument(const char *name, const char *what, const char *text)
{
    if (is_number(text))
        return true;
    fprintf(stderr, "%s: %s is not a number: \"%s\"\n", name, what, text);
    return false;
}

bool open_board(board &b, const char *name, const char *index_text)
{
    b.name = name;
    // Else the driver could get a closed one for the board.
    if (!orvane::hold_standard_descriptors()) {
        printf("%s: cannot hold the standard descriptors: %s\n", b.name, strerror(errno));
        return false;
    }
    snprintf(b.path, sizeof b.path, "%s%s%d", "/dev/", "tsyncpci", read_number(index_text));
    const TSYNC_ERROR rc = TSYNC_open(&b.handle, b.path);
    if (rc == TSYNC_SUCCESS)
        return true;
    printf("%s: !Could not open <%s> : rc <%d>\n", b.name, b.path, rc);
    return false;
}

const char *report(TSYNC_ERROR rc)
{
    // The driver promises a text for every code; a replacement library
    // that gives none must not crash the tool.
    const char *text = tsync_strerror(rc);
    if (text == nullptr)
        text = "";
    printf("  Error: %s.\n", text);
    return text;
}

bool close_board(board &b)
{
    const TSYNC_ERROR rc = TSYNC_close(b.handle);
    if (rc == TSYNC_SUCCESS)
        return true;
    printf("%s: error closing <%s> rc: <%d>\n", b.name, b.path, rc);
    return false;
}

int finish(int status)
{
    // Output that never arrived must not pass for success. A reader that
    // went away kills us with SIGPIPE first, like any filter; with SIGPIPE
    // ignored, the EPIPE lands here.
    bool failed = fflush(stdout) != 0 || ferror(stdout) != 0;
    if (fclose(stdout) != 0)
        failed = true;
    return failed ? 1 : status;
}

} // namespace tools
