/** @file
  A small shell-like runner of a script on its own volume: started by the
  boot manager as \EFI\BOOT\BOOTIA32.EFI, it reads \startup.nsh from the
  volume it was loaded from and runs its lines, one command each:

    echo TEXT            print TEXT
    hash FILE            SHA-256 of a file of the volume, by the hash service
    getvar NAME [GUID]   a variable's attributes, size and data (default: the
                         EFI global variable GUID)
    handles              every handle and the number of protocols on it
    # ...                a comment

  The exit status is EFI_SUCCESS when every command succeeded, else the
  status of the first that failed.
**/
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#define SCRIPT_FILE_NAME      u"\\startup.nsh"
#define SCRIPT_MAX_SIZE       0x10000
#define SCRIPT_MAX_FILE_SIZE  0x1000000
#define SCRIPT_MAX_LINE       256

/// The root directory of the volume the runner was loaded from.
extern EFI_FILE_PROTOCOL  *mScriptRoot;

/**
  Read a whole file of the volume into pool memory (at most MaxSize bytes).
**/
EFI_STATUS
ScriptReadFile (
  IN  CONST CHAR16  *Path,
  IN  UINTN         MaxSize,
  OUT UINT8         **Data,
  OUT UINTN         *Size
  );

/**
  Run one command line (ASCII, no line end). Returns its status.
**/
EFI_STATUS
ScriptRunLine (
  IN CHAR8  *Line
  );
