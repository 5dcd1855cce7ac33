#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows installer as a Windows user meets it, under Wine. First the
# installers are made (the test fixture), then each case runs in a Wine
# prefix of its own, made fresh, and ends with that prefix's Wine stopped:
#
#   cmake/check-windows-installer.sh make BUILD
#   cmake/check-windows-installer.sh CASE BUILD WINE PROBE QT_PLATFORMS
#
# make         builds BUILD's installer (cpack -G NSIS, as shipped) and the
#              same as an earlier version, 0.9.0, into BUILD/installer-test
# machine      a silent install for all users: the files under Program Files,
#              the Start-menu link, the association's keys and its open
#              command, the uninstall entry, no PATH change, the installed
#              amxconvert converting a file exactly, the version resources
# user         for this user alone, into a folder of its name with a space,
#              with amxconvert put on the user's PATH, longer than NSIS's
#              strings, beside the entries there
# association  a user who has .amx open in another program keeps it
# upgrade      the earlier version (with the PATH entry) upgraded in place
# open-files   two files opened through the association at once end in one
#              window holding both
#
# Every case but make ends with a silent uninstall, after which the prefix's
# files and registry are what they were before the install (Wine's own
# volatile keys and the temporary folders aside). WINE is Debian's wine64,
# PROBE the test build's windowsprobe.exe (app/tests), QT_PLATFORMS the
# folder of Qt's platform plugins, for the offscreen one. Skips (77) where
# Wine or makensis is missing.
set -eu
case=$1
build=$2
made=$build/installer-test

if [ "$case" = make ]; then
    if ! command -v makensis >/dev/null 2>&1; then
        echo "skipped: makensis not found (Debian's nsis, which scripts/setup.sh test installs)"
        exit 77
    fi
    rm -rf "$made"
    mkdir -p "$made"
    if ! cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$made/current" >"$made/current.log" 2>&1; then
        cat "$made/current.log"
        exit 1
    fi
    # Quickly compressed: only its files and its uninstaller matter here.
    if ! cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$made/earlier" \
        -D CPACK_PACKAGE_VERSION=0.9.0 -D CPACK_NSIS_AMX_FILE_VERSION=0.9.0.0 \
        -D CPACK_PACKAGE_FILE_NAME=amxconverter-0.9.0-win64 -D CPACK_NSIS_COMPRESSOR=zlib \
        >"$made/earlier.log" 2>&1; then
        cat "$made/earlier.log"
        exit 1
    fi
    ls -l "$made"/*/amxconverter-*-win64.exe
    exit 0
fi

wine=$3
probe=$4
platforms=$5
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    echo "skipped: Wine not found (Debian's wine64, which scripts/setup.sh test installs)"
    exit 77
fi
if ! command -v makensis >/dev/null 2>&1; then
    echo "skipped: makensis not found (Debian's nsis, which scripts/setup.sh test installs)"
    exit 77
fi
set -- "$made"/current/amxconverter-*-win64.exe
installer=$1
set -- "$made"/earlier/amxconverter-0.9.0-win64.exe
earlier=$1
if [ ! -f "$installer" ] || [ ! -f "$earlier" ]; then
    echo "the installers were not made: see the output of install.windows-installer.make"
    exit 1
fi
server=$(dirname "$wine")/wineserver

work=$(mktemp -d)
cp "$installer" "$work/setup.exe"
cp "$earlier" "$work/setup-0.9.0.exe"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8
# No .NET or HTML engine offers; and no menu entries or MIME types for the
# build machine's desktop made from the installer's links and association.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/xdg-config"
# shellcheck disable=SC2317 # called by the trap
finish() {
    "$server" -k 2>/dev/null || true
    timeout 60 "$server" -w 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
# Wine's console programs end their lines with CR LF.
w() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
# Exits when the step fails: what follows would only fail with it.
must() {
    if ! "$@"; then
        echo "FAIL: $*"
        exit 1
    fi
}
same() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        printf '  expected:\n%s\n  got:\n%s\n' "$3" "$2" | sed 's/^/    /'
    fi
}
# Waits until all of the prefix's programs have ended (an uninstaller runs
# as a copy of itself, started by the one started here), at most a minute.
settle() {
    timeout 60 "$server" -w || fail "the prefix's programs did not end within a minute"
}

"$wine" wineboot --init >/dev/null 2>&1
settle
drive=$WINEPREFIX/drive_c
user=$(w cmd /c echo %USERNAME%)
menu_all="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/AMX Converter.lnk"
menu_user="$drive/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/AMX Converter.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\amxconverter'
system_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
mkdir -p "$drive/data"
must w "$probe" samples 'C:\data'

# The prefix's registry and files, for comparing before and after: Wine's
# volatile keys (reset with each start of its server, or written as a DLL
# looks at the network cards) and the temporary folders left out.
snapshot() {
    for key in 'HKLM\Software' "$system_environment" 'HKCU\Software' 'HKCU\Environment'; do
        rm -f "$work/export.reg"
        "$wine" reg export "$key" "$(windows "$work/export.reg")" /y >/dev/null 2>&1
        iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r'
    done | awk '
        /^\[/ { skip = ($0 ~ /\\Wine\\Temporary System Parameters/ || $0 ~ /\\NetworkCards\\/) }
        !skip' >"$1.reg"
    (cd "$drive" && find . \( -path './users/*/Temp' -o -path './windows/temp' \) -prune -o -print |
        sort) >"$1.files"
}
unchanged_since() {
    snapshot "$work/after"
    if ! diff -u "$1.reg" "$work/after.reg" >"$work/diff"; then
        fail "the registry is not as it was before the install"
        sed 's/^/    /' "$work/diff"
    fi
    if ! diff -u "$1.files" "$work/after.files" >"$work/diff"; then
        fail "the files are not as they were before the install"
        sed 's/^/    /' "$work/diff"
    fi
}

# A Unix path as Windows names it, on Wine's drive Z:.
# shellcheck disable=SC1003 # tr's '\\' is one backslash
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

# What a key holds, from reg query, its subkeys below it.
key() { w reg query "$1" /s; }
absent() {
    if "$wine" reg query "$1" >/dev/null 2>&1; then
        fail "$1 is there"
    fi
}
value() { w reg query "$1" /v "$2" | sed -n "s/^    $2    REG_[A-Z_]*    //p"; }
default() { w reg query "$1" /ve | sed -n 's/^    (Default)    REG_[A-Z_]*    //p' | grep -vx '(value not set)' || true; }

# The installed folder's files: the zip's, with amxconvert.exe in bin\, and
# the uninstaller.
expected_files() {
    cmake --install "$build" --prefix "$work/zip" >/dev/null
    (cd "$work/zip" && find . -type f -printf '%P\n' | sed 's#^amxconvert\.exe$#bin/amxconvert.exe#'
        echo Uninstall.exe) | sort
}
installed_files() {
    if [ ! -d "$1" ]; then
        fail "$1 is not there"
        return
    fi
    same "the files in $1" "$(cd "$1" && find . -type f -printf '%P\n' | sort)" "$(expected_files)"
}

# The ProgID, the "Open with" entry and the type, as installed in ROOT
# (HKLM or HKCU) for the program in FOLDER (a Windows path).
association_keys() {
    short=$1
    root=HKEY_LOCAL_MACHINE
    [ "$short" = HKCU ] && root=HKEY_CURRENT_USER
    folder=$2
    same "the ProgID under $root" "$(key "$short\\Software\\Classes\\amxconverter.amx")" "
$root\\Software\\Classes\\amxconverter.amx
    (Default)    REG_SZ    Compiled AMX script
    FriendlyTypeName    REG_SZ    Compiled AMX script

$root\\Software\\Classes\\amxconverter.amx\\DefaultIcon
    (Default)    REG_SZ    \"$folder\\amxconverter.exe\",0

$root\\Software\\Classes\\amxconverter.amx\\shell

$root\\Software\\Classes\\amxconverter.amx\\shell\\open

$root\\Software\\Classes\\amxconverter.amx\\shell\\open\\command
    (Default)    REG_SZ    \"$folder\\amxconverter.exe\" \"%1\""
    same "the \"Open with\" entry under $root" \
        "$(key "$short\\Software\\Classes\\Applications\\amxconverter.exe")" "
$root\\Software\\Classes\\Applications\\amxconverter.exe
    FriendlyAppName    REG_SZ    AMX Converter

$root\\Software\\Classes\\Applications\\amxconverter.exe\\DefaultIcon
    (Default)    REG_SZ    \"$folder\\amxconverter.exe\",0

$root\\Software\\Classes\\Applications\\amxconverter.exe\\shell

$root\\Software\\Classes\\Applications\\amxconverter.exe\\shell\\open

$root\\Software\\Classes\\Applications\\amxconverter.exe\\shell\\open\\command
    (Default)    REG_SZ    \"$folder\\amxconverter.exe\" \"%1\"

$root\\Software\\Classes\\Applications\\amxconverter.exe\\SupportedTypes
    .amx    REG_SZ    "
    same "the program among those offered for .amx under $root" \
        "$(key "$short\\Software\\Classes\\.amx\\OpenWithProgids")" "
$root\\Software\\Classes\\.amx\\OpenWithProgids
    amxconverter.amx    REG_SZ    "
}

# The Start-menu link at LINK (a Unix path) to the window in FOLDER.
menu_link() {
    if [ ! -f "$1" ]; then
        fail "no Start-menu link at $1"
        return
    fi
    same "the Start-menu link" "$(w "$probe" shortcut "$(windows "$1")")" \
        "Target: $2\\amxconverter.exe
Arguments: 
Icon: $2\\amxconverter.exe,0"
}

uninstall_entry() {
    same "the uninstall entry's $2" "$(value "$uninstall_key" "$2")" "$3"
}

uninstall() {
    must "$wine" "$1\\Uninstall.exe" /S
    settle
}

# Runs SETUP (setup or setup-0.9.0) with OPTIONS as a user types them in a
# Command Prompt: /D= takes the rest of the line, spaces and all, unquoted.
install() {
    setup=$1
    shift
    must "$wine" cmd /c "$(windows "$work/$setup.exe") $*"
    settle
}

case "$case" in
    machine)
        snapshot "$work/before"
        path_before=$(value "$system_environment" Path)
        install setup /S
        folder='C:\Program Files\amxconverter'
        installed_files "$drive/Program Files/amxconverter"
        menu_link "$menu_all" "$folder"
        association_keys HKLM "$folder"
        same "the type's default program" "$(default 'HKLM\Software\Classes\.amx')" \
            amxconverter.amx
        absent 'HKCU\Software\Classes\amxconverter.amx'
        uninstall_entry "" DisplayName "AMX Converter"
        uninstall_entry "" DisplayVersion "1.0.0"
        uninstall_entry "" Publisher "the amxconverter authors"
        uninstall_entry "" InstallLocation "$folder"
        uninstall_entry "" UninstallString "\"$folder\\Uninstall.exe\""
        uninstall_entry "" QuietUninstallString "\"$folder\\Uninstall.exe\" /S"
        uninstall_entry "" DisplayIcon "\"$folder\\amxconverter.exe\",0"
        same "the system's PATH" "$(value "$system_environment" Path)" "$path_before"
        # The installed amxconvert writes the Linux layout of the sample,
        # byte for byte.
        must w "$folder\\bin\\amxconvert.exe" --to linux -o 'C:\data\converted.amx' 'C:\data\windows.amx'
        if ! cmp "$drive/data/converted.amx" "$drive/data/linux.amx"; then
            fail "the installed amxconvert did not write the Linux layout of the sample"
        fi
        rm -f "$drive/data/converted.amx"
        for program in amxconverter:"AMX Converter" amxconvert:"AMX Converter command line"; do
            name=${program%%:*}
            description=${program#*:}
            file="$folder\\$name.exe"
            [ "$name" = amxconvert ] && file="$folder\\bin\\$name.exe"
            same "the version resource of $name.exe" "$(w "$probe" version "$file")" \
                "Fixed file version: 1.0.0.0
ProductName: AMX Converter
ProductVersion: 1.0.0
FileVersion: 1.0.0
CompanyName: the amxconverter authors
FileDescription: $description
LegalCopyright: Copyright (c) 2026 the amxconverter authors. MIT license.
OriginalFilename: $name.exe
Icon sizes: 16 20 24 32 40 48 64 256"
        done
        uninstall "$folder"
        unchanged_since "$work/before"
        ;;
    user)
        # A PATH longer than the 1024 characters of NSIS's strings, whole
        # after the install and after the uninstall.
        before=$(i=0
            while [ $i -lt 60 ]; do
                printf 'C:\\Tools\\folder number %s;' $i
                i=$((i + 1))
            done
            printf 'C:\\Before')
        must w reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$before" /f
        # The folder the user names is made; the one it is in is there.
        mkdir "$drive/Tools"
        snapshot "$work/before"
        path_before=$(value "$system_environment" Path)
        folder='C:\Tools\AMX Converter'
        install setup /S /CurrentUser /AddToPath "/D=$folder"
        installed_files "$drive/Tools/AMX Converter"
        if [ -e "$drive/Program Files/amxconverter" ]; then
            fail "the install for one user went into Program Files"
        fi
        menu_link "$menu_user" "$folder"
        if [ -e "$menu_all" ]; then
            fail "the install for one user made a link in every user's Start menu"
        fi
        association_keys HKCU "$folder"
        absent 'HKLM\Software\Classes\amxconverter.amx'
        absent "$uninstall_key"
        same "the uninstall entry of this user" \
            "$(value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\amxconverter' InstallLocation)" \
            "$folder"
        same "the user's PATH" "$(value 'HKCU\Environment' Path)" "$before;$folder\\bin"
        same "the system's PATH" "$(value "$system_environment" Path)" "$path_before"
        # A Command Prompt started now finds it.
        same "amxconvert --version through the PATH" "$(w cmd /c amxconvert --version | head -n 1)" \
            "amxconvert 1.0.0"
        uninstall "$folder"
        unchanged_since "$work/before"
        ;;
    association)
        must w reg add 'HKCU\Software\Classes\.amx' /ve /d Other.amx /f
        must w reg add 'HKCU\Software\Classes\Other.amx\shell\open\command' /ve /d 'notepad.exe "%1"' /f
        snapshot "$work/before"
        install setup /S
        same "the user's default program" "$(default 'HKCU\Software\Classes\.amx')" \
            Other.amx
        same "the machine's default program" "$(default 'HKLM\Software\Classes\.amx')" ""
        association_keys HKLM 'C:\Program Files\amxconverter'
        uninstall 'C:\Program Files\amxconverter'
        unchanged_since "$work/before"
        ;;
    upgrade)
        mkdir "$drive/Old"
        snapshot "$work/before"
        path_before=$(value "$system_environment" Path)
        folder='C:\Old\amxconverter'
        install setup-0.9.0 /S /AddToPath "/D=$folder"
        uninstall_entry "" DisplayVersion "0.9.0"
        same "the system's PATH with the earlier version" "$(value "$system_environment" Path)" \
            "$path_before;$folder\\bin"
        # No /D=: the folder is the earlier version's, and so is the PATH choice.
        install setup /S
        uninstall_entry "" DisplayVersion "1.0.0"
        uninstall_entry "" InstallLocation "$folder"
        installed_files "$drive/Old/amxconverter"
        if [ -e "$drive/Program Files/amxconverter" ]; then
            fail "the upgrade went into Program Files, not into the earlier version's folder"
        fi
        same "the system's PATH after the upgrade" "$(value "$system_environment" Path)" \
            "$path_before;$folder\\bin"
        association_keys HKLM "$folder"
        menu_link "$menu_all" "$folder"
        uninstall "$folder"
        unchanged_since "$work/before"
        ;;
    open-files)
        # The installed window on Qt's offscreen platform, through the
        # user's environment (Wine passes a program no QT_ variable of its
        # own environment): Explorer's starts get it too.
        must w reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f
        must w reg add 'HKCU\Environment' /v QT_QPA_PLATFORM_PLUGIN_PATH \
            /d "$(windows "$platforms")" /f
        cp "$drive/data/windows.amx" "$drive/data/first.amx"
        cp "$drive/data/linux.amx" "$drive/data/second one.amx"
        snapshot "$work/before"
        install setup /S
        # As Explorer does for two files opened at once: one start each,
        # through the association, without waiting for either. Both are
        # running once their start returns.
        must w cmd /c start "" 'C:\data\first.amx'
        must w cmd /c start "" 'C:\data\second one.amx'
        # The start that hands its file over ends; one window stays.
        running=""
        for _ in $(seq 150); do
            running=$(w "$probe" processes amxconverter.exe)
            [ "$running" = 1 ] && break
            sleep 0.1
        done
        same "the windows running" "$running" 1
        # Asked once the file is handed over: the window has both.
        same "the files of the window" "$(w "$probe" window-files 30000 | sort)" "C:/data/first.amx
C:/data/second one.amx"
        "$server" -k
        settle
        uninstall 'C:\Program Files\amxconverter'
        unchanged_since "$work/before"
        ;;
    *)
        echo "unknown case: $case" >&2
        exit 2
        ;;
esac
if [ "$status" -eq 0 ]; then
    echo "$case: passed"
fi
exit "$status"
