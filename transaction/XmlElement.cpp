#include "transaction/XmlElement.h"

void AppendXmlElementLine(std::string& out, std::string_view name, std::string_view value, int depth) {
  const size_t tabs = depth > 0 ? static_cast<size_t>(depth) : 0;
  out.reserve(out.size() + tabs + 2 * name.size() + value.size() + 7);
  out.append(tabs, '\t').append("<").append(name).append(">").append(value).append("</").append(name).append(">\r\n");
}

void AppendXmlElement(std::string& out, std::string_view name, std::string_view value, int depth, bool lineEnd) {
  if (value.empty()) return;
  AppendXmlElementLine(out, name, value, depth);
  if (!lineEnd) out.resize(out.size() - 2);
}

std::string XmlElementLine(std::string_view name, std::string_view value, int depth) {
  std::string element;
  AppendXmlElementLine(element, name, value, depth);
  return element;
}

std::string FormatXmlElement(std::string_view name, std::string_view value, int depth, bool lineEnd) {
  std::string element;
  AppendXmlElement(element, name, value, depth, lineEnd);
  return element;
}
