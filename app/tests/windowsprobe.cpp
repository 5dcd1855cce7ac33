// SPDX-License-Identifier: MIT
// Reads back, through Windows' own calls, what the installer's test checks
// and a shell script cannot see (one line per fact, in UTF-8):
//
//   windowsprobe version FILE.exe   the version resource and the icon's sizes
//   windowsprobe shortcut FILE.lnk  the shortcut's target, arguments and icon
//   windowsprobe processes NAME     how many processes run NAME (an .exe's name)
//   windowsprobe window-files MS    the files that the window of this user's
//                                   first start holds, asking it for at most MS
//                                   milliseconds; status 1 when none answers
//
// and writes the engine tests' sample script in both layouts, for the
// installed amxconvert to convert:
//
//   windowsprobe samples FOLDER     FOLDER\windows.amx and FOLDER\linux.amx
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

#include "firstinstance.h"
#include "testsupport.h"

namespace {

// Encodes the line itself and writes it by length, so the output is UTF-8 whatever the console's
// code page.
void Print(const QString& line) {
    const QByteArray bytes = (line + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Looks one path up in a version block that Version has loaded. The value found points into
// `data`, so it is copied into the QString before that buffer can go. For a string value `size`
// counts characters, not bytes. A path that isn't there gives an empty string, which prints as a
// key with nothing after it.
QString Query(const std::vector<BYTE>& data, const QString& path) {
    void* value = nullptr;
    UINT size = 0;
    const std::wstring wide = path.toStdWString();
    if (!VerQueryValueW(data.data(), wide.c_str(), &value, &size) || size == 0) {
        return QString();
    }
    return QString::fromWCharArray(static_cast<const wchar_t*>(value)).left(static_cast<int>(size));
}

#pragma pack(push, 2)
// One image of an icon group as the resource stores it: 4 single bytes, 2 words, a double word and
// a word make 14 bytes. Without the packing to 2 the compiler would pad this to 16, and every
// entry after the first would be read from the wrong place.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
// The 6-byte head of the group, with the entries right behind it. The array is declared with one
// entry but stands for `count` of them.
struct GroupIcon {
    WORD reserved;
    WORD type;
    WORD count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

// Keeps the first name offered and ends the enumeration. The name can be a number in pointer form,
// so it is passed on as it is and not read as text.
BOOL CALLBACK FirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    *reinterpret_cast<LPWSTR*>(found) = name;
    return FALSE;
}

int Version(const QString& file) {
    const std::wstring path = file.toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    // A size of 0 ends the test before the empty buffer is used.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        Print("no version resource");
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        // Each double word packs two parts, the higher one first: 0x00010002 and 0x00030004 print
        // as 1.2.3.4.
        Print(QString("Fixed file version: %1.%2.%3.%4")
                  .arg(HIWORD(fixed->dwFileVersionMS))
                  .arg(LOWORD(fixed->dwFileVersionMS))
                  .arg(HIWORD(fixed->dwFileVersionLS))
                  .arg(LOWORD(fixed->dwFileVersionLS)));
    }
    for (const char* key : {"ProductName", "ProductVersion", "FileVersion", "CompanyName",
                            "FileDescription", "LegalCopyright", "OriginalFilename"}) {
        // Only this one string table is searched; strings stored under another language or code
        // page come out empty.
        Print(
            QString("%1: %2").arg(key, Query(data, QString("\\StringFileInfo\\040904B0\\") + key)));
    }
    // Mapped as data, so none of the file's code runs. If this fails, the sizes line is printed
    // empty and the status is still 0.
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    LPWSTR group = nullptr;
    if (module != nullptr) {
        EnumResourceNamesW(module, RT_GROUP_ICON, FirstName, reinterpret_cast<LONG_PTR>(&group));
    }
    QStringList sizes;
    if (group != nullptr) {
        const HRSRC found = FindResourceW(module, group, RT_GROUP_ICON);
        const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
        // Points into the mapped module: it needs no freeing, but must be read before FreeLibrary.
        const auto* icon =
            static_cast<const GroupIcon*>(loaded != nullptr ? LockResource(loaded) : nullptr);
        for (WORD i = 0; icon != nullptr && i < icon->count; ++i) {
            // A byte can't hold 256, so the format stores that width as 0.
            sizes << QString::number(icon->entries[i].width == 0 ? 256 : icon->entries[i].width);
        }
    }
    Print("Icon sizes: " + sizes.join(' '));
    if (module != nullptr) {
        FreeLibrary(module);
    }
    return 0;
}

// The status stays 1 until the shortcut has loaded. Both interfaces are released before COM is
// closed.
int Shortcut(const QString& file) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    IShellLinkW* link = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
            const std::wstring path = file.toStdWString();
            if (SUCCEEDED(persist->Load(path.c_str(), STGM_READ))) {
                wchar_t text[MAX_PATH * 4] = {};
                int index = 0;
                // The raw path keeps environment variables such as %ProgramFiles% unexpanded.
                link->GetPath(text, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
                Print("Target: " + QString::fromWCharArray(text));
                // Emptied before each call, so that one which writes nothing can't repeat the
                // previous text.
                text[0] = 0;
                link->GetArguments(text, MAX_PATH * 4);
                Print("Arguments: " + QString::fromWCharArray(text));
                text[0] = 0;
                link->GetIconLocation(text, MAX_PATH * 4, &index);
                Print(QString("Icon: %1,%2").arg(QString::fromWCharArray(text)).arg(index));
                status = 0;
            }
            persist->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return status;
}

// Counts matches in one snapshot. Finding none prints 0 and still succeeds; status 1 means that no
// snapshot could be taken.
int Processes(const QString& name) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 1;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // The entry holds the file name without its folder, so NAME has to come without one too.
        if (QString::fromWCharArray(entry.szExeFile).compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    Print(QString::number(count));
    return 0;
}

int WindowFiles(int milliseconds) {
    const std::optional<QStringList> files = AskWindowFiles(FirstInstanceName(), milliseconds);
    // No answer differs from an empty list, which prints nothing and returns 0.
    if (!files) {
        Print("no first instance answered");
        return 1;
    }
    for (const QString& file : *files) {
        Print(file);
    }
    return 0;
}

// Both scripts share one body and differ only in the header, so their conversions can be compared.
int Samples(const QString& folder) {
    const std::string base = folder.toStdString() + "\\";
    amxtest::WriteBytes(base + "windows.amx",
                        amxtest::Concat(amxtest::WindowsV4Header(), amxtest::SampleBody()));
    amxtest::WriteBytes(base + "linux.amx",
                        amxtest::Concat(amxtest::LinuxV4Header(), amxtest::SampleBody()));
    return 0;
}

}  // namespace

// Takes wide arguments, so that file names outside the ANSI code page arrive whole. Status 2 marks
// a wrong call, 1 a fact that couldn't be read.
int wmain(int argc, wchar_t** argv) {
    // In text mode each line feed would be written as a carriage return and a line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc != 3) {
        Print(
            "usage: windowsprobe version FILE | shortcut FILE | processes NAME | window-files MS | "
            "samples FOLDER");
        return 2;
    }
    const QString command = QString::fromWCharArray(argv[1]);
    const QString argument = QString::fromWCharArray(argv[2]);
    if (command == "version") {
        return Version(argument);
    }
    if (command == "shortcut") {
        return Shortcut(argument);
    }
    if (command == "processes") {
        return Processes(argument);
    }
    if (command == "window-files") {
        // Text that isn't a number becomes 0 milliseconds.
        return WindowFiles(argument.toInt());
    }
    if (command == "samples") {
        return Samples(argument);
    }
    Print("unknown command: " + command);
    return 2;
}
