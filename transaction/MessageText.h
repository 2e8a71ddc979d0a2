#pragma once
// Helpers the processor message builders use to append to a request text.
// Internal to the transaction library's message builders.
//
// Threads: stateless; each call works on the caller's text only.

#include <initializer_list>
#include <string>

#include "transaction/ProcessorFields.h"

namespace messagetext {

// Appends each field followed by FS.
inline void AppendFields(std::string& text, std::initializer_list<std::string> fields) {
  for (const std::string& field : fields) {
    text += field;
    text += kProcessorFieldSeparator;
  }
}

// Appends `count` empty fields (one FS each).
inline void AppendEmptyFields(std::string& text, int count) {
  if (count > 0) text.append(static_cast<size_t>(count), kProcessorFieldSeparator);
}

// Appends the rest of segment 3 after "D1C" (processor tran type, card class,
// qualifier, route character) and returns those characters.
inline std::string AppendCardFlags(std::string& text, const std::string& tranType, const std::string& cardClass,
                                   const std::string& qualifier, const std::string& route) {
  const std::string flags = tranType + cardClass + qualifier + route;
  text += flags;
  return flags;
}

// `code` with its ninth character (index 8) replaced; a shorter code is kept.
inline std::string WithNinthChar(std::string code, char value) {
  if (code.size() > 8) code[8] = value;
  return code;
}

// Removes every FS at the end of `text`.
inline void RemoveTrailingSeparators(std::string& text) {
  while (!text.empty() && text.back() == kProcessorFieldSeparator) text.pop_back();
}

}  // namespace messagetext
