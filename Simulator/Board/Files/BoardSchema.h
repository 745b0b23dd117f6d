// Validation of board-file values. A BoardValue is one value of a board file
// with its key path ("platform.io_cost_ns", "keys[2].scan"); its readers
// convert and check it and, when it is wrong, throw a BoardFileError that
// names the file, the key and what was expected. A BoardSchema is a table of
// named fields for one object: the board file's sections and the settings of
// each device model are such tables, so a new section or device is a new
// table rather than new parsing code.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vboard {

using BoardJson = nlohmann::ordered_json;

class BoardFileError : public std::runtime_error {
 public:
  // `key` empty: the problem is with the file as a whole.
  BoardFileError(std::string file, std::string key, std::string problem);
  const std::string& File() const { return file_; }
  const std::string& Key() const { return key_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string file_, key_, problem_;
};

// What every value of one file shares: the file's name as the user gave it
// (for messages) and the directory that relative paths start from.
struct BoardFileContext {
  std::string file;
  std::filesystem::path directory;
};

class BoardValue {
 public:
  BoardValue(const BoardJson& json, const BoardFileContext& context, std::string path = {})
      : json_(&json), context_(&context), path_(std::move(path)) {}

  const BoardJson& Json() const { return *json_; }
  const std::string& Path() const { return path_; }
  const BoardFileContext& Context() const { return *context_; }

  [[noreturn]] void Fail(const std::string& problem) const;
  // "expected <what>, got <the value>".
  [[noreturn]] void Expected(const std::string& what) const;
  // How the value reads in a message: "fast" (quoted), 3.5, an array, ...
  std::string Got() const;

  // An integer from `min` to `max`: a JSON integer, or a string of hex digits
  // after "0x". `hex`: write the range in hex in the message.
  std::uint64_t Unsigned(std::uint64_t min, std::uint64_t max, bool hex = false) const;
  bool Bool() const;
  std::string String() const;
  std::string NonEmptyString() const;
  // A string of hex digit pairs ("" is no bytes).
  std::vector<std::uint8_t> Hex() const;
  // A GUID in registry form, with or without braces.
  EFI_GUID Guid() const;
  // A directory that exists; a relative one starts at the file's directory.
  std::filesystem::path ExistingDirectory() const;

  // The members of an object and the elements of an array, each with its
  // path; anything else is an error that says what was expected.
  std::vector<std::pair<std::string, BoardValue>> Members(const std::string& what = "an object") const;
  std::vector<BoardValue> Elements(const std::string& what = "an array") const;
  // The path of a member (that may be missing), for messages.
  std::string MemberPath(const std::string& key) const;

 private:
  const BoardJson* json_;
  const BoardFileContext* context_;
  std::string path_;
};

template <typename T>
struct BoardField {
  std::string name;
  std::function<void(const BoardValue&, T&)> apply;
  bool required = false;
};

// An absolute directory path without "." or ".." and without a trailing "/".
std::filesystem::path NormalDirectory(const std::filesystem::path& directory);

// "a, b and c".
std::string JoinNames(const std::vector<std::string>& names);

// The fields one object may have. Apply() checks that the value is an
// object, that every member is a known field and that every required field
// is there, then applies the fields in the order the file gives them.
template <typename T>
class BoardSchema {
 public:
  // `what` names the object in messages ("platform", "a key press").
  BoardSchema(std::string what, std::vector<BoardField<T>> fields)
      : what_(std::move(what)), fields_(std::move(fields)) {}

  const std::string& What() const { return what_; }
  const std::vector<BoardField<T>>& Fields() const { return fields_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& field : fields_) names.push_back(field.name);
    return names;
  }

  void Apply(const BoardValue& value, T& target) const {
    auto members = value.Members("an object (" + what_ + ")");
    for (const auto& field : fields_) {
      if (!field.required) continue;
      bool present = false;
      for (const auto& member : members) present = present || member.first == field.name;
      if (!present)
        throw BoardFileError(value.Context().file, value.MemberPath(field.name), "missing; " + what_ + " needs it");
    }
    for (const auto& [key, member] : members) {
      const BoardField<T>* field = nullptr;
      for (const auto& f : fields_) {
        if (f.name == key) field = &f;
      }
      if (!field) member.Fail("unknown key; " + what_ + " takes " + JoinNames(Names()));
      field->apply(member, target);
    }
  }

 private:
  std::string what_;
  std::vector<BoardField<T>> fields_;
};

}  // namespace vboard
