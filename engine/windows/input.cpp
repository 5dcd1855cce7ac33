// SPDX-License-Identifier: MIT
// The input of a conversion on Windows: its reads, and the entry points that
// open it, identify a name or read the start of a named file.
#include "windows/input.h"

#include <algorithm>
#include <string>
#include <utility>

#include "widepath.h"
#include "windows/lookup.h"

namespace amx::windows {

bool ReadStartUpTo(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) {
    got = 0;
    while (got < size) {
        std::size_t n = 0;
        if (!ReadAt(handle, buffer + got, size - got, got, n)) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return true;
}

bool WindowsInput::ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                           Failure& failure) {
    std::size_t done = 0;
    // One byte more than expected, to see the end of the file.
    unsigned char beyond = 0;
    while (true) {
        unsigned char* into = done < size ? buffer + done : &beyond;
        const std::size_t room = done >= size ? 1
                                 : watch      ? std::min(size - done, kWatchedReadPiece)
                                              : size - done;
        std::size_t n = 0;
        if (!ReadAt(handle_.get(), into, room, done, n)) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
        if (n == 0) {
            break;
        }
        done += n;
        if (done > size) {
            break;
        }
        if (watch && !watch(done)) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_INTERRUPTED);
        }
    }
    if (done != size) {
        return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_CHANGED);
    }
    return true;
}

}  // namespace amx::windows

namespace amx {

using namespace windows;

std::unique_ptr<InputFile> OpenInput(const char* path, const LookupRules& rules, Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, resolved, failure)) {
        return nullptr;
    }
    // Others may go on reading it, but neither write, rename nor delete it
    // while it is held. The right to remove it, asked for here, is what its
    // replacement needs: a program that holds the file without letting it
    // go (a server that runs it) withholds it. Such a file can still be read
    // for a new file, but is not replaced.
    Handle handle;
    FileIdentity identity;
    int replaceError = 0;
    if (!OpenRegular(resolved, GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                     AMX_STEP_OPEN_INPUT, handle, identity, failure)) {
        if (failure.problem != AMX_PROBLEM_SYSTEM ||
            (failure.systemError != ERROR_SHARING_VIOLATION &&
             failure.systemError != ERROR_ACCESS_DENIED)) {
            return nullptr;
        }
        replaceError = failure.systemError;
        failure = Failure();
        if (!OpenRegular(resolved, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                         AMX_STEP_OPEN_INPUT, handle, identity, failure)) {
            return nullptr;
        }
    }
    std::wstring finalPath = OpenedPath(handle.get(), resolved);
    return std::make_unique<WindowsInput>(std::move(handle), identity, std::move(finalPath),
                                          replaceError);
}

bool IdentifyName(const char* path, const LookupRules& rules, AmxNameIdentity& identity,
                  Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, resolved, failure)) {
        return false;
    }
    Handle handle;
    FileIdentity file;
    if (!OpenRegular(resolved, FILE_READ_ATTRIBUTES, kShareAll, FILE_ATTRIBUTE_NORMAL,
                     AMX_STEP_OPEN_INPUT, handle, file, failure)) {
        return false;
    }
    identity.device = file.volume;
    identity.file = file.index;
    identity.linkCount = file.links;
    identity.entry = Narrow(OpenedPath(handle.get(), resolved));
    return true;
}

bool ReadPrefix(const char* path, const LookupRules& rules, unsigned char* buffer, std::size_t size,
                long long& fileSize, AmxFileIdentity& fileIdentity, Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, resolved, failure)) {
        return false;
    }
    // Only looked at: whoever else has it open keeps it as they opened it.
    Handle handle;
    FileIdentity identity;
    if (!OpenRegular(resolved, GENERIC_READ, kShareAll, FILE_ATTRIBUTE_NORMAL, AMX_STEP_OPEN_INPUT,
                     handle, identity, failure)) {
        return false;
    }
    fileSize = identity.size;
    fileIdentity = PublicIdentity(identity);
    std::size_t got = 0;
    return ReadStartUpTo(handle.get(), buffer, size, got, failure);
}

}  // namespace amx
