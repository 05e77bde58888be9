#include <tessar/xml_parser/XMLNode.h>

#include <algorithm>

namespace tessar {
namespace xml_parser {

namespace {

// Escapes character data. Attribute values also keep tab and line breaks as
// references, since a reader normalizes them to blanks there. Runs of plain
// characters go to the stream in one piece.
void writeEscaped(std::ostream& stream, const std::string& value, bool attribute)
{
    std::size_t plain = 0; // where the run not yet written starts
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char* replacement = nullptr;
        switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\r': replacement = "&#13;"; break; // a literal one would read back as \n
        case '\n': replacement = attribute ? "&#10;" : nullptr; break;
        case '\t': replacement = attribute ? "&#9;" : nullptr; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // XML 1.0 cannot carry other control characters, not even as
                // references: U+FFFD keeps the document well formed.
                replacement = "\xEF\xBF\xBD";
            }
        }
        if (replacement) {
            stream.write(value.data() + plain, static_cast<std::streamsize>(i - plain));
            stream << replacement;
            plain = i + 1;
        }
    }
    stream.write(value.data() + plain, static_cast<std::streamsize>(value.size() - plain));
}

// Two blanks a level, up to maxIndentLevels, so the text stays linear in the tree.
void writePadding(std::ostream& stream, int level)
{
    static const std::string blanks(2 * static_cast<std::size_t>(XMLNode::maxIndentLevels), ' ');
    stream.write(blanks.data(), 2 * std::min(std::max(level, 0), XMLNode::maxIndentLevels));
}

} // namespace

void XMLNode::ChildList::push_back(XMLNode* node)
{
    if (!first) {
        first = node;
    } else {
        more.push_back(node);
    }
}

void XMLNode::ChildList::remove(const XMLNode* node)
{
    if (first == node) {
        if (more.empty()) {
            first = nullptr;
        } else {
            first = more.front();
            more.erase(more.begin());
        }
        return;
    }
    more.erase(std::remove(more.begin(), more.end(), node), more.end());
}

void XMLNode::ChildList::moveTo(std::vector<XMLNode*>& out)
{
    if (first) {
        out.push_back(first);
        out.insert(out.end(), more.begin(), more.end());
    }
    first = nullptr;
    more.clear();
}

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
        parent->children.remove(this);
    }
}

XMLNode* XMLNode::addChild(const std::string& childName)
{
    return new XMLNode(childName, this);
}

XMLNode* XMLNode::addChild(XMLNode* node)
{
    if (!node || node == this) {
        return nullptr;
    }
    // A node cannot become a child of its own subtree. Only a node with children
    // can hold this one, so building a tree (fresh leaves appended) never walks
    // up the ancestors and stays linear in its depth.
    if (!node->children.empty()) {
        for (const XMLNode* ancestor = parent; ancestor; ancestor = ancestor->parent) {
            if (ancestor == node) {
                return nullptr;
            }
        }
    }
    if (node->parent) {
        node->parent->children.remove(node);
    }
    node->parent = this;
    children.push_back(node); // this node deletes it
    return node;
}

void XMLNode::releaseChildren()
{
    // Flattens the subtree first, so a deep tree is deleted without recursion:
    // each node is deleted with neither parent nor children left.
    std::vector<XMLNode*> doomed;
    children.moveTo(doomed);
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        XMLNode* node = doomed[i];
        node->parent = nullptr; // so it does not look for itself in a list
        node->children.moveTo(doomed);
    }
    for (XMLNode* node : doomed) {
        delete node;
    }
}

void XMLNode::asXML(std::ostream& stream, int indent) const
{
    // An unnamed node (the empty root after a failed read) is no element.
    if (name.empty()) {
        return;
    }
    // Iterative, so the depth of a tree built in code cannot exhaust the stack.
    struct Open {
        const XMLNode* node;
        std::size_t next; // the child to write next
        int level;
    };
    auto start = [&stream](const XMLNode* node, int level) {
        writePadding(stream, level);
        stream << '<' << node->name;
        for (const auto& attribute : node->attributes) {
            stream << ' ' << attribute.first << "=\"";
            writeEscaped(stream, attribute.second, true);
            stream << '"';
        }
        if (node->children.empty() && node->text.empty()) {
            stream << "/>\n";
            return false;
        }
        stream << '>';
        writeEscaped(stream, node->text, false);
        if (node->children.empty()) {
            stream << "</" << node->name << ">\n";
            return false;
        }
        stream << '\n';
        return true; // open: the children and the end tag follow
    };

    std::vector<Open> open;
    if (start(this, indent)) {
        open.push_back({this, 0, indent});
    }
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next < top.node->children.size()) {
            const XMLNode* child = top.node->children[top.next++];
            const int level = top.level + 1;
            if (start(child, level)) {
                open.push_back({child, 0, level}); // top is not used after this
            }
            continue;
        }
        writePadding(stream, top.level);
        stream << "</" << top.node->name << ">\n";
        open.pop_back();
    }
}

XMLNode* XMLNode::getChild(const std::string& childName, bool direct) const
{
    if (direct) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            XMLNode* child = children[i];
            if (child->name == childName) {
                return child;
            }
        }
        return nullptr;
    }
    // Depth first, in document order, with a stack of its own instead of recursion.
    std::vector<std::pair<const XMLNode*, std::size_t>> path{{this, 0}};
    while (!path.empty()) {
        auto& top = path.back();
        if (top.second >= top.first->children.size()) {
            path.pop_back();
            continue;
        }
        XMLNode* child = top.first->children[top.second++];
        if (child->name == childName) {
            return child;
        }
        path.emplace_back(child, 0);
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
