/*
 * Builds the completion script as one string by walking the CLI11 command tree. BashCompletion
 * first gathers the visible subcommands, then emits a shell function that works in stages: find
 * the subcommand already typed, complete the value of the option just before the cursor, and
 * otherwise offer the subcommand's options or its positional. The first two stages return once
 * they have an answer, so their order in the script matters. Word lists from the caller's map take
 * precedence over what an option's type name suggests.
 */
#include "Tool/Completion.h"

#include <CLI/CLI.hpp>

namespace vboard::tool {

namespace {
// The result lands inside double quotes as a compgen -W list, which bash splits at blanks, so each
// word must be free of spaces and quotes.
std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The option's names as the user types them: --long and -s.
std::vector<std::string> Names(const CLI::Option& option) {
  // CLI11 keeps names without their dashes, so they are put back here. A purely positional option
  // has neither kind of name and gives an empty list.
  std::vector<std::string> names;
  for (const auto& name : option.get_lnames()) names.push_back("--" + name);
  for (const auto& name : option.get_snames()) names.push_back("-" + name);
  return names;
}

// A substring test, because CLI11 can add a validator's description to the type name.
bool Mentions(const std::string& typeName, const char* word) { return typeName.find(word) != std::string::npos; }
}  // namespace

std::string BashCompletion(const CLI::App& app, const std::map<std::string, CompletionWords>& values) {
  // The name also forms the shell function names: for vboard they are _vboard and _vboard_words.
  const std::string program = app.get_name();
  const std::string function = "_" + program;
  std::vector<std::string> subcommandNames;
  std::vector<const CLI::App*> subcommands;
  // The empty filter asks for every declared subcommand; the overload without an argument gives
  // those parsed on the current command line.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_group().empty()) continue;  // hidden
    subcommandNames.push_back(sub->get_name());
    subcommands.push_back(sub);
  }
  std::vector<std::string> topWords = subcommandNames;
  for (const CLI::Option* option : app.get_options()) {
    for (const auto& name : Names(*option)) topWords.push_back(name);
  }

  std::string s;
  s += "# bash completion for " + program + ", written by `" + program + " completion bash`.\n";
  s += "# Load it in this shell:  source <(" + program + " completion bash)\n";
  s += "# or for every shell:     " + program + " completion bash > ~/.local/share/bash-completion/completions/" +
       program + "\n";
  s += function + "_words() {\n";
  s += "  # $1: the words; $2: \"list\" to complete after the last comma\n";
  // With $cur as "a,b", the prefix becomes "a," and only "b" is matched, so bash replaces the
  // whole word without losing the items before the last comma.
  s += "  if [[ $2 == list && $cur == *,* ]]; then\n";
  s += "    COMPREPLY=($(compgen -P \"${cur%,*},\" -W \"$1\" -- \"${cur##*,}\"))\n";
  s += "  else\n";
  s += "    COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n";
  s += function + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} sub= i\n";
  // The scan stops before the word under the cursor, so a half-typed subcommand is still completed
  // as one, and the first match wins.
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "    case ${COMP_WORDS[i]} in\n";
  s += "      " + [&] {
    std::string alternatives;
    for (const auto& name : subcommandNames) alternatives += (alternatives.empty() ? "" : "|") + name;
    return alternatives;
  }() + ") sub=${COMP_WORDS[i]}; break ;;\n";
  s += "    esac\n";
  s += "  done\n";
  s += "  if [[ -z $sub ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"" + Words(topWords) + "\" -- \"$cur\"))\n";
  s += "    return\n";
  s += "  fi\n";
  s += "  case \"$sub $prev\" in\n";
  for (const CLI::App* sub : subcommands) {
    for (const CLI::Option* option : sub->get_options()) {
      // Positionals are handled in the second case statement. An option that expects no value is
      // skipped, so the word after it is completed as usual.
      if (option->get_positional() || option->get_expected_max() == 0) continue;
      std::string action;
      std::string typeName = option->get_type_name();
      // Every name is tried as a key, so words listed under the long name also serve the short
      // one.
      for (const auto& name : Names(*option)) {
        auto found = values.find(sub->get_name() + " " + name);
        if (found != values.end()) {
          action = function + "_words \"" + Words(found->second.words) + "\"" + (found->second.list ? " list" : "");
        }
      }
      if (action.empty() && Mentions(typeName, "FILE")) action = "COMPREPLY=($(compgen -f -- \"$cur\"))";
      if (action.empty() && Mentions(typeName, "DIR")) action = "COMPREPLY=($(compgen -d -- \"$cur\"))";
      // Any other value gets an empty reply, which keeps option names from being offered where a
      // value belongs.
      if (action.empty()) action = "COMPREPLY=()";
      for (const auto& name : Names(*option)) {
        s += "    \"" + sub->get_name() + " " + name + "\") " + action + "; return ;;\n";
      }
    }
  }
  s += "  esac\n";
  s += "  case $sub in\n";
  for (const CLI::App* sub : subcommands) {
    std::vector<std::string> words;
    // Empty for no positional, the marker dir or file, or a word list already in quotes, which
    // therefore cannot equal a marker. With several positionals the last one decides.
    std::string positional;
    for (const CLI::Option* option : sub->get_options()) {
      if (option->get_positional()) {
        std::string typeName = option->get_type_name();
        auto found = values.find(sub->get_name() + " " + option->get_name());
        if (found != values.end()) positional = "\"" + Words(found->second.words) + "\"";
        else if (Mentions(typeName, "DIR") || Mentions(option->get_name(), "DIR")) positional = "dir";
        else positional = "file";
        continue;
      }
      for (const auto& name : Names(*option)) words.push_back(name);
    }
    s += "    " + sub->get_name() + ")\n";
    s += "      if [[ $cur == -* ]]; then\n";
    s += "        COMPREPLY=($(compgen -W \"" + Words(words) + "\" -- \"$cur\"))\n";
    if (positional == "dir") {
      s += "      else\n        COMPREPLY=($(compgen -d -- \"$cur\"))\n";
    } else if (positional == "file") {
      s += "      else\n        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    } else if (!positional.empty()) {
      s += "      else\n        COMPREPLY=($(compgen -W " + positional + " -- \"$cur\"))\n";
    }
    s += "      fi ;;\n";
  }
  s += "  esac\n";
  s += "}\n";
  // With -o filenames bash treats the replies as paths, adding a slash to directories and quoting
  // special characters.
  s += "complete -o filenames -F " + function + " " + program + "\n";
  return s;
}

}  // namespace vboard::tool
