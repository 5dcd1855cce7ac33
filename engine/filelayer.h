// SPDX-License-Identifier: MIT
// The engine's file layer: everything the engine asks of the operating
// system, behind one interface with one implementation per system
// (engine/posix/, engine/windows/), over what every system shares
// (filelayer.cpp): whatever is not a system call is written once there.
// Detection and conversion are written against this interface only.
//
// Its promises, on every system:
// - A name is resolved once. The input is opened by that resolution and
//   stays open; its destination is the very name in the very folder that
//   was resolved, and only a file the caller has checked is ever replaced.
// - Nothing that is not a regular file is opened for reading.
// - New contents are written beside the destination, invisible (or at
//   worst under a hidden temporary name) until they are complete and
//   durable, then put in place in one step.
// - Every failure names its step, the engine's finding and the system's
//   error.
#ifndef AMX_FILELAYER_H
#define AMX_FILELAYER_H

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "amxengine.h"

namespace amx {

using Failure = AmxFailure;

// Fills `failure` and returns false, so that a failing step is one line.
bool Fail(Failure& failure, int step, int problem, int systemError = 0);

// ---------------------------------------------------------------------------
// Temporary names: ".NAME.<16 hex digits>.tmp" beside the destination NAME,
// hidden, and told apart from any name a user would give. A long NAME is cut
// to its first kMaxBaseInTempName units (bytes of UTF-8, or UTF-16 units),
// and never inside a character, so that the name stays within every file
// system's limit and is as valid a name as the destination's own.

constexpr std::size_t kMaxBaseInTempName = 64;
// Temporary names tried for one file before its creation is given up: one
// that is taken means another file had the same random digits.
constexpr int kMaxNameAttempts = 100;

// A fresh temporary name for `base`. `Char` is char for UTF-8 names, char16_t
// or, on Windows, wchar_t for UTF-16 ones.
template <typename Char>
std::basic_string<Char> TemporaryName(const std::basic_string<Char>& base);

// The name that `name` is a temporary name of (cut as TemporaryName cuts
// it), or an empty string for any other name.
std::string ShadowedName(const std::string& name);

// Whether `kept`, taken from a temporary name by ShadowedName, stands for
// `name`: all of it, or its first units cut as TemporaryName cuts them or,
// as earlier versions did, at the unit count alone.
bool KeptOf(const std::string& kept, const std::string& name);
// Every `kept` that KeptOf takes for `name`: one or two of them.
std::vector<std::string> KeptForms(const std::string& name);

// The seed of the temporary names: the system's own source of random
// numbers where it can be asked without waiting (and false otherwise).
bool SystemRandomNumber(std::uint64_t& value);

// What one attempt at a temporary name came to.
enum class NameAttempt {
    Done,    // the name was taken by the new file
    Taken,   // another file has it: the next name is tried
    Failed,  // anything else, which another name would not help
};

// Tries fresh temporary names of `base` with `attempt`, up to
// kMaxNameAttempts of them, until one is not already taken; `name` is the
// last one tried. Taken means that each was.
template <typename Char, typename Attempt>
NameAttempt TryTemporaryNames(const std::basic_string<Char>& base, std::basic_string<Char>& name,
                              Attempt attempt) {
    NameAttempt outcome = NameAttempt::Taken;
    for (int i = 0; i < kMaxNameAttempts && outcome == NameAttempt::Taken; ++i) {
        name = TemporaryName(base);
        outcome = attempt(static_cast<const std::basic_string<Char>&>(name));
    }
    return outcome;
}

struct ByteSpan {
    const unsigned char* data;
    std::size_t size;
};

class FolderCache;

// How names are looked up.
struct LookupRules {
    // Symbolic links are followed as the system follows them. Without it,
    // the part of the path from byte `linkFreeFrom` on must hold no link at
    // all (a file found by walking a tree); what comes before is resolved as
    // usual (the folder the user named).
    bool followLinks = true;
    std::size_t linkFreeFrom = 0;
    // Where a batch keeps the folders its names were found in, so that each
    // folder is resolved and asked about once; null: each name on its own.
    FolderCache* folders = nullptr;
    // A walk listed the last name as a regular file a moment ago: it is
    // not looked up before it is opened (only a regular file is opened).
    bool listedAsFile = false;
    // The folder the name comes down to is swept of killed conversions'
    // leftovers on the first look into it: only for a conversion that may
    // write, never for one that only looks.
    bool sweep = false;
};

// Folders resolved once for many names, up to `capacity` of them held open;
// null where the system keeps none, as LookupRules::folders allows.
std::shared_ptr<FolderCache> NewFolderCache(std::size_t capacity);

class Destination;

// Sees a read's progress; false stops it.
using ReadWatch = std::function<bool(std::size_t done)>;
constexpr std::size_t kWatchedReadPiece = std::size_t{1} << 20;

// Conversions of the same file, in this process or another, take turns: each
// holds the file's turn from before its read until its commit.
enum class Turn {
    Taken,         // this conversion's turn (or the file system has no such locks)
    Busy,          // another conversion or program holds it, and waiting was not allowed
    Moved,         // taken, but the name no longer refers to the file: open it anew
    InUse,         // another conversion or program held it until the wait's bound
    BeingWritten,  // a program still had the file open for writing at the bound
};

// How long a conversion waits, all its waits together, for what other
// conversions and programs hold: a turn, a writer to finish. A lock that any
// reader may take holds a run no longer than this; a batch's waits share it.
std::chrono::milliseconds WaitBound();
std::chrono::steady_clock::time_point WaitDeadline();

// Whether a conversion that finds its file held waits for it, and until
// when: a stop flag that is set ends the wait, as if the file were busy.
struct TurnWait {
    bool wait = false;
    const volatile std::sig_atomic_t* stop = nullptr;
    std::chrono::steady_clock::time_point until{};
};

// A regular file open for reading, found by a name resolved once.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Takes the file's turn, waiting for the conversion that holds it where
    // `wait` allows; then the file's size and times are taken anew. Where the
    // system keeps other programs from writing an open input, there is
    // nothing to take (Turn::Taken).
    virtual Turn TakeTurn(const TurnWait& wait) = 0;
    // Whether the input is to be held open until its commit, for its turn
    // and its checks; false where the destination holds the file itself
    // until just before its replacement, so that the input lets go once it
    // is read.
    virtual bool HeldUntilCommit() const = 0;
    // The file's size and modification time are still those taken with its
    // turn, and with `changeTime` its change time too (which renaming the file
    // changes as well, on some file systems); with `writers`, no program has
    // opened it for writing since, where the system tells.
    virtual bool Unchanged(bool changeTime, bool writers = true) const = 0;
    virtual long long Size() const = 0;
    // Which file it is, as its turn found it.
    virtual AmxFileIdentity Identity() const = 0;
    // Whether the file has holes, which NewFile::CopyBody keeps (false
    // where the system does not tell).
    virtual bool Sparse() const = 0;
    // The permission bits of the file read (07777 where the system has none):
    // a destination made new gets no more of them than it had.
    virtual unsigned Permissions() const = 0;
    // Reads up to `size` bytes from the start of the file, whatever has been
    // read before; `got` says how many there were.
    virtual bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                           Failure& failure) = 0;
    // Reads the whole file into `buffer`, which holds `size` + 1 bytes:
    // exactly `size` bytes, then the end of the file. A file that is shorter
    // or longer is AMX_PROBLEM_CHANGED.
    // A `watch` is told the bytes read so far, in pieces of at most
    // kWatchedReadPiece; when it answers false the read stops
    // (AMX_PROBLEM_INTERRUPTED).
    virtual bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                         Failure& failure) = 0;
    // The same file as the one `destination` refers to now.
    virtual bool IsFileOf(const Destination& destination) const = 0;
    // Gives up the descriptor that holds the file's turn, for the caller
    // to close (-1 where there is none): a batch closes many at once.
    virtual int Release() = 0;
    // How many names (hard links) the file has.
    virtual unsigned long long LinkCount() const = 0;
};

class NewFile;

// Where a result goes: a name in a folder that stays pinned, and the file
// the name referred to when it was resolved, if any.
class Destination {
public:
    virtual ~Destination() = default;
    virtual bool Exists() const = 0;
    // An existing destination's turn, as InputFile::TakeTurn: a conversion
    // that writes it takes turns with those that read or write it.
    virtual Turn TakeTurn(const TurnWait& wait) = 0;
    // The same name in the same folder as `other`.
    virtual bool SameEntryAs(const Destination& other) const = 0;
    // Everything that would refuse a replacement, asked before anything is
    // written: a destination that may not be written, a folder in which no
    // file may be made, an immutable or append-only file or folder.
    virtual bool CheckReplaceable(Failure& failure) = 0;
    // A new, empty file beside the destination, not yet visible under its
    // name. Where the destination does not exist, it gets the mode the
    // umask allows less the permission bits the input lacks, so that a
    // private file is not copied into a readable one, and later the input's
    // ACL (see NewFile::CopyAttributes). Null on failure.
    virtual std::unique_ptr<NewFile> CreateNewFile(const InputFile& input, Failure& failure) = 0;
};

// The new contents of a destination, from creation to their place. A new
// file that goes before it was committed leaves nothing behind.
class NewFile {
public:
    virtual ~NewFile() = default;
    virtual bool Write(ByteSpan head, ByteSpan tail, Failure& failure) = 0;
    // Appends `length` bytes of `input`, from byte `from` on, without
    // holding them in memory: the kernel copies them where it can. An input
    // that ends sooner is AMX_PROBLEM_CHANGED. A `watch` is told the bytes
    // copied so far, in pieces of at most kWatchedReadPiece; when it answers
    // false the copy stops (AMX_PROBLEM_INTERRUPTED). Only where
    // StreamedFrom() or InputFile::Sparse() says so.
    virtual bool CopyBody(InputFile& input, long long from, std::size_t length,
                          const ReadWatch& watch, Failure& failure) = 0;
    // Gives the new file the owner, group, mode and extended attributes of
    // the file the destination refers to; where one cannot be copied, the new
    // file is made no more accessible than the old one, and what it goes
    // without is in AttributesNotKept() and OwnershipNotKept(); where it
    // cannot be made so, the copy fails. A destination that did not exist
    // keeps the mode it was created with (see CreateNewFile) and takes the
    // input's ACL, or gives no one more access than that ACL did.
    virtual bool CopyAttributes(Failure& failure) = 0;
    const std::vector<AmxAttributeNotKept>& AttributesNotKept() const { return notKept_; }
    const AmxOwnershipNotKept& OwnershipNotKept() const { return ownershipNotKept_; }
    // After a failed Commit: a file that another program may be writing
    // into, kept beside the destination under this name (in its folder)
    // rather than removed, or empty; whether it is the new file or the one
    // the new file displaced.
    const std::string& KeptAs() const { return keptAs_; }
    bool KeptConverted() const { return keptConverted_; }
    // Makes the contents durable.
    virtual bool Flush(Failure& failure) = 0;
    // Puts the new file in the destination's place, in one step, provided
    // the destination's name still refers to the file it was resolved to
    // (or, for a destination that did not exist, still to nothing).
    // Otherwise nothing changes and the failure is AMX_PROBLEM_CHANGED.
    virtual bool Commit(Failure& failure) = 0;
    // After Commit: makes the new name durable.
    virtual bool FlushFolder(Failure& failure) = 0;
    // After Commit: makes `other`, which must still refer to the file that
    // the destination referred to before (another hard link of it), a name of
    // the new file too.
    virtual bool LinkOver(Destination& other, Failure& failure) = 0;
    // After Commit and LinkOver: the new file has no temporary name left,
    // and is any other file now, whose turn the next conversion may take.
    virtual void LetGo() = 0;
    // The same for every new file in the same folder, where the system
    // tells (else null): a batch commits the files of one folder together.
    virtual const void* FolderIdentity() const = 0;
    // After Commit and LinkOver, instead of LetGo: as LetGo, but the new
    // file's descriptor is given to the caller to close (-1 where none is
    // left open).
    virtual int Release() = 0;

protected:
    std::vector<AmxAttributeNotKept> notKept_;
    AmxOwnershipNotKept ownershipNotKept_;
    std::string keptAs_;
    bool keptConverted_ = false;
};

// Inputs of at least this many bytes are converted a piece at a time
// (NewFile::CopyBody), in memory that does not grow with the file; smaller
// ones are read whole, in fewer calls.
std::size_t StreamedFrom();

// How many more files the process may open now, as far as it can know.
std::size_t OpenFilesFree();

// Whether `systemError` says that the process, or the system, has no
// descriptor left to open a file with.
bool OutOfDescriptors(int systemError);

// What makes many files durable at once, kept for a whole batch (an
// io_uring ring, where the system has one); null where the system has
// nothing to keep, and the functions below take null as that.
class Flusher;
std::shared_ptr<Flusher> NewFlusher();

// Makes the contents of many new files durable at once; sets failures[i]
// and returns false in done[i] for a file that could not be flushed.
void FlushFiles(Flusher* flusher, const std::vector<NewFile*>& files,
                std::vector<Failure>& failures, std::vector<bool>& done);

// Closes many descriptors at once.
void CloseAll(Flusher* flusher, const std::vector<int>& fds);

// After Commit: makes the new names of many files durable, flushing each of
// their folders once.
void FlushFolders(Flusher* flusher, const std::vector<NewFile*>& files,
                  std::vector<Failure>& failures, std::vector<bool>& done);

// Threads that flush a batch's files side by side, where each file takes a
// call of its own (and, through io_uring, the most workers its ring starts).
constexpr unsigned kFlushThreads = 16;

// The folders of `files`, each once: the index of the first file in each
// folder, in the order of the files; `folderOf[i]` is the place in that list
// of the folder of file i.
std::vector<std::size_t> FirstOfEachFolder(
    const std::vector<NewFile*>& files,
    const std::function<bool(const NewFile&, const NewFile&)>& sameFolder,
    std::vector<std::size_t>& folderOf);

// Opens the regular file at `path` for reading; null on failure (step
// AMX_STEP_OPEN_INPUT).
std::unique_ptr<InputFile> OpenInput(const char* path, const LookupRules& rules, Failure& failure);

// The input's own name, in its own folder, to be replaced.
std::unique_ptr<Destination> DestinationOfInput(const InputFile& input, Failure& failure);

// Resolves `path` as a destination (step AMX_STEP_OPEN_OUTPUT): a regular
// file or a name not yet taken, in a folder that exists.
std::unique_ptr<Destination> ResolveDestination(const char* path, const LookupRules& rules,
                                                Failure& failure);

// Resolves `path` under `rules` without opening the file it reaches.
bool IdentifyName(const char* path, const LookupRules& rules, AmxNameIdentity& identity,
                  Failure& failure);

// Reads up to `size` bytes from the start of the regular file at `path`,
// found under `rules` (never swept); a shorter file leaves the rest of
// `buffer` as it was. Sets `fileSize` and which file it is.
bool ReadPrefix(const char* path, const LookupRules& rules, unsigned char* buffer, std::size_t size,
                long long& fileSize, AmxFileIdentity& identity, Failure& failure);

// The system's words for one of its error codes.
std::string SystemErrorText(int systemError);

// A user's or a group's name, or its number where the system has none.
std::string AccountName(unsigned long long id, bool group);

}  // namespace amx

#endif  // AMX_FILELAYER_H
