#pragma once
// Helpers the processor message builders use to append to a request text.
// Internal to the transaction library's message builders.
//
// Threads: stateless; each call works on the caller's text only.

#include "transaction/LibraryStep.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/ProtocolConstants.h"

namespace messagetext {

// Appends each field followed by FS.
inline void AppendFields(std::string& text, std::initializer_list<std::string_view> fields) {
  for (std::string_view field : fields) {
    text += field;
    text += ControlChar::kFS;
  }
}

// Appends `count` empty fields (one FS each).
inline void AppendEmptyFields(std::string& text, int count) {
  if (count > 0) text.append(static_cast<size_t>(count), ControlChar::kFS);
}

// Appends the rest of segment 3 after "D1C" (processor tran type, card class,
// qualifier, route character) and returns those characters.
inline std::string AppendCardFlags(std::string& text, std::string_view tranType, std::string_view cardClass,
                                   std::string_view qualifier, std::string_view route) {
  std::string flags;
  flags.append(tranType).append(cardClass).append(qualifier).append(route);
  text += flags;
  return flags;
}

// `code` with its ninth character (index 8) replaced; a shorter code is kept.
inline std::string WithNinthChar(std::string code, char value) {
  if (code.size() > 8) code[8] = value;
  return code;
}

// Removes every FS at the end of `text`.
inline void RemoveTrailingSeparators(std::string& text) { text.erase(text.find_last_not_of(ControlChar::kFS) + 1); }

}  // namespace messagetext
