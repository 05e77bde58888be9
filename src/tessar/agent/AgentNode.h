#pragma once

#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tessar {
namespace xml_parser {
class XMLNode;
}

namespace agent {

// A node of the agent tree: a name, string properties and owned children.
// Every operation locks one mutex shared by all agent trees, so pool threads
// placing models and the GUI thread saving a scenario never race. Deleting,
// writing and reading a tree use no recursion: any depth is safe.
class AgentNode {
public:
    explicit AgentNode(const std::string& name);
    ~AgentNode();
    AgentNode(const AgentNode&) = delete;
    AgentNode& operator=(const AgentNode&) = delete;

    std::string getName() const;

    // The child of that name, created (appended last) when missing.
    AgentNode* getOrAddChild(const std::string& name);
    // Null when there is no child of that name.
    AgentNode* getChild(const std::string& name) const;
    AgentNode* getChild(int index) const;
    int getNumChildren() const;
    // Takes ownership; a null node is ignored and false is returned.
    bool addChild(AgentNode* child);
    // Deletes the child; false when it is not a child of this node.
    bool removeChild(AgentNode* child);
    // Hands the child over to the caller without deleting it; its index
    // among the children (-1 and null when it is not a child of this node).
    std::unique_ptr<AgentNode> takeChild(AgentNode* child, int* index = nullptr);
    // Takes ownership and puts the child at that index, or last when the
    // index is past the end; a null node is ignored and false is returned.
    bool insertChild(int index, AgentNode* child);
    // The child's index, -1 when it is not a child of this node.
    int indexOfChild(const AgentNode* child) const;
    void removeChildren();

    void setProperty(const std::string& key, const std::string& value);
    std::string getProperty(const std::string& key) const;
    std::map<std::string, std::string> getProperties() const;

    // Writes this node and its subtree as an XML document.
    void createXml(std::ostream& stream) const;
    // Builds a new, parentless tree from a document written by createXml.
    // Null (with one log record naming the source, usually the file's path)
    // when the stream cannot be read or is not one; the XML reader's limits
    // (nesting depth, entity expansion) apply.
    static AgentNode* createFromXml(std::istream& stream, const std::string& sourceName);
    // The same, with the source named "agents.xml".
    static AgentNode* createFromXml(std::istream& stream);
    // The same from a document the caller has read already: `element` is its
    // document element. Null (with one log record naming the source) when it
    // is not the element createXml writes.
    static AgentNode* createFromXml(const xml_parser::XMLNode& element, const std::string& sourceName);

    // The lock every agent-tree operation takes; hold it to read a subtree
    // consistently across several calls.
    static std::recursive_mutex& treeMutex();

private:
    std::string name;
    std::map<std::string, std::string> properties;
    std::vector<std::unique_ptr<AgentNode>> children;
};

} // namespace agent
} // namespace tessar
