// Board files: one KP630X board described in JSON (comments allowed), read
// into a BoardConfig and strictly checked: an unknown key, a value of the
// wrong type or out of range is a BoardFileError naming the file and the key.
//
// A board file starts from a preset ("base", default "stock") and changes
// only what it names: a named setting replaces the preset's value, a named
// list (images, keys, faults, OS actions) replaces the preset's list, and
// PCD tokens and devices are merged one token or device at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Board/BoardConfig.h"
#include "Board/Files/BoardSchema.h"

namespace vboard {

// Read a board file, or DIR/board.json for a board directory DIR. The board
// is named after the file (without .json), or after its directory for a
// board.json.
BoardConfig LoadBoardFile(const std::filesystem::path& fileOrDirectory);

// Parse the text of a board file. `file` names it in messages; relative
// paths in it start at `directory`. The board is named `file`'s stem.
BoardConfig ParseBoardFile(std::string_view text, const std::string& file,
                           const std::filesystem::path& directory = ".");

// Parse JSON text as a board file is parsed: comments allowed, a key given
// twice in one object is an error.
BoardJson ParseBoardJson(std::string_view text, const std::string& file);

// Apply the settings of a parsed board file (everything but "base") over
// `config`.
void ApplyBoardFile(const BoardValue& root, BoardConfig& config);

}  // namespace vboard
