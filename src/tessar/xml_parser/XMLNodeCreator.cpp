#include <tessar/xml_parser/XMLNodeCreator.h>

namespace tessar {
namespace xml_parser {

namespace {

// Leading and trailing whitespace is layout (the writer's indentation), not
// content; trimmed in place, as the text is the node's own.
void trim(std::string& text)
{
    const auto last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(" \t\r\n"));
}

} // namespace

XMLNodeCreator::XMLNodeCreator()
    : root(new XMLNode("", nullptr))
{
}

XMLNodeCreator::~XMLNodeCreator() = default;

XMLNode* XMLNodeCreator::getRoot()
{
    if (!root) {
        root.reset(new XMLNode("", nullptr));
    }
    return root.get();
}

void XMLNodeCreator::startDocument()
{
    root.reset(new XMLNode("", nullptr));
    current = nullptr;
}

void XMLNodeCreator::startElement(const std::string& name,
                                  const std::map<std::string, std::string>& attributes)
{
    XMLNode* node = nullptr;
    if (!current) {
        if (!root->name.empty()) {
            return; // a second document element; the reader reports it as an error
        }
        node = root.get();
        node->name = name;
    } else {
        node = current->addChild(name);
    }
    node->attributes = attributes;
    current = node;
}

void XMLNodeCreator::characters(const std::string& text)
{
    if (current) {
        current->text += text;
    }
}

void XMLNodeCreator::endElement(const std::string& /*name*/)
{
    if (!current) {
        return;
    }
    trim(current->text);
    current = current->getParent(); // null past the document element
}

} // namespace xml_parser
} // namespace tessar
