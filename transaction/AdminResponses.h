#pragma once
// XML element writer shared by the Admin response bodies (CRequest::
// BuildAdminResponseXml) and the lane server's offline-decline reply.
//
// Stateless; any thread may call.

#include <string>

// `depth` TABs, <name>value</name>, and CR LF when `lineEnd` is set; "" when
// the value is empty (the element is left out). The value is written as it is.
std::string FormatXmlElement(const std::string& name, const std::string& value, int depth,
                             bool lineEnd);
