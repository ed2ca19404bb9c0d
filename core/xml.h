#pragma once
// XML lookup helpers over pugixml. Every XML reader of the program goes through
// these: element and attribute names are compared without regard to ASCII case
// (pugixml itself compares them exactly). Stateless; any thread.
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace pelk {

// `node` itself when its own name matches, else its first child element of that name.
pugi::xml_node GetChildNode(pugi::xml_node node, std::string_view name);
pugi::xml_attribute GetAttributeNode(pugi::xml_node node, std::string_view name);
std::string GetAttributeValue(pugi::xml_node node, std::string_view name, std::string_view def = {});
// True exactly when the value (default "true"/"false"), lower-cased, is "true".
bool GetAttributeBool(pugi::xml_node node, std::string_view name, bool def);
// The simple path language "a/b/@c" (not XPath): the result holds a node or an attribute.
pugi::xpath_node SelectNode(pugi::xml_node node, std::string_view path);

// All text and CDATA children joined (pugixml's child_value() gives only the first).
std::string NodeText(pugi::xml_node node);

// Parses text as a document; null when parsing fails or there is no document element.
std::unique_ptr<pugi::xml_document> LoadXMLFromString(std::string_view text);

// Local files (settings, batches, the record of unfinished downloads, language,
// branding) never nest this deep; their readers walk the tree recursively, so a
// deeper file is refused as unreadable instead of overflowing the stack.
constexpr int kMaxLocalXMLDepth = 256;
// Whether no node lies more than maxDepth levels below `node`. Iterative.
bool XMLDepthWithin(pugi::xml_node node, int maxDepth = kMaxLocalXMLDepth);
// LoadXMLFromString for a local file: also null when it nests past kMaxLocalXMLDepth.
std::unique_ptr<pugi::xml_document> LoadLocalXMLFromString(std::string_view text);

}  // namespace pelk
