#pragma once
// The one writer of XML elements in lane responses: `depth` TABs,
// <name>value</name>, and CR LF. Values are written as they are, nothing is
// escaped: the lanes read the documents so.
//
// Stateless; any thread may call.

#include <string>
#include <string_view>

// The element, with CR LF when `lineEnd` is set; "" when the value is empty
// (the element is left out).
std::string FormatXmlElement(std::string_view name, std::string_view value, int depth, bool lineEnd);

// The element and CR LF, written even when the value is empty.
std::string XmlElementLine(std::string_view name, std::string_view value, int depth);

// The same two, appended to `out` (a document is written in one buffer).
void AppendXmlElement(std::string& out, std::string_view name, std::string_view value, int depth, bool lineEnd);
void AppendXmlElementLine(std::string& out, std::string_view name, std::string_view value, int depth);
