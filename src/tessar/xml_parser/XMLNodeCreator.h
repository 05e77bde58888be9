#pragma once

#include <tessar/xml_parser/AbstractXMLReader.h>
#include <tessar/xml_parser/XMLNode.h>

#include <memory>

namespace tessar {
namespace xml_parser {

// Builds an XMLNode tree from a document. After a failed parse the root holds
// what was read before the error (an empty root named "" when nothing was).
class XMLNodeCreator : public AbstractXMLReader {
public:
    XMLNodeCreator();
    ~XMLNodeCreator() override;

    // Never null; owned by the creator and valid until it is destroyed.
    XMLNode* getRoot();

protected:
    void startDocument() override;
    void startElement(const std::string& name,
                      const std::map<std::string, std::string>& attributes) override;
    void characters(const std::string& text) override;
    void endElement(const std::string& name) override;

private:
    std::unique_ptr<XMLNode> root;
    // The element being read; its ancestors are the open ones, so no stack
    // grows with the depth.
    XMLNode* current = nullptr;
};

} // namespace xml_parser
} // namespace tessar
