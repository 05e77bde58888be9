/*
 * Implements the agent tree. Nodes own their children through unique_ptr, and every accessor takes
 * one process-wide recursive mutex, so a method that holds it may call another. Conversion to and
 * from XML goes through the XML parser's node tree. Both conversions and the destructor walk the
 * tree with an explicit stack or list instead of recursion, so the depth of a tree is bounded by
 * memory and not by the call stack.
 */
#include <tessar/agent/AgentNode.h>

#include <tessar/logging/Logger.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <sstream>

namespace tessar {
namespace agent {

namespace {

// These are the element names createXml writes and fromXml recognizes; any other element is
// skipped when reading.
const char* const nodeElement = "agent";
const char* const propertyElement = "property";

using Lock = std::lock_guard<std::recursive_mutex>;

// The tree as elements under `element`, without recursion so that no depth of
// a tree built in code can exhaust the stack.
void toXml(const AgentNode& top, xml_parser::XMLNode* topElement)
{
    // Each pending pair is a node still to convert and the element already made for it.
    std::vector<std::pair<const AgentNode*, xml_parser::XMLNode*>> pending{{&top, topElement}};
    while (!pending.empty()) {
        const AgentNode* node = pending.back().first;
        xml_parser::XMLNode* element = pending.back().second;
        pending.pop_back();
        element->attributes["name"] = node->getName();
        for (const auto& property : node->getProperties()) {
            xml_parser::XMLNode* child = element->addChild(propertyElement);
            child->attributes["key"] = property.first;
            child->attributes["value"] = property.second;
        }
        // Elements are appended now, in order; their contents follow.
        const int count = node->getNumChildren();
        const std::size_t firstPending = pending.size();
        for (int i = 0; i < count; ++i) {
            pending.emplace_back(node->getChild(i), element->addChild(nodeElement));
        }
        // Children were pushed in order; after reversing, the first is popped next, so the walk is
        // depth-first in document order. With children A, B and C the stack ends C, B, A, and A
        // comes off first.
        std::reverse(pending.begin() + static_cast<long>(firstPending), pending.end());
    }
}

std::unique_ptr<AgentNode> fromXml(const xml_parser::XMLNode* topElement)
{
    auto top = std::make_unique<AgentNode>(topElement->getAttributeValue("name"));
    std::vector<std::pair<const xml_parser::XMLNode*, AgentNode*>> pending{{topElement, top.get()}};
    while (!pending.empty()) {
        const xml_parser::XMLNode* element = pending.back().first;
        AgentNode* node = pending.back().second;
        pending.pop_back();
        // Agent children are added as they are met, so they keep the document's order. A repeated
        // property key keeps its last value, and elements other than property and agent are
        // ignored.
        for (int i = 0; i < element->getNumChildren(); ++i) {
            const xml_parser::XMLNode* child = element->getChild(i);
            if (child->name == propertyElement) {
                node->setProperty(child->getAttributeValue("key"), child->getAttributeValue("value"));
            } else if (child->name == nodeElement) {
                auto* made = new AgentNode(child->getAttributeValue("name"));
                node->addChild(made); // the parent owns it now
                pending.emplace_back(child, made);
            }
        }
    }
    return top;
}

void logError(const std::string& message)
{
    logging::Logger::instance()->write("agent", logging::ERROR, "src/tessar/agent/AgentNode", __LINE__,
                                        message);
}

} // namespace

AgentNode::AgentNode(const std::string& name)
    : name(name)
{
}

AgentNode::~AgentNode()
{
    // Takes the subtree apart before deleting it, so that a deep tree is
    // released without recursion: each node goes with no children left.
    std::vector<std::unique_ptr<AgentNode>> doomed;
    doomed.swap(children);
    // The list grows while it is walked, so it is indexed rather than iterated. inner refers into
    // a node, which does not move when doomed reallocates. For A owning B owning C, doomed starts
    // as [B] and taking B's children makes it [B, C]; when doomed is destroyed, neither node has
    // children left to recurse into.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        std::vector<std::unique_ptr<AgentNode>>& inner = doomed[i]->children;
        std::move(inner.begin(), inner.end(), std::back_inserter(doomed));
        inner.clear();
    }
}

std::recursive_mutex& AgentNode::treeMutex()
{
    // A function-local static, initialized once on first use, even when several threads call at
    // once.
    static std::recursive_mutex mutex;
    return mutex;
}

std::string AgentNode::getName() const
{
    Lock lock(treeMutex());
    return name;
}

AgentNode* AgentNode::getOrAddChild(const std::string& childName)
{
    Lock lock(treeMutex());
    // getChild locks again on the same thread, which the recursive mutex allows.
    if (AgentNode* existing = getChild(childName)) {
        return existing;
    }
    children.push_back(std::make_unique<AgentNode>(childName));
    return children.back().get();
}

AgentNode* AgentNode::getChild(const std::string& childName) const
{
    Lock lock(treeMutex());
    for (const auto& child : children) {
        if (child->name == childName) {
            return child.get();
        }
    }
    return nullptr;
}

AgentNode* AgentNode::getChild(int index) const
{
    Lock lock(treeMutex());
    if (index < 0 || index >= static_cast<int>(children.size())) {
        return nullptr;
    }
    return children[static_cast<std::size_t>(index)].get();
}

int AgentNode::getNumChildren() const
{
    Lock lock(treeMutex());
    return static_cast<int>(children.size());
}

bool AgentNode::addChild(AgentNode* child)
{
    // Checked before locking: a null child or the node itself is refused, so a node never owns
    // itself.
    if (!child || child == this) {
        return false;
    }
    Lock lock(treeMutex());
    children.emplace_back(child);
    return true;
}

bool AgentNode::removeChild(AgentNode* child)
{
    Lock lock(treeMutex());
    const auto it = std::find_if(children.begin(), children.end(),
                                 [child](const std::unique_ptr<AgentNode>& owned) {
                                     return owned.get() == child;
                                 });
    if (it == children.end()) {
        return false;
    }
    // Erasing the unique_ptr deletes the child and its whole subtree.
    children.erase(it);
    return true;
}

std::unique_ptr<AgentNode> AgentNode::takeChild(AgentNode* child, int* index)
{
    Lock lock(treeMutex());
    const int at = indexOfChild(child);
    // Set even on failure, to -1.
    if (index) {
        *index = at;
    }
    if (at < 0) {
        return nullptr;
    }
    std::unique_ptr<AgentNode> taken = std::move(children[static_cast<std::size_t>(at)]);
    children.erase(children.begin() + at);
    return taken;
}

bool AgentNode::insertChild(int index, AgentNode* child)
{
    if (!child || child == this) {
        return false;
    }
    Lock lock(treeMutex());
    const int count = static_cast<int>(children.size());
    // A negative or past-the-end index appends: with three children, an index of 7 or -1 puts the
    // child at 3.
    const int at = index < 0 || index > count ? count : index;
    children.emplace(children.begin() + at, child);
    return true;
}

int AgentNode::indexOfChild(const AgentNode* child) const
{
    Lock lock(treeMutex());
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == child) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void AgentNode::removeChildren()
{
    Lock lock(treeMutex());
    children.clear();
}

void AgentNode::setProperty(const std::string& key, const std::string& value)
{
    Lock lock(treeMutex());
    properties[key] = value;
}

std::string AgentNode::getProperty(const std::string& key) const
{
    Lock lock(treeMutex());
    const auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

std::map<std::string, std::string> AgentNode::getProperties() const
{
    Lock lock(treeMutex());
    // A copy taken under the lock, so callers can iterate it while other threads change the node.
    return properties;
}

void AgentNode::createXml(std::ostream& stream) const
{
    xml_parser::XMLNode document(nodeElement, nullptr);
    {
        // The lock covers only building the XML tree; writing it to the stream happens after the
        // lock is released, so a slow stream does not hold up other threads.
        Lock lock(treeMutex());
        toXml(*this, &document);
    }
    stream << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    document.asXML(stream, 0);
}

AgentNode* AgentNode::createFromXml(std::istream& stream)
{
    return createFromXml(stream, "agents.xml");
}

AgentNode* AgentNode::createFromXml(std::istream& stream, const std::string& sourceName)
{
    // A stream that has already failed or reached its end is rejected before parsing, with a log
    // record of its own.
    if (!stream.good()) {
        logError("Agent document " + sourceName + " cannot be read");
        return nullptr;
    }
    xml_parser::XMLNodeCreator creator;
    creator.setSourceName(sourceName);
    if (creator.parse(stream) != 0) {
        return nullptr; // the reader has logged the reason
    }
    return createFromXml(*creator.getRoot(), sourceName);
}

AgentNode* AgentNode::createFromXml(const xml_parser::XMLNode& element, const std::string& sourceName)
{
    if (element.name != nodeElement) {
        logError("Agent document " + sourceName + " has the root element '" + element.name +
                 "', not 'agent'");
        return nullptr;
    }
    // The caller takes ownership of the released tree.
    return fromXml(&element).release();
}

} // namespace agent
} // namespace tessar
