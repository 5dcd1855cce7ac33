// SPDX-License-Identifier: MIT
// Making the new file beside the destination, deleted by the system until
// it is committed; writing it; the flags of the file it replaces.
#include "windows/newfile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace amx::windows {

std::unique_ptr<NewFile> WindowsDestination::CreateNewFile(const InputFile& /*input*/,
                                                           Failure& failure) {
    std::wstring temporary;
    Handle handle;
    if (TryTemporaryNames(name_, temporary, [&](const std::wstring& tried) {
            // Shared with no one while it is written; deleted by the system
            // until it is committed, should the process end before.
            handle = Handle(SysCreateNew(folder_ + tried, GENERIC_WRITE | DELETE));
            return handle ? NameAttempt::Done : FailedAttempt(::GetLastError());
        }) == NameAttempt::Done) {
        const bool marked = MarkForDeletion(handle.get(), true);
        return std::make_unique<WindowsNewFile>(*this, std::move(handle), std::move(temporary),
                                                marked);
    }
    Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    return nullptr;
}

bool WindowsNewFile::WriteAll(ByteSpan span, Failure& failure) {
    std::size_t done = 0;
    while (done < span.size) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min(span.size - done, kMaxTransfer));
        if (!SysWrite(handle_.get(), span.data + done, size, written)) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
        if (written == 0) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, ERROR_DISK_FULL);
        }
        done += written;
    }
    return true;
}

bool WindowsNewFile::CopyAttributes(Failure& failure) {
    if (!destination_.Exists()) {
        return true;
    }
    // ReplaceFileW carries over the security and the streams; the flags a
    // user sets (hidden, system, archive, not indexed) are copied here.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = destination_.identity().attributes & kKept;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!SysSetBasicInfo(handle_.get(), basic)) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    }
    return true;
}

}  // namespace amx::windows
