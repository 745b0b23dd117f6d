/*
 * Turns single JSON values into checked C++ values and builds the text of the errors thrown when
 * they do not fit. Each reader tests the JSON type first, converts, and on a mismatch goes through
 * Expected to Fail, which throws with the file and key path, so no reader returns a partial
 * result. Members and Elements walk down the tree, extending the path at each step. The values
 * they return only point at the JSON and the context, so both must outlive them.
 */
#include "Board/Files/BoardSchema.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "Core/Events.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
std::string Message(const std::string& file, const std::string& key, const std::string& problem) {
  return key.empty() ? file + ": " + problem : file + ": key \"" + key + "\": " + problem;
}

// Below 10 the hex and decimal digits are the same, so the prefix is dropped: a range of 0 to 255
// reads "0 to 0xFF".
std::string Number(std::uint64_t value, bool hex) {
  if (!hex || value < 10) return std::to_string(value);
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The base class is initialized first, so Message reads the strings before they are moved into the
// members.
BoardFileError::BoardFileError(std::string file, std::string key, std::string problem)
    : std::runtime_error(Message(file, key, problem)),
      file_(std::move(file)),
      key_(std::move(key)),
      problem_(std::move(problem)) {}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  // An empty list still has to read as a sentence, as in "takes nothing".
  return out.empty() ? "nothing" : out;
}

void BoardValue::Fail(const std::string& problem) const { throw BoardFileError(context_->file, path_, problem); }

void BoardValue::Expected(const std::string& what) const { Fail("expected " + what + ", got " + Got()); }

std::string BoardValue::Got() const {
  switch (json_->type()) {
    case BoardJson::value_t::array:
      return "an array";
    case BoardJson::value_t::object:
      return "an object";
    default:
      break;
  }
  std::string text = json_->dump();
  if (text.size() > 48) {
    // Cutting at 44 may land inside a UTF-8 character, so the cut moves back while the first
    // dropped byte is a continuation byte. The added quote replaces the closing one lost with the
    // tail of a long string.
    std::size_t cut = 44;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text = text.substr(0, cut) + "...\"";
  }
  return text;
}

std::uint64_t BoardValue::Unsigned(std::uint64_t min, std::uint64_t max, bool hex) const {
  std::optional<std::uint64_t> value;
  if (json_->is_number_unsigned()) {
    value = json_->get<std::uint64_t>();
  } else if (json_->is_string()) {
    const auto& s = json_->get_ref<const std::string&>();
    // The limit of 18 characters is "0x" plus 16 digits, exactly 64 bits, so the shifts below
    // cannot lose a high digit. "0x1f" gives 1, then 1 * 16 + 15 = 31.
    if (s.size() > 2 && s.size() <= 18 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      std::uint64_t v = 0;
      bool ok = true;
      for (std::size_t i = 2; i < s.size() && ok; ++i) {
        int d = HexDigit(s[i]);
        ok = d >= 0;
        v = (v << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
      }
      if (ok) value = v;
    }
  }
  // Negative numbers, fractions and malformed strings leave the value empty and share one message
  // with numbers out of range. Expected does not return, so the dereference below always has a
  // value.
  if (!value || *value < min || *value > max) {
    Expected("an integer from " + Number(min, hex) + " to " + Number(max, hex));
  }
  return *value;
}

bool BoardValue::Bool() const {
  if (!json_->is_boolean()) Expected("true or false");
  return json_->get<bool>();
}

std::string BoardValue::String() const {
  if (!json_->is_string()) Expected("a string");
  return json_->get<std::string>();
}

std::string BoardValue::NonEmptyString() const {
  if (!json_->is_string() || json_->get_ref<const std::string&>().empty()) Expected("a non-empty string");
  return json_->get<std::string>();
}

std::vector<std::uint8_t> BoardValue::Hex() const {
  if (!json_->is_string()) Expected("a hex string of bytes, such as \"01ff\"");
  const auto& s = json_->get_ref<const std::string&>();
  // An even length also keeps s[i + 1] inside the string in the loop below.
  if (s.size() % 2 != 0) Expected("an even number of hex digits (two per byte)");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) Expected("hex digits only (0-9, a-f, two per byte)");
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

EFI_GUID BoardValue::Guid() const {
  const char* what = "a GUID such as \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"";
  if (!json_->is_string()) Expected(what);
  auto guid = GuidFromString(json_->get<std::string>());
  if (!guid) Expected(what);
  return *guid;
}

std::filesystem::path BoardValue::ExistingDirectory() const {
  auto text = NonEmptyString();
  std::filesystem::path path = text;
  if (path.is_relative()) path = context_->directory / path;
  std::error_code error;
  // The error_code overload does not throw, so a path that cannot be examined is also reported
  // against its key.
  if (!std::filesystem::is_directory(path, error)) Fail("directory \"" + path.string() + "\" does not exist");
  return NormalDirectory(path);
}

std::filesystem::path NormalDirectory(const std::filesystem::path& directory) {
  auto path = std::filesystem::absolute(directory).lexically_normal();
  // A trailing slash leaves an empty filename after normalizing, so "/a/b/" becomes "/a/b"; the
  // root itself is kept.
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

std::vector<std::pair<std::string, BoardValue>> BoardValue::Members(const std::string& what) const {
  if (!json_->is_object()) Expected(what);
  std::vector<std::pair<std::string, BoardValue>> members;
  for (auto it = json_->begin(); it != json_->end(); ++it) {
    members.emplace_back(it.key(), BoardValue(it.value(), *context_, MemberPath(it.key())));
  }
  return members;
}

std::vector<BoardValue> BoardValue::Elements(const std::string& what) const {
  if (!json_->is_array()) Expected(what);
  std::vector<BoardValue> elements;
  for (std::size_t i = 0; i < json_->size(); ++i) {
    elements.emplace_back((*json_)[i], *context_, path_ + "[" + std::to_string(i) + "]");
  }
  return elements;
}

// The root value has an empty path, so top-level keys get no leading dot.
std::string BoardValue::MemberPath(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

}  // namespace vboard
