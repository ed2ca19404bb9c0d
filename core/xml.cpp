/*
 * Case-insensitive lookups over pugixml trees. GetChildNode and GetAttributeNode do the name
 * matching; the value, boolean and path helpers build on them. LoadXMLFromString parses text into
 * a document the caller owns. LoadLocalXMLFromString adds an iterative depth check, so recursive
 * readers never see a deeply nested tree.
 */
#include "core/xml.h"

#include "core/ascii.h"

namespace pelk {

pugi::xml_node GetChildNode(pugi::xml_node node, std::string_view name) {
  if (!node) return {};
  // The node's own name is tested first, so SelectNode(root, "settings/x") on a root named
  // "settings" goes straight to its child "x".
  if (EqualsNoCase(node.name(), name)) return node;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element && EqualsNoCase(child.name(), name)) return child;
  return {};
}

pugi::xml_attribute GetAttributeNode(pugi::xml_node node, std::string_view name) {
  if (!node) return {};
  for (pugi::xml_attribute a : node.attributes())
    if (EqualsNoCase(a.name(), name)) return a;
  return {};
}

std::string GetAttributeValue(pugi::xml_node node, std::string_view name, std::string_view def) {
  pugi::xml_attribute a = GetAttributeNode(node, name);
  return a ? std::string(a.value()) : std::string(def);
}

bool GetAttributeBool(pugi::xml_node node, std::string_view name, bool def) {
  // A missing attribute yields def; any present value other than "true" in some case, such as
  // "yes" or "1", yields false.
  return AsciiToLower(GetAttributeValue(node, name, def ? "true" : "false")) == "true";
}

pugi::xpath_node SelectNode(pugi::xml_node node, std::string_view path) {
  while (node) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    // An '@' segment ends the walk at once, and anything after it in the path is not read.
    if (!segment.empty() && segment.front() == '@')
      return pugi::xpath_node(GetAttributeNode(node, segment.substr(1)), node);
    node = GetChildNode(node, segment);
    if (slash == std::string_view::npos) return node ? pugi::xpath_node(node) : pugi::xpath_node();
    path.remove_prefix(slash + 1);
  }
  return {};
}

std::string NodeText(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  return out;
}

std::unique_ptr<pugi::xml_document> LoadXMLFromString(std::string_view text) {
  auto doc = std::make_unique<pugi::xml_document>();
  const auto parsed = doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
  // A parse that succeeds but has no root element, as for empty input, also gives null.
  if (!parsed || !doc->document_element()) return nullptr;
  return doc;
}

bool XMLDepthWithin(pugi::xml_node node, int maxDepth) {
  if (!node) return true;
  // Down to the first child, else along to the next sibling, else back up
  // until a sibling turns up: no recursion, whatever the nesting.
  int depth = 0;
  pugi::xml_node n = node;
  for (;;) {
    if (pugi::xml_node child = n.first_child()) {
      // depth counts levels below `node`: with maxDepth 1, a child of `node` reaches 1 and passes,
      // and a grandchild reaches 2 and fails.
      if (++depth > maxDepth) return false;
      n = child;
      continue;
    }
    // Climbing stops at `node` itself, so its own siblings are never visited; each step up undoes
    // one level.
    while (n != node && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == node) return true;
    n = n.next_sibling();
  }
}

std::unique_ptr<pugi::xml_document> LoadLocalXMLFromString(std::string_view text) {
  auto doc = LoadXMLFromString(text);
  if (doc && !XMLDepthWithin(*doc)) return nullptr;
  return doc;
}

}  // namespace pelk
