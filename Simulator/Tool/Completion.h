// Shell completion, generated from the command line the program parses, so
// that it never lists an option the program does not have.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vboard::tool {

// What an option's value can be, beyond a file or a directory (which the
// option's type name, FILE or DIR, says): fixed words, offered after a comma
// too when `list` is set.
struct CompletionWords {
  std::vector<std::string> words;
  bool list = false;
};

// A bash script that completes the subcommands of `app`, their options and
// the values of options in `values` (keyed "subcommand --option").
std::string BashCompletion(const CLI::App& app, const std::map<std::string, CompletionWords>& values);

}  // namespace vboard::tool
