#include <tessar/agent/AgentNode.h>

#include <tessar/logging/Logger.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <algorithm>
#include <sstream>

namespace tessar {
namespace agent {

namespace {

const char* const nodeElement = "agent";
const char* const propertyElement = "property";

using Lock = std::lock_guard<std::recursive_mutex>;

void toXml(const AgentNode& node, xml_parser::XMLNode* element)
{
    element->attributes["name"] = node.getName();
    for (const auto& property : node.getProperties()) {
        xml_parser::XMLNode* child = element->addChild(propertyElement);
        child->attributes["key"] = property.first;
        child->attributes["value"] = property.second;
    }
    for (int i = 0; i < node.getNumChildren(); ++i) {
        toXml(*node.getChild(i), element->addChild(nodeElement));
    }
}

std::unique_ptr<AgentNode> fromXml(const xml_parser::XMLNode* element)
{
    auto node = std::make_unique<AgentNode>(element->getAttributeValue("name"));
    for (int i = 0; i < element->getNumChildren(); ++i) {
        const xml_parser::XMLNode* child = element->getChild(i);
        if (child->name == propertyElement) {
            node->setProperty(child->getAttributeValue("key"), child->getAttributeValue("value"));
        } else if (child->name == nodeElement) {
            node->addChild(fromXml(child).release());
        }
    }
    return node;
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

AgentNode::~AgentNode() = default;

std::recursive_mutex& AgentNode::treeMutex()
{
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
    children.erase(it);
    return true;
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
    return properties;
}

void AgentNode::createXml(std::ostream& stream) const
{
    xml_parser::XMLNode document(nodeElement, nullptr);
    {
        Lock lock(treeMutex());
        toXml(*this, &document);
    }
    stream << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    document.asXML(stream, 0);
}

AgentNode* AgentNode::createFromXml(std::istream& stream)
{
    if (!stream.good()) {
        logError("Agent document cannot be read");
        return nullptr;
    }
    xml_parser::XMLNodeCreator creator;
    creator.setSourceName("agents");
    if (creator.parse(stream) != 0) {
        return nullptr; // the reader has logged the reason
    }
    xml_parser::XMLNode* root = creator.getRoot();
    if (root->name != nodeElement) {
        logError("Agent document has the root element '" + root->name + "', not 'agent'");
        return nullptr;
    }
    return fromXml(root).release();
}

} // namespace agent
} // namespace tessar
