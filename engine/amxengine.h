// The AMX header engine: detection of a compiled script's header layout and
// conversion of a whole file into the other layout.
//
// Paths are NUL-terminated byte strings in the file system's own encoding.
// Every outcome is a small integer code; nothing is thrown and nothing is
// shown to the user.
#ifndef AMXENGINE_H
#define AMXENGINE_H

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

// Results of ConvertAmxFile. A caller treats any other value as unexpected.
enum ConvertResult : int {
    AMX_CONVERT_OK = 0,                 // converted and written
    AMX_CONVERT_CANNOT_WRITE = 1,       // the destination cannot be (re)written
    AMX_CONVERT_NO_MEMORY = 2,          // no memory for the file buffer
    AMX_CONVERT_TOO_SHORT = 3,          // the input is too short to be an AMX file
    AMX_CONVERT_CANNOT_OPEN_INPUT = 4,  // no input path, or the input cannot be opened
    AMX_CONVERT_INPUT_CHANGED = 5,      // the input changed since it was checked
};

// The largest header, and so the size of the buffer ValidateAmxHeader reads.
constexpr int AMX_MAX_HEADER_LENGTH = 76;

// Reads the first AMX_MAX_HEADER_LENGTH bytes of the file at `path` and
// returns AMX_DETECT_WINDOWS, AMX_DETECT_LINUX, AMX_DETECT_CANNOT_OPEN,
// AMX_DETECT_NO_AMX_HEADER or AMX_DETECT_BAD_VERSION. A file shorter than the
// buffer reads as if padded with zero bytes. Never writes anything.
int DetectAmxFormat(const char* path);

// Classifies the AMX_MAX_HEADER_LENGTH bytes at `header`: returns
// AMX_DETECT_WINDOWS, AMX_DETECT_LINUX, AMX_DETECT_NO_AMX_HEADER or
// AMX_DETECT_BAD_VERSION.
int ValidateAmxHeader(const unsigned char* header);

// Rewrites the file at `inPath`, of `fileSize` bytes as measured at detection,
// from `sourceLayout` (AMX_LAYOUT_WINDOWS; anything else counts as Linux)
// into the other layout. The result goes to `outPath`, or over the input when
// `outPath` is null or equal to `inPath`.
//
// The destination is replaced atomically: the new file is written and flushed
// beside it, then renamed over it, keeping its permission bits, owner and
// group; through a symbolic link the link's target is replaced. On any failure
// the input and any existing destination are left as they were.
//
// Returns AMX_CONVERT_OK, AMX_CONVERT_CANNOT_WRITE, AMX_CONVERT_NO_MEMORY,
// AMX_CONVERT_TOO_SHORT, AMX_CONVERT_CANNOT_OPEN_INPUT or
// AMX_CONVERT_INPUT_CHANGED.
int ConvertAmxFile(const char* inPath, const char* outPath, int sourceLayout, int fileSize);

// The engine's diagnostic hook, called with a fixed text at every failure.
// It discards the text unless the environment variable AMXENGINE_TRACE is set,
// in which case the text goes to standard error.
void EngineTrace(const char* text);

#endif  // AMXENGINE_H
