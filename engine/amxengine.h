// SPDX-License-Identifier: MIT
// The AMX header engine: detection of a compiled script's header layout and
// conversion of a whole file into the other layout.
//
// Paths are NUL-terminated byte strings: the file system's own bytes on
// POSIX systems, UTF-8 on Windows. Every outcome is a small integer code;
// nothing is thrown and nothing is shown to the user.
#ifndef AMXENGINE_H
#define AMXENGINE_H

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The two header layouts. A successful detection result is one of these and
// can be passed on unchanged as the source layout of a conversion.
enum AmxLayout : int {
    AMX_LAYOUT_WINDOWS = 1,  // packed fields, 16-bit table counts
    AMX_LAYOUT_LINUX = 2,    // every field from offset 32 on in a 32-bit slot
};

// Results of DetectAmxFormat and ValidateAmxHeader.
enum DetectResult : int {
    AMX_DETECT_WINDOWS = 1,        // valid header in the Windows layout
    AMX_DETECT_LINUX = 2,          // valid header in the Linux layout
    AMX_DETECT_CANNOT_OPEN = 3,    // not a regular file that can be read
    AMX_DETECT_NO_AMX_HEADER = 4,  // wrong signature
    AMX_DETECT_BAD_VERSION = 5,    // unsupported header or machine version
};

// Results of ConvertAmxFile and AmxConvert. A caller treats any other value
// as unexpected.
enum ConvertResult : int {
    AMX_CONVERT_OK = 0,                 // converted and written (or, see AmxConvert, skipped)
    AMX_CONVERT_CANNOT_WRITE = 1,       // the destination cannot be (re)written
    AMX_CONVERT_NO_MEMORY = 2,          // no memory for the file buffer
    AMX_CONVERT_TOO_SHORT = 3,          // the input is too short to be an AMX file
    AMX_CONVERT_CANNOT_OPEN_INPUT = 4,  // no input path, or the input cannot be opened or read
    AMX_CONVERT_INPUT_CHANGED = 5,      // the input changed since it was checked
    AMX_CONVERT_NOT_AMX = 6,            // (AmxConvert only, with no expected layout) the input
                                        // is not an AMX file of a known version
};

// The largest header, and so the size of the buffer ValidateAmxHeader reads.
constexpr int AMX_MAX_HEADER_LENGTH = 76;

// The layouts' names: "Windows" or "Linux" in a sentence, and "windows" or
// "linux" as a command line takes them; null for a number that is no layout.
const char* AmxLayoutName(int layout);
const char* AmxLayoutWord(int layout);
// The layout whose AmxLayoutWord is `word` (as it is written there), or 0.
int AmxLayoutOfWord(const char* word);
// The layout a file in `layout` is converted to when no target is asked
// for; 0 for a number that is no layout.
int AmxOtherLayout(int layout);
// The layouts in order, for a tool that lists them: the one at `index`
// (from 0), or 0 past the last.
int AmxLayoutAt(std::size_t index);

// ---------------------------------------------------------------------------
// Why a call failed, for tools that tell their user.

// The step that failed.
enum AmxStep : int {
    AMX_STEP_NONE = 0,
    AMX_STEP_OPEN_INPUT = 1,    // finding and opening the input
    AMX_STEP_READ_INPUT = 2,    // reading it
    AMX_STEP_CHECK_INPUT = 3,   // what was read is not a file that can be converted
    AMX_STEP_OPEN_OUTPUT = 4,   // finding the destination and its folder
    AMX_STEP_WRITE_OUTPUT = 5,  // creating, writing and flushing the new file
    AMX_STEP_REPLACE = 6,       // putting the new file in place; nothing was changed
    AMX_STEP_FLUSH_FOLDER = 7,  // the new file is in place, but its folder could not be
                                // flushed to disk, so a power cut may still undo it
};

// What was wrong. AMX_PROBLEM_SYSTEM means that the system's error (see
// AmxFailure::systemError) says it all; the others are the engine's own
// findings, some with the system's error beside them.
enum AmxProblem : int {
    AMX_PROBLEM_NONE = 0,
    AMX_PROBLEM_SYSTEM = 1,
    AMX_PROBLEM_NOT_FOUND = 2,       // does not exist; for a destination, its folder does not
    AMX_PROBLEM_IS_FOLDER = 3,       // a folder, not a file
    AMX_PROBLEM_NOT_REGULAR = 4,     // a device, pipe or socket, which is never opened
    AMX_PROBLEM_NOT_AMX = 5,         // no AMX signature
    AMX_PROBLEM_BAD_VERSION = 6,     // an AMX header of a version this engine does not know
    AMX_PROBLEM_TOO_SHORT = 7,       // shorter than its own header
    AMX_PROBLEM_TOO_LARGE = 8,       // the file, or what it would become, reaches 2 GiB
    AMX_PROBLEM_CHANGED = 9,         // not the file, size or layout that was checked
    AMX_PROBLEM_SAME_AS_INPUT = 10,  // the destination is the input file itself
    AMX_PROBLEM_NO_MEMORY = 11,
    AMX_PROBLEM_NO_INPUT = 12,        // no input path was given
    AMX_PROBLEM_LINK_LOOP = 13,       // symbolic links that lead round in a circle
    AMX_PROBLEM_INTERRUPTED = 14,     // stopped (a batch, or a conversion's stop flag) before
                                      // this file was done
    AMX_PROBLEM_UNKNOWN_LAYOUT = 15,  // the request's target is none of the layouts
    AMX_PROBLEM_IN_USE = 16,          // another program or conversion held the file longer than
                                      // a conversion waits
    AMX_PROBLEM_BEING_WRITTEN = 17,   // a program still had the file open for writing when the
                                      // wait for it ended
    AMX_PROBLEM_REPLACED = 18,        // another program put a file of its own at the name during
                                      // the conversion, which the name holds now
    AMX_PROBLEM_WRITTEN_AS_REPLACED = 19,  // a program opened the converted file for writing as
                                           // it took the name: it keeps the name, with what
                                           // that program writes (see keptAs)
    // Damaged: the header does not describe the file (cut short, grown by a
    // text-mode transfer, or overwritten), so it is not the script it was.
    AMX_PROBLEM_WRONG_SIZE = 20,        // its size field is not the file's length
    AMX_PROBLEM_POSITION_OUTSIDE = 21,  // cod, dat or a table lies before the end of the
                                        // header or past the size
    // Whole, but not to be written in the target layout as the same script.
    AMX_PROBLEM_DOES_NOT_FIT = 22,   // a count or the trailer outside what its place there holds
    AMX_PROBLEM_READ_AS_OTHER = 23,  // the result would be read as another layout than written
};

// For a header that does not describe its file, or that the target layout
// cannot hold: the field at fault and the numbers its reason gives.
struct AmxHeaderFault {
    const char* field = nullptr;  // AmxHeaderField::name: "size", "cod", "offset2", "count2", ...
    long long value = 0;          // what the header holds there
    long long fileSize = 0;       // the file's length in bytes
    int bits = 0;                 // AMX_PROBLEM_DOES_NOT_FIT: the width of its place there
    int layout = 0;               // AMX_PROBLEM_DOES_NOT_FIT, _READ_AS_OTHER: the target layout
    int readAs = 0;               // AMX_PROBLEM_READ_AS_OTHER: the layout the result reads as
};

struct AmxFailure {
    // Made as {step, problem, systemError}, as it always was; the engine
    // tells the header's fault beside them.
    constexpr AmxFailure(int failedStep = AMX_STEP_NONE, int what = AMX_PROBLEM_NONE, int error = 0)
        : step(failedStep), problem(what), systemError(error) {}
    int step;                 // AmxStep
    int problem;              // AmxProblem
    int systemError;          // errno (POSIX) or GetLastError() (Windows); 0 for none
    AmxHeaderFault header{};  // for the header's problems, from AMX_PROBLEM_WRONG_SIZE on
};

// The system's own words for `systemError` ("No space left on device").
std::string AmxSystemErrorText(int systemError);

// A short English phrase for a failure, as a command-line tool prints it
// after a file name: "cannot write: No space left on device", "does not
// exist", "is a folder", "is not an AMX file", "is damaged: its header says
// 4,056 bytes, the file has 2,028", ...
std::string AmxFailureText(const AmxFailure& failure);

// ---------------------------------------------------------------------------
// Describing a file.

struct AmxHeaderField {
    const char* name;        // "size", "magic", ..., "count0", "offset0", ..., "trailer"
    int offset;              // in the file's own layout
    int width;               // bytes: 1, 2 or 4
    long long value;         // as the field's type reads it (signed, but magic)
    unsigned long long raw;  // the bytes as an unsigned number
};

constexpr int AMX_MAX_HEADER_FIELDS = 22;

// Which file a name reached, and as it was then: its device and file number
// (its volume and file ID on Windows), its size and its modification time.
// A conversion given one converts that very file, unwritten since, or none.
struct AmxFileIdentity {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long file = 0;
    long long size = -1;
    long long modifiedSeconds = 0;  // the system's own clock: seconds and the fraction of one
    long modifiedNanoseconds = 0;
};

struct AmxFileInfo {
    int detected = 0;  // DetectResult
    int layout = 0;    // AmxLayout; 0 when not a valid header
    // The layout the value at offset 32 alone gives. Where its fields do not
    // fit the file and those of the other layout do, the file is read in
    // that one (`layout`); elsewhere the two are the same.
    int probedLayout = 0;
    int version = 0;       // the file_version byte
    int headerLength = 0;  // bytes, of the layout and version; 0 when not a valid header
    long long size = 0;    // bytes of the whole file
    int fieldCount = 0;    // fields of `fields` in use: 19 for version 4, 22 for version 5
    AmxHeaderField fields[AMX_MAX_HEADER_FIELDS] = {};
    AmxFileIdentity identity;  // the file read, where it could be opened
};

// Reads the header of the file at `path` once and describes it. Returns true
// when it is an AMX file that can be converted into the layout it goes to by
// default; otherwise `failure` (if not null) says why, and `info` holds as
// much as could be found (the detection result is always set). A header that
// does not describe its file (AMX_PROBLEM_WRONG_SIZE, _POSITION_OUTSIDE) is
// described as its layout reads it; one whose values the other layout cannot
// hold (AMX_PROBLEM_DOES_NOT_FIT, _READ_AS_OTHER) is whole. Never writes
// anything, nor removes anything, and opens nothing but a regular file.
bool AmxDescribeFile(const char* path, AmxFileInfo* info, AmxFailure* failure);
// The same for a name found as AmxConversion finds its input (see
// followLinks and linkFreeFrom there): a name a walk found is reached
// without following a link below the folder walked.
bool AmxDescribeName(const char* path, bool followLinks, std::size_t linkFreeFrom,
                     AmxFileInfo* info, AmxFailure* failure);

// ---------------------------------------------------------------------------
// Telling names apart: which file a name reaches, and through which entry.

struct AmxNameIdentity {
    unsigned long long device = 0;  // the file: the same numbers for all its names
    unsigned long long file = 0;
    unsigned long long linkCount = 0;  // how many names (hard links) the file has
    // The folder and the name in it that the name comes down to once links
    // are followed: equal for two names of the same entry ("a.amx", "./a.amx"
    // or a symbolic link to it), different for hard links.
    std::string entry;
};

// Resolves `path` as AmxConversion resolves its input (see followLinks and
// linkFreeFrom there) without opening it. False, with `failure` set, when the
// name leads to no file.
bool AmxIdentifyName(const char* path, bool followLinks, std::size_t linkFreeFrom,
                     AmxNameIdentity* identity, AmxFailure* failure);

// ---------------------------------------------------------------------------
// Converting, with every choice a tool needs.

// Another name of a file, found the way the file's own name was found.
struct AmxLinkedName {
    const char* path = nullptr;
    std::size_t linkFreeFrom = 0;  // as AmxConversion::linkFreeFrom
    // Set by the conversion: the name now names the converted file. A name
    // that was no longer a name of the file read keeps what it has.
    bool kept = false;
};

struct AmxConversion {
    const char* inPath = nullptr;
    // Null: the input is replaced. Otherwise the file to write; naming the
    // input itself, by any name, is refused (AMX_PROBLEM_SAME_AS_INPUT).
    const char* outPath = nullptr;
    // What an earlier check found, to be confirmed on the bytes read: the
    // layout (0: any) and the size in bytes (-1: any).
    int expectedLayout = 0;
    long long expectedSize = -1;
    // The file that an earlier look described (AmxFileInfo::identity): only
    // that very file, unwritten since, is converted; another one is
    // AMX_PROBLEM_CHANGED, and nothing is written. Null: any.
    const AmxFileIdentity* expectedFile = nullptr;
    // The layout to produce: 0 for whichever the file is not in. A file
    // already in it is left alone in place, or copied unchanged to outPath.
    // A number that is no layout is refused (AMX_PROBLEM_UNKNOWN_LAYOUT).
    int targetLayout = 0;
    // Check everything a conversion checks, the destination included, but
    // write nothing.
    bool dryRun = false;
    // Symbolic links are followed as the system follows them. Without it,
    // the input path from byte `linkFreeFrom` on (the part a walk of a
    // folder found) may hold no link at all, and neither may the names of
    // alsoLinked from theirs; the folder before that is resolved as usual.
    bool followLinks = true;
    std::size_t linkFreeFrom = 0;
    // The caller's walk of a folder has just listed the input as a regular
    // file (and links are not followed): it is opened without being looked
    // up first. Whatever it is by then, only a regular file is converted.
    bool listedAsFile = false;
    // Other names of the input file (hard links) that are to name the
    // converted file too. Each must still be a name of the file read.
    AmxLinkedName* alsoLinked = nullptr;
    std::size_t alsoLinkedCount = 0;
    // Told how far the conversion has come, on the converting thread: `done`
    // of `total` bytes, where the total is the input read and then the result
    // written. A window shows it while a large file or a slow disk takes time.
    void (*progress)(void* context, long long done, long long total) = nullptr;
    void* progressContext = nullptr;
    // Looked at between steps and between the pieces of the read and of the
    // write: once it is non-zero and the new file has not yet taken its
    // place, the conversion is abandoned, leaving the input and any
    // destination as they were and nothing behind (AMX_PROBLEM_INTERRUPTED).
    const volatile std::sig_atomic_t* stop = nullptr;
};

enum AmxAction : int {
    AMX_ACTION_NONE = 0,       // failed: nothing was written
    AMX_ACTION_CONVERTED = 1,  // written in the other layout
    AMX_ACTION_COPIED = 2,     // already in the target layout: copied unchanged to outPath
    AMX_ACTION_SKIPPED = 3,    // already in the target layout: left alone
};

// An extended attribute of the file replaced (its ACL among them) that the
// new file went without. The conversion went ahead only because the new file
// is no more accessible without it than the old one was with it.
struct AmxAttributeNotKept {
    std::string name;     // "user.origin"; the access ACL is "system.posix_acl_access";
                          // empty when the attributes could not even be listed
    int systemError = 0;  // why (errno)
};

// The owner or the group of the file replaced, where the result could not
// keep them (an ordinary user converting another user's file it may write):
// why, and whose the result is instead. Its permissions give no one more
// access for it than the old file did.
struct AmxOwnershipNotKept {
    int ownerError = 0;            // errno; 0 where the owner was kept
    unsigned long long owner = 0;  // the result's owner (a user ID)
    int groupError = 0;            // errno; 0 where the group was kept
    unsigned long long group = 0;  // the result's group (a group ID)
};

// The name the system gives a user or a group ID ("alice", "staff"), or
// the number itself where it has none: whose a result became, in words.
std::string AmxUserName(unsigned long long user);
std::string AmxGroupName(unsigned long long group);

struct AmxConversionResult {
    int action = AMX_ACTION_NONE;  // AmxAction; with dryRun, what would be done
    int sourceLayout = 0;          // the layout the bytes read were in (0 if unknown)
    int targetLayout = 0;          // the layout written
    long long sourceSize = 0;      // bytes read
    long long resultSize = 0;      // bytes written
    std::size_t linksKept = 0;     // names of alsoLinked that now name the result too
    // Hard links of the input that the request did not name: they keep the
    // old contents, as with any replacement by rename.
    unsigned long long namesLeft = 0;
    // What of the replaced file's attributes the result goes without, in the
    // order they were met; empty with dryRun or on failure.
    std::vector<AmxAttributeNotKept> attributesNotKept;
    AmxOwnershipNotKept ownershipNotKept;
    // Where another program wrote into a file as it was put in place: that
    // file (the one replaced, or the converted one taken back out) kept
    // beside the name under this name rather than removed; empty for none.
    std::string keptAs;
    bool keptIsConverted = false;
};

// Converts as the request says. Returns a ConvertResult code; `result` and
// `failure` (either may be null) say what was done or why not.
//
// The input is opened once, by a name resolved once: symbolic links are
// followed as the system would follow them, and what is replaced is that
// very file, only if its name still refers to it. The new contents are
// written beside the destination and made durable before they take its
// place in one atomic step, with the destination's owner, group, mode and
// extended attributes (ACLs included). On any failure the input and any
// existing destination are left as they were, and no file is left behind.
int AmxConvert(const AmxConversion& request, AmxConversionResult* result, AmxFailure* failure);

// ---------------------------------------------------------------------------
// Many conversions at once.
//
// A batch takes conversions in groups: every conversion of a group is
// prepared (read, checked and written beside its destination), then the new
// files of the whole group are made durable together, then each takes its
// place and each folder is flushed once. Every promise of AmxConvert holds
// for every conversion, and so does its outcome: when a conversion is
// reported done, it is on disk. A group holds at most a few hundred files or
// a few MiB of new contents.
class AmxBatch {
public:
    struct Settings {
        unsigned workers = 1;  // threads that prepare the conversions of a group
        std::size_t maxGroupFiles = 256;
        long long maxGroupBytes = 8LL << 20;
        // Looked at between steps: once it is non-zero, conversions whose new
        // files are not yet durable are abandoned, and those not yet begun
        // are not begun; both are reported as AMX_PROBLEM_INTERRUPTED.
        const volatile std::sig_atomic_t* stop = nullptr;
    };
    // The outcome of one conversion: its code, the request as added (its
    // alsoLinked[i].kept set), what was done, and why not.
    using Report =
        std::function<void(int code, const AmxConversion& request,
                           const AmxConversionResult& result, const AmxFailure& failure)>;

    explicit AmxBatch(const Settings& settings);
    ~AmxBatch();  // finishes what was added
    AmxBatch(const AmxBatch&) = delete;
    AmxBatch& operator=(const AmxBatch&) = delete;

    // Queues a conversion; the request is copied with every string it
    // points to. Outcomes are reported in the order of Add, from within Add
    // or Finish, on the caller's thread.
    void Add(const AmxConversion& request, Report report);
    // Does and reports everything added.
    void Finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Windows: the name the engine gives the system for the UTF-8 `path`: UTF-16,
// absolute, in the form that allows any length ("\\?\C:\...",
// "\\?\UNC\server\share\..."); a device's name ("\\.\NUL") as it is.
// Empty for a path that is not UTF-8, or that the system cannot expand.
//
// Here because a tool that asks the system about names itself (amxconvert
// lists the folders it walks) must reach the very file the engine resolves:
// the rule has one home, the engine's. Other systems take names as they
// are, and have no such function.
std::wstring AmxSystemPath(const std::string& path);
#endif

// ---------------------------------------------------------------------------
// Kept for callers of the first interface, which knew a file by its
// detection code and a conversion by its result code alone. They are built
// on the calls above and say no more than they ever did; a new caller uses
// AmxDescribeFile and AmxConvert, which also say why.

// Reads the first AMX_MAX_HEADER_LENGTH bytes of the file at `path` and
// returns AMX_DETECT_WINDOWS, AMX_DETECT_LINUX, AMX_DETECT_CANNOT_OPEN,
// AMX_DETECT_NO_AMX_HEADER or AMX_DETECT_BAD_VERSION. A file shorter than the
// buffer reads as if padded with zero bytes. The layout is the one the value
// at offset 32 gives, unless only the other layout's fields fit the file
// (AmxFileInfo::probedLayout); a damaged file gets the layout it reads as, as
// a file too short does, and ConvertAmxFile refuses it. Only a regular file
// is opened; nothing is written.
int DetectAmxFormat(const char* path);

// Classifies the AMX_MAX_HEADER_LENGTH bytes at `header`: returns
// AMX_DETECT_WINDOWS, AMX_DETECT_LINUX, AMX_DETECT_NO_AMX_HEADER or
// AMX_DETECT_BAD_VERSION. With no file to measure, the layout is told apart
// as DetectAmxFormat does, against the length the header's size field says.
int ValidateAmxHeader(const unsigned char* header);

// Rewrites the file at `inPath`, of `fileSize` bytes as measured at detection,
// from `sourceLayout` (AMX_LAYOUT_WINDOWS; anything else counts as Linux)
// into the other layout. The result goes to `outPath`, or over the input when
// `outPath` is null or equal to `inPath`. The bytes read must still be of
// `fileSize` and in `sourceLayout`, or nothing is written.
//
// Returns AMX_CONVERT_OK, AMX_CONVERT_CANNOT_WRITE, AMX_CONVERT_NO_MEMORY,
// AMX_CONVERT_TOO_SHORT, AMX_CONVERT_CANNOT_OPEN_INPUT or
// AMX_CONVERT_INPUT_CHANGED. AmxConvert does the same and says why it failed.
// Nothing is written where the result would not be the same script: a
// damaged file (its size field not its length, or cod, dat or a table
// outside it) is AMX_CONVERT_TOO_SHORT, as not the whole file its header
// describes; a count or trailer that the other layout cannot hold, or a
// result that would be read as the layout it is not, is
// AMX_CONVERT_CANNOT_WRITE, as a result too large for its layout is.
int ConvertAmxFile(const char* inPath, const char* outPath, int sourceLayout, int fileSize);

// The engine's diagnostic hook, called with a fixed text at every failure.
// It discards the text unless the environment variable AMXENGINE_TRACE is set,
// in which case the text goes to standard error.
void EngineTrace(const char* text);

#endif  // AMXENGINE_H
