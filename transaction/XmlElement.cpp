#include "transaction/XmlElement.h"

std::string XmlElementLine(std::string_view name, std::string_view value, int depth) {
  std::string element(depth > 0 ? static_cast<size_t>(depth) : 0, '\t');
  element.append("<").append(name).append(">").append(value).append("</").append(name).append(">\r\n");
  return element;
}

std::string FormatXmlElement(std::string_view name, std::string_view value, int depth, bool lineEnd) {
  if (value.empty()) return std::string();
  std::string element = XmlElementLine(name, value, depth);
  if (!lineEnd) element.resize(element.size() - 2);
  return element;
}
