#include "emuboard.hpp"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

board_dir::board_dir() { ::setenv("TSYNC_EMULATOR_DIR", dir_.path().c_str(), 1); }

board_dir::~board_dir() { ::unsetenv("TSYNC_EMULATOR_DIR"); }

std::string board_dir::image(int index) const { return emu::image_path(dir_.path(), index); }

void board_dir::put(const emu::board &b, int index) const
{
    std::string why;
    if (emu::write_new_image(image(index), b, &why) != emu::access_status::ok)
        throw std::runtime_error("cannot write board image: " + why);
}

emu::board board_dir::get(int index) const
{
    emu::board b;
    std::string why;
    if (emu::read_image(image(index), b, &why) != emu::access_status::ok)
        throw std::runtime_error("cannot read board image: " + why);
    return b;
}

std::string calls_of(const emu::board &b)
{
    std::string s;
    for (const auto &c : b.calls) {
        if (!s.empty())
            s += ' ';
        s += emu::op_name(c.operation);
        if (c.rc != emu::rc_ok)
            s += "=" + std::to_string(c.rc);
    }
    return s;
}

} // namespace testsupport
