#include <tessar/xml_parser/XMLNode.h>

#include <algorithm>

namespace tessar {
namespace xml_parser {

namespace {

// Escapes character data. Attribute values also keep tab and line breaks as
// references, since a reader normalizes them to blanks there.
void writeEscaped(std::ostream& stream, const std::string& value, bool attribute)
{
    for (const char c : value) {
        switch (c) {
        case '&': stream << "&amp;"; break;
        case '<': stream << "&lt;"; break;
        case '>': stream << "&gt;"; break;
        case '"': stream << "&quot;"; break;
        case '\r': stream << "&#13;"; break; // a literal one would read back as \n
        case '\n': stream << (attribute ? "&#10;" : "\n"); break;
        case '\t': stream << (attribute ? "&#9;" : "\t"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // XML 1.0 cannot carry other control characters, not even as
                // references: U+FFFD keeps the document well formed.
                stream << "\xEF\xBF\xBD";
            } else {
                stream << c;
            }
        }
    }
}

} // namespace

// As with QObject, a node constructed with a parent is appended to it.
XMLNode::XMLNode(const std::string& elementName, XMLNode* owner)
    : name(elementName)
    , parent(nullptr)
{
    if (owner) {
        owner->addChild(this);
    }
}

XMLNode::~XMLNode()
{
    releaseChildren();
    if (parent) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

XMLNode* XMLNode::addChild(const std::string& childName)
{
    return new XMLNode(childName, this);
}

XMLNode* XMLNode::addChild(XMLNode* node)
{
    if (!node) {
        return nullptr;
    }
    // A node cannot become a child of itself or of its own subtree.
    for (const XMLNode* ancestor = this; ancestor; ancestor = ancestor->parent) {
        if (ancestor == node) {
            return nullptr;
        }
    }
    if (node->parent) {
        auto& siblings = node->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    }
    node->parent = this;
    children.push_back(node); // this node deletes it
    return node;
}

void XMLNode::releaseChildren()
{
    std::vector<XMLNode*> doomed;
    doomed.swap(children);
    for (XMLNode* child : doomed) {
        child->parent = nullptr; // so it does not look for itself in our list
        delete child;
    }
}

void XMLNode::asXML(std::ostream& stream, int indent) const
{
    // An unnamed node (the empty root after a failed read) is no element.
    if (name.empty()) {
        return;
    }
    const std::string padding(2 * static_cast<std::size_t>(std::max(indent, 0)), ' ');
    stream << padding << '<' << name;
    for (const auto& attribute : attributes) {
        stream << ' ' << attribute.first << "=\"";
        writeEscaped(stream, attribute.second, true);
        stream << '"';
    }
    if (children.empty() && text.empty()) {
        stream << "/>\n";
        return;
    }
    stream << '>';
    writeEscaped(stream, text, false);
    if (!children.empty()) {
        stream << '\n';
        for (const XMLNode* child : children) {
            child->asXML(stream, indent + 1);
        }
        stream << padding;
    }
    stream << "</" << name << ">\n";
}

XMLNode* XMLNode::getChild(const std::string& childName, bool direct) const
{
    for (XMLNode* child : children) {
        if (child->name == childName) {
            return child;
        }
        if (!direct) {
            if (XMLNode* found = child->getChild(childName, false)) {
                return found;
            }
        }
    }
    return nullptr;
}

XMLNode* XMLNode::getChild(int index) const
{
    if (index < 0 || index >= getNumChildren()) {
        return nullptr;
    }
    return children[static_cast<std::size_t>(index)];
}

int XMLNode::getNumChildren() const
{
    return static_cast<int>(children.size());
}

XMLNode* XMLNode::getParent() const
{
    return parent;
}

std::string XMLNode::getAttributeValue(const std::string& attributeName) const
{
    const auto it = attributes.find(attributeName);
    return it == attributes.end() ? std::string() : it->second;
}

bool XMLNode::hasAttribute(const std::string& attributeName) const
{
    return attributes.count(attributeName) != 0;
}

} // namespace xml_parser
} // namespace tessar
