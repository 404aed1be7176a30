// The T0 file: written only where the classic open, fopen(name, "w"), would
// be allowed; its two lines then replace the old content, in one step where
// nothing of the old file is lost by that.
#ifndef ORVANE_ZEROMARK_T0FILE_HPP
#define ORVANE_ZEROMARK_T0FILE_HPP

#include <string>
#include <string_view>

namespace t0file {

// Makes `content` the whole content of the file `name`.
//
// The kernel judges the name as it judges the classic open: the name is
// opened for writing, creating it if need be (but not emptied), and every
// rule of the kernel applies to that open (permissions, protected symbolic
// links and regular files in sticky directories, security modules). Where
// the open is refused, nothing is written. Symbolic links are never
// followed by hand: what the open reached, at the path the kernel gives for
// it, is the file written.
//
// Where nothing at all is at the name (not even a dangling link), the file
// is made beside it as a temporary file, synced and moved into place
// without replacing anything that appeared meanwhile (else the name is
// opened as above): a killed run leaves no file or the whole new one. The
// new file gets what the classic open gives it: 0666 less the umask, or
// the directory's default ACL.
//
// A regular file that a replacement would leave as rewriting it in place
// would (one link, an owner, group and mode the new file can be given, the
// same extended attributes and ACLs, a directory that allows a temporary
// file and the rename, and a name that still leads to the file opened) is
// replaced atomically: the content goes to a temporary file in its
// directory, is synced and renamed over it, so a failed or killed run leaves
// the old file whole. Any other regular file is rewritten in place through
// the descriptor opened: truncated, written and synced. A symbolic link is
// kept and its target written. A device or a pipe is written through, and a
// name that leads to a file this process holds open already (/dev/stdout,
// /dev/fd/N: the same device and inode) is appended to, after what the
// process wrote there itself. An empty name writes to an anonymous
// temporary file that vanishes when it is closed.
//
// Throws orvane::failure "cannot write T0 file <name>: <reason>"; no
// temporary file is left behind.
void write(const std::string &name, std::string_view content);

} // namespace t0file

#endif
