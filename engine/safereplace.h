// Replacing a file's contents so that, whatever fails, the old contents stay
// whole: the new file is written and flushed beside the old one, then renamed
// over it.
#ifndef AMX_SAFEREPLACE_H
#define AMX_SAFEREPLACE_H

#include <cstddef>

namespace amx {

struct ByteSpan {
    const unsigned char* data;
    std::size_t size;
};

enum class ReplaceResult {
    Replaced,
    Refused,       // not a regular file, not writable, or a link that leads nowhere
    CreateFailed,  // no temporary file could be made beside the destination
    WriteFailed,   // writing, flushing or renaming failed; nothing was changed
};

// Makes `path` hold `head` followed by `tail`. An existing destination keeps
// its permission bits, and its owner and group where the process may set
// them; a symbolic link keeps pointing at its target, which is replaced.
ReplaceResult ReplaceFileContents(const char* path, ByteSpan head, ByteSpan tail);

}  // namespace amx

#endif  // AMX_SAFEREPLACE_H
