#pragma once
// The result codes with which the host answers a lane when there is no
// processor reply to pass on, and their texts.
//
// Stateless; any thread may call.

#include <string>

// The code that stands in for every code without a text of its own.
constexpr int kUndefinedResultCode = 8888;

// Looks up the fixed text of a result code. The invalid-field codes
// (100201..100255) give "Invalid Field - " plus the field's name. Returns false,
// leaving `text` alone, for a code that has no fixed text: unknown codes, 1000
// (a new record's default) and 4003, whose text is the record's link error.
bool LookUpResultText(int code, std::string& text);
