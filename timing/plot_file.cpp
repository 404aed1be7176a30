/*
 * Makes the temporary file beside the target in the constructor and moves it into place in
 * write(); any system_failure on the way becomes one failure naming the path and its reason.
 */
#include "plot_file.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "errors.hpp"

namespace timing {

plot_file::plot_file(std::string path) : path_(std::move(path))
{
    try {
        struct stat st {};
        // lstat looks at the name itself, so a link there is never followed to a directory.
        const bool exists = ::lstat(path_.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            throw orvane::system_failure("", EISDIR);
        dir_ = orvane::open_directory_of(path_);
        temp_.emplace(dir_.get(), orvane::base_name(path_), 0666);
        if (exists && S_ISREG(st.st_mode))
            ::fchmod(temp_->fd(), st.st_mode & 0777);
    } catch (const orvane::system_failure &e) {
        refuse(e.code());
    }
}

void plot_file::write(const std::string &svg)
{
    try {
        temp_->write(svg);
        temp_->put_in_place(orvane::durability::content);
    } catch (const orvane::system_failure &e) {
        refuse(e.code());
    }
}

void plot_file::refuse(int e) const
{
    throw orvane::failure("cannot write the plot " + path_ + ": " + std::strerror(e));
}

} // namespace timing
