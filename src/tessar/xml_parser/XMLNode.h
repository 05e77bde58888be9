#pragma once

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessar {
namespace xml_parser {

// One element of an XML document: name, character content, attributes and
// ordered child elements. A node owns its children. Deleting, writing and
// searching a tree use no recursion, so no depth can exhaust the stack.
class XMLNode {
public:
    // asXML indents at most this many levels; deeper elements line up there.
    static constexpr int maxIndentLevels = 32;

    XMLNode(const std::string& name, XMLNode* parent);
    ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // Creates a child of that name, appended last.
    XMLNode* addChild(const std::string& name);
    // Appends a node as last child, taking it from its former parent; the node
    // belongs to this one from now on. Null (and nothing changes) when the node
    // is this one or one of its ancestors.
    XMLNode* addChild(XMLNode* node);
    // Deletes every child.
    void releaseChildren();

    // Writes the element and its subtree, indented by `indent` levels of two blanks
    // (at most maxIndentLevels). Text and attribute values are escaped.
    void asXML(std::ostream& stream, int indent) const;

    // With direct true only the children are searched; otherwise the whole
    // subtree, depth first. Null when there is no such element.
    XMLNode* getChild(const std::string& name, bool direct) const;
    // The child at that position in document order, or null out of range.
    XMLNode* getChild(int index) const;
    int getNumChildren() const;
    XMLNode* getParent() const;

    // The attribute's text; empty when it is missing.
    std::string getAttributeValue(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;

    template <typename T>
    void setAttribute(const std::string& attributeName, const T& value)
    {
        std::ostringstream stream;
        stream << value;
        attributes[attributeName] = stream.str();
    }

    std::string name;
    std::string text;
    std::map<std::string, std::string> attributes;

private:
    // The children in document order. Most elements have one child or none,
    // so the first lives in the node and only its siblings take a vector.
    class ChildList {
    public:
        std::size_t size() const { return first ? 1 + more.size() : 0; }
        bool empty() const { return !first; }
        XMLNode* operator[](std::size_t index) const { return index == 0 ? first : more[index - 1]; }
        void push_back(XMLNode* node);
        void remove(const XMLNode* node);
        // Appends every child to `out`, leaving the list empty.
        void moveTo(std::vector<XMLNode*>& out);

    private:
        XMLNode* first = nullptr;
        std::vector<XMLNode*> more;
    };

    XMLNode* parent;
    ChildList children;
};

} // namespace xml_parser
} // namespace tessar
